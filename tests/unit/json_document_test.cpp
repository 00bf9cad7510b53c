/*
 * Exercises JsonDocument, a JSON tree addressed by path strings made of dotted member names, [n]
 * indexes and quoted ["name"] or ['name'] segments. Text goes in and comes out as GBK, members
 * keep creation order, and to_text writes compact JSON with numbers printed as JavaScript prints
 * them. Readers return empty text or zero for anything missing or malformed, and writers ignore
 * paths whose parent does not exist. parse, set_raw and set_value with as_json accept only strict
 * JSON.
 */
#include "support/locales.h"
#include "support/test_paths.h"
#include "util/json_document.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace qinghe {
namespace {

// Written compactly with members in source order, so to_text after parsing reproduces it byte for
// byte.
const char* const sync_key =
    R"({"SyncKey":{"Count":2,"List":[{"Key":1,"Val":5},{"Key":2,"Val":7}]}})";

TEST(JsonDocument, NewDocumentIsAnEmptyObject) {
    JsonDocument document;
    EXPECT_EQ(document.to_text(), "{}");
    EXPECT_EQ(document.count(""), 0);
    // 5 is the kind type_of also reports for an object, including the root, in KeysAndTypes.
    EXPECT_EQ(document.type_of(""), 5);
}

TEST(JsonDocument, BuildsRequestBodiesInCreationOrder) {
    JsonDocument base;
    base.set_number("Uin", 123456789);
    // The last argument says whether the value is JSON text to parse; false stores it as a JSON
    // string.
    base.set_value("Sid", "abc", false);
    EXPECT_EQ(base.to_text(), R"({"Uin":123456789,"Sid":"abc"})");
    base.set_value("Skey", "@crypt_1", false);
    base.set_value("DeviceID", "e123456789012345", false);
    base.set_number("Uin", 42); // replacing keeps the member's place
    EXPECT_EQ(base.to_text(),
              R"({"Uin":42,"Sid":"abc","Skey":"@crypt_1","DeviceID":"e123456789012345"})");

    JsonDocument body;
    body.set_value("BaseRequest", base.to_text(), true);
    EXPECT_EQ(body.to_text(), R"({"BaseRequest":)" + base.to_text() + "}");

    JsonDocument list;
    // reset(5) makes the root an empty array, which set_item fills by index: 0 and then 1 append
    // in order.
    list.reset(5);
    list.set_item(0, R"({"Key":1})", true);
    list.set_item(1, R"({"Key":2,"Val":3})", true);
    EXPECT_EQ(list.to_text(), R"([{"Key":1},{"Key":2,"Val":3}])");
}

struct SetJsonCase {
    const char* value;
    const char* expected; // document text after set_value("BaseRequest", value, true)
};

// With as_json set, an empty value stores an empty object, while blank text counts as invalid. Any
// invalid value leaves the document as it was, without even a null member.
TEST(JsonDocument, SetsJsonValuesAndIgnoresInvalidOnes) {
    const SetJsonCase cases[] = {
        {R"({"Uin":1})", R"({"BaseRequest":{"Uin":1}})"},
        {"", R"({"BaseRequest":{}})"},
        {"[1, 2 ,3]", R"({"BaseRequest":[1,2,3]})"},
        {R"("text")", R"({"BaseRequest":"text"})"},
        {"null", R"({"BaseRequest":null})"},
        {"alert(1)", "{}"},     // code is not run, nothing is stored
        {"{Uin:1}", "{}"},      // a JavaScript literal is not JSON
        {R"({"Uin":1)", "{}"},  // cut short
        {R"({"a":1} x)", "{}"}, // trailing text
        {"   ", "{}"},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        document.set_value("BaseRequest", c.value, true);
        EXPECT_EQ(document.to_text(), c.expected) << c.value;
    }
}

// count on an object gives its member count. The root holds only SyncKey, so the result is 1;
// SyncKey holds Count and List, so it is 2.
TEST(JsonDocument, ParsesAndReadsBySyncKeyPaths) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(sync_key));
    EXPECT_EQ(document.count("SyncKey.List"), 2);
    EXPECT_EQ(document.get_value("SyncKey.List[1].Val", false), "7");
    EXPECT_EQ(document.get_value("SyncKey", true),
              R"({"Count":2,"List":[{"Key":1,"Val":5},{"Key":2,"Val":7}]})");
    EXPECT_EQ(document.get_json("SyncKey.List[0]"), R"({"Key":1,"Val":5})");
    EXPECT_EQ(document.count(""), 1);
    EXPECT_EQ(document.count("SyncKey"), 2);
    EXPECT_EQ(document.to_text(), sync_key);
}

struct ParseCase {
    std::string json;
    bool ok;
    const char* text; // to_text afterwards
};

// parse replaces the whole document. On failure the earlier member is gone too and to_text gives
// null. A bare null is reported as failure, while other scalars succeed. Nesting depth is bounded
// somewhere between 100 and 600 levels.
TEST(JsonDocument, ParseTakesOnlyValidJson) {
    const ParseCase cases[] = {
        {"[1,2]", true, "[1,2]"},
        {" {\"a\" : [ ] }\r\n", true, R"({"a":[]})"},
        {"\"abc\"", true, "\"abc\""},
        {"12", true, "12"},
        {"", false, "null"},
        {"null", false, "null"},
        {"alert(1)", false, "null"},
        {"{a:1}", false, "null"},
        {"{'a':1}", false, "null"},
        {"[1,]", false, "null"},
        {"{\"a\":1}}", false, "null"},
        {"(function(){return 1})()", false, "null"},
        {std::string(100000, '['), false, "null"}, // nesting far too deep
        {std::string(600, '[') + std::string(600, ']'), false, "null"},
        {std::string(100, '[') + std::string(100, ']'), true, nullptr},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        document.set_value("old", "value", false);
        EXPECT_EQ(document.parse(c.json), c.ok) << c.json.substr(0, 20);
        // A null expected text means the parsed input must come back unchanged.
        EXPECT_EQ(document.to_text(), c.text ? c.text : c.json) << c.json.substr(0, 20);
    }
}

struct ReadCase {
    const char* path;
    bool as_json;
    const char* expected;
};

// Integers beyond double precision, as in big, keep every digit, and 2.0 prints as 2. A null reads
// as empty text in plain form but as null in JSON form, while a missing path is empty in both
// forms.
TEST(JsonDocument, ReadsValuesByPath) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(R"({"s":"abc","i":7,"neg":-12,"d":1.5,"whole":2.0,)"
                               R"("big":6599448710267926107,"t":true,"f":false,"n":null,)"
                               R"("o":{"a.b":{"c":1},"0":"zero"},"a":[10,[20,21],{"k":"v"}],)"
                               R"("empty":""})"));
    const ReadCase cases[] = {
        {"s", false, "abc"},
        {"s", true, "\"abc\""},
        {"i", false, "7"},
        {"neg", false, "-12"},
        {"d", false, "1.5"},
        {"whole", false, "2"},
        {"whole", true, "2"},
        {"big", false, "6599448710267926107"},
        {"big", true, "6599448710267926107"},
        {"t", false, "true"},
        {"f", false, "false"},
        {"n", false, ""},
        {"n", true, "null"},
        {"empty", false, ""},
        {"missing", false, ""},
        {"missing", true, ""},
        {"missing.deeper", false, ""},
        {"a[0]", false, "10"},
        {"a[1][1]", false, "21"},
        {"a[2].k", false, "v"},
        {"a[3]", false, ""},   // past the end
        {"a[3].k", false, ""}, // member of a missing element
        {"a[1]", true, "[20,21]"},
        {"a[1]", false, "[20,21]"},   // containers always come as JSON
        {"o[\"a.b\"].c", false, "1"}, // quoted bracket name
        {"o['a.b']", true, R"({"c":1})"},
        {"o[0]", false, "zero"},      // an index on an object names a member
        {"a[\"1\"][0]", false, "20"}, // a name in digits on an array is an index
        {"s.length", false, ""},      // members of a string read as missing
        {"s[0]", false, ""},
        {"i.x", false, ""},
        {"a..b", false, ""}, // malformed paths
        {"a[", false, ""},
        {"a[x]", false, ""},
        {"a[-1]", false, ""},
        {".s", false, ""},
        {"s.", false, ""},
        {"a]", false, ""},
        {"a[0]x", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(document.get_value(c.path, c.as_json), c.expected)
            << c.path << " as_json=" << c.as_json;
    }
}

// With an array root, a path starts with an index. get_item with an empty path indexes the root,
// and an index below zero or past the end gives empty text.
TEST(JsonDocument, ReadsFromAnArrayDocument) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(R"(["first",{"k":2}])"));
    EXPECT_EQ(document.get_value("[0]", false), "first");
    EXPECT_EQ(document.get_value("[1].k", false), "2");
    EXPECT_EQ(document.get_item("", 1, true), R"({"k":2})");
    EXPECT_EQ(document.get_item("", 0, false), "first");
    EXPECT_EQ(document.get_item("", 2, false), "");
    EXPECT_EQ(document.get_item("", -1, false), "");
    EXPECT_EQ(document.count(""), 2);
}

struct NumberCase {
    const char* json;
    const char* text;
};

// Integers written without a fraction or exponent keep their exact digits across the signed and
// unsigned 64-bit range. Other numbers take the shortest form that reads back the same: plain
// digits up to 1e20, an exponent from 1e21, and an exponent again from 1e-7 downward.
TEST(JsonDocument, WritesNumbersAsJavaScriptDoes) {
    const NumberCase cases[] = {
        {"1.5", "1.5"},
        {"1.0", "1"},
        {"-0.0", "0"},
        {"100e-2", "1"},
        {"0.1", "0.1"},
        {"1e20", "100000000000000000000"},
        {"1e21", "1e+21"},
        {"1.25e22", "1.25e+22"},
        {"0.000001", "0.000001"},
        {"1e-7", "1e-7"},
        {"-2.5e-9", "-2.5e-9"},
        {"123456789012345678901234", "1.2345678901234569e+23"},
        {"6599448710267926107", "6599448710267926107"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        ASSERT_TRUE(document.parse(std::string("[") + c.json + "]")) << c.json;
        EXPECT_EQ(document.to_text(), std::string("[") + c.text + "]") << c.json;
        EXPECT_EQ(document.get_value("[0]", false), c.text) << c.json;
    }
}

// Worked cases: 0.1 + 0.2 becomes 0.3, a third becomes thirteen threes, and 1234567890123456789
// becomes 1234567890123 followed by six zeros. NaN and infinity store nothing, so the document
// stays {}.
TEST(JsonDocument, SetNumberRoundsToThirteenDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {123456789, "123456789"}, {2.0, "2"},
        {0.1 + 0.2, "0.3"},       {1.0 / 3, "0.3333333333333"},
        {-1.5, "-1.5"},           {1234567890123456789.0, "1234567890123000000"},
        {1e21, "1e+21"},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        document.set_number("x", c.value);
        EXPECT_EQ(document.get_value("x", false), c.text) << c.value;
    }
    JsonDocument document;
    document.set_number("x", std::nan(""));
    document.set_number("y", std::numeric_limits<double>::infinity());
    EXPECT_EQ(document.to_text(), "{}");
}

TEST(JsonDocument, NumbersKeepTheirPointUnderADecimalCommaLocale) {
    // A GUI toolkit sets the user's locale for the whole program; German writes 1,5.
    test::TempDir dir;
    // make_locale_available is given the temporary folder and must succeed before setlocale is
    // tried.
    ASSERT_TRUE(test::make_locale_available("de_DE.UTF-8", dir));
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    JsonDocument document;
    document.set_number("x", 1.5);
    document.set_number("y", 1234.25);
    // The locale is restored before to_text and the checks, so only set_number runs under the
    // comma locale, and later tests start in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(document.to_text(), "{\"x\":1.5,\"y\":1234.25}");
}

// Numbers, and strings that are wholly numeric, read as their value. "7a", true, an object, a
// missing path and the empty path all read as 0.
TEST(JsonDocument, GetNumberReadsNumbersAndNumericStrings) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(
        R"({"Ret":1101,"d":-2.5,"s":"7","s2":"7a","t":true,"o":{},"List":[{"Val":9}]})"));
    const struct {
        const char* key;
        double expected;
    } cases[] = {{"Ret", 1101}, {"d", -2.5},        {"s", 7},    {"s2", 0}, {"t", 0},
                 {"o", 0},      {"List[0].Val", 9}, {"none", 0}, {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(document.get_number(c.key), c.expected) << c.key;
    }
}

TEST(JsonDocument, TextValuesAreEscapedIntoValidJson) {
    JsonDocument document;
    const Text awkward = "quote\" back\\ nl\n cr\r tab\t bs\b ff\f ctl\x01 del\x7f apos' </";
    document.set_value("v", awkward, false);
    EXPECT_EQ(document.to_text(), "{\"v\":\"quote\\\" back\\\\ nl\\n cr\\r tab\\t bs\\b ff\\f "
                                  "ctl\\u0001 del\\u007f apos' </\"}");
    JsonDocument copy;
    ASSERT_TRUE(copy.parse(document.to_text()));
    EXPECT_EQ(copy.get_value("v", false), awkward);
}

TEST(JsonDocument, ChineseTextRoundTripsAsGbk) {
    JsonDocument document;
    document.set_value("店名", "青禾小店", false);
    document.set_value("备注", "收款金额：￥0.01", false);
    EXPECT_EQ(document.to_text(), "{\"店名\":\"青禾小店\",\"备注\":\"收款金额：￥0.01\"}");
    EXPECT_EQ(document.get_value("店名", false), "青禾小店");
    EXPECT_EQ(document.keys(""), (std::vector<Text>{"店名", "备注"}));

    JsonDocument parsed;
    ASSERT_TRUE(parsed.parse("{\"a\":\"\\u9752\\u79be\",\"b\":\"青禾\"}"));
    EXPECT_EQ(parsed.get_value("a", false), "青禾");
    EXPECT_EQ(parsed.to_text(), "{\"a\":\"青禾\",\"b\":\"青禾\"}");
    // "乕" and "乚" are 0x81 0x5B and 0x81 0x5D in GBK: their trail bytes read as "[" and "]",
    // which must not split a path.
    parsed.set_value("乕乚", "x", false);
    EXPECT_EQ(parsed.get_value("乕乚", false), "x");
    EXPECT_EQ(parsed.to_text(), "{\"a\":\"青禾\",\"b\":\"青禾\",\"乕乚\":\"x\"}");
}

// Writes go only into a container that already exists. A missing parent, a string parent, the
// empty path and a malformed path change nothing.
TEST(JsonDocument, WritesNeedAnExistingParent) {
    JsonDocument document;
    document.set_value("a.b", "1", false); // "a" missing: no effect
    EXPECT_EQ(document.to_text(), "{}");
    // Empty JSON text creates an empty object, giving the later paths a parent.
    document.set_value("a", "", true);
    document.set_value("a.b", "1", false);
    document.set_raw("a.c", "[1]");
    document.set_value("a.c[0]", "x", false);
    // Writing index 2 into the one-element c array pads index 1 with null, growing it to three
    // elements.
    document.set_value("a.c[2]", "z", false); // the gap becomes null, as in JavaScript
    document.set_value("a.b.c", "1", false);  // parent is a string: no effect
    document.set_value("", "1", false);
    document.set_value("a..b", "1", false);
    EXPECT_EQ(document.to_text(), R"({"a":{"b":"1","c":["x",null,"z"]}})");

    // reset(0) leaves a null root, which can take neither members nor items.
    document.reset(0);
    document.set_value("x", "1", false); // no object to hold it
    document.set_item(0, "1", false);
    EXPECT_EQ(document.to_text(), "null");
    document.reset(5);
    document.set_value("x", "1", false); // arrays take indexes only
    // An index this far past the end is refused rather than padded with nulls, unlike the small
    // gap above.
    document.set_item(1000000, "1", false);
    EXPECT_EQ(document.to_text(), "[]");
}

// Unlike set_value with as_json, an empty value stores nothing here, and the unquoted key in {x:1}
// is refused.
TEST(JsonDocument, SetRawNeedsValidJson) {
    JsonDocument document;
    document.set_raw("a", "1");
    document.set_raw("b", "");
    document.set_raw("c", "{x:1}");
    document.set_raw("d", "\"青\"");
    EXPECT_EQ(document.to_text(), "{\"a\":1,\"d\":\"青\"}");
}

TEST(JsonDocument, RemovesMembersAndItems) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(R"({"a":1,"b":{"c":2,"d":3},"e":[1,2,3]})"));
    document.remove("a");
    document.remove("b.c");
    document.remove("e[1]"); // leaves a hole, as delete does
    document.remove("missing.x");
    EXPECT_EQ(document.to_text(), R"({"b":{"d":3},"e":[1,null,3]})");

    // remove_item splices the root array and counts negative indexes from the end, so -1 on
    // [0,2,3,4] drops 4. An index past the end does nothing. One before the start clamps to the
    // first element: -9 on three items gives -6, taken as 0, which leaves [2,3].
    ASSERT_TRUE(document.parse("[0,1,2,3,4]"));
    document.remove_item(1);
    EXPECT_EQ(document.to_text(), "[0,2,3,4]");
    document.remove_item(-1);
    EXPECT_EQ(document.to_text(), "[0,2,3]");
    document.remove_item(7);
    EXPECT_EQ(document.to_text(), "[0,2,3]");
    document.remove_item(-9);
    EXPECT_EQ(document.to_text(), "[2,3]");
}

// push appends to an array at the path. It creates the array when the member is missing, replaces
// any value that is not an array, and acts only under an existing parent. Invalid JSON items are
// skipped, and an empty path turns the root itself into an array holding the item.
TEST(JsonDocument, PushMakesArraysAsNeeded) {
    JsonDocument document;
    document.push("list", "a", false);
    document.push("list", R"({"k":1})", true);
    document.push("list", "{bad", true);
    document.push("s", "x", false);
    document.push("missing.list", "x", false);
    EXPECT_EQ(document.to_text(), R"({"list":["a",{"k":1}],"s":["x"]})");
    document.set_value("n", "text", false);
    document.push("n", "1", true); // a value that is not an array is replaced
    EXPECT_EQ(document.get_value("n", true), "[1]");
    document.push("", "top", false);
    EXPECT_EQ(document.to_text(), R"(["top"])");
}

TEST(JsonDocument, ResetAssignHasAndCopies) {
    JsonDocument document;
    const struct {
        int kind;
        const char* text;
    } resets[] = {{0, "null"}, {4, "{}"}, {5, "[]"}, {3, "[]"}, {6, "[]"}};
    for (const auto& r : resets) {
        document.reset(r.kind);
        EXPECT_EQ(document.to_text(), r.text) << r.kind;
    }

    // assign with false stores the text as a string root. A failed assign returns false and keeps
    // the previous contents, unlike parse, which leaves null behind.
    EXPECT_TRUE(document.assign("it's \"x\"", false));
    EXPECT_EQ(document.to_text(), R"("it's \"x\"")");
    EXPECT_TRUE(document.assign(R"({"a":null,"b":0})", true));
    EXPECT_FALSE(document.assign("nope", true));
    EXPECT_EQ(document.to_text(), R"({"a":null,"b":0})");
    EXPECT_FALSE(document.has("a")); // null counts as absent
    EXPECT_TRUE(document.has("b"));
    EXPECT_FALSE(document.has("c"));
    EXPECT_FALSE(document.has(""));

    // Changing the copy leaves the original as it was. get_document copies out a subtree, and a
    // missing path yields a null document.
    JsonDocument copy = document;
    copy.set_value("c", "1", false);
    EXPECT_EQ(document.to_text(), R"({"a":null,"b":0})");
    JsonDocument part = copy.get_document("c");
    EXPECT_EQ(part.to_text(), "\"1\"");
    EXPECT_EQ(copy.get_document("missing").to_text(), "null");
    document = std::move(copy);
    EXPECT_EQ(document.to_text(), R"({"a":null,"b":0,"c":"1"})");
}

TEST(JsonDocument, KeysAndTypes) {
    JsonDocument document;
    ASSERT_TRUE(
        document.parse(R"({"z":1,"a":"s","m":{"x":1,"y":2},"l":[5,6],"t":true,"n":null,"d":0.5})"));
    // keys gives member names in document order and, for an array, its indexes as text; scalars
    // and missing paths give none.
    EXPECT_EQ(document.keys(""), (std::vector<Text>{"z", "a", "m", "l", "t", "n", "d"}));
    EXPECT_EQ(document.keys("m"), (std::vector<Text>{"x", "y"}));
    EXPECT_EQ(document.keys("l"), (std::vector<Text>{"0", "1"}));
    EXPECT_TRUE(document.keys("a").empty());
    EXPECT_TRUE(document.keys("missing").empty());

    const struct {
        const char* path;
        int kind;
    } cases[] = {{"z", 2},   {"d", 2}, {"a", 6},       {"m", 5},    {"", 5},    {"l", 4},
                 {"t", 255}, {"n", 0}, {"missing", 0}, {"l[1]", 2}, {"l[2]", 0}};
    // Here type_of gives 2 for numbers, 6 for a string, 5 for an object, 4 for an array and 255
    // for true; null, missing and past-the-end paths give 0.
    for (const auto& c : cases) {
        EXPECT_EQ(document.type_of(c.path), c.kind) << c.path;
    }
    EXPECT_EQ(document.count("a"), 0);
    EXPECT_EQ(document.count("z"), 0);
    EXPECT_EQ(document.count("missing"), 0);
    EXPECT_EQ(document.count("m"), 2);
}

TEST(JsonDocument, ReadsARealSyncReply) {
    JsonDocument sync;
    // Large message ids keep every digit, while a path past the end of AddMsgList or into a string
    // member reads as empty.
    ASSERT_TRUE(sync.parse(test::read_data_gbk("webwxsync-text.json")));
    EXPECT_EQ(sync.count("AddMsgList"), 2);
    EXPECT_EQ(sync.get_value("AddMsgList[1].Content", false), "Hello World");
    EXPECT_EQ(sync.get_value("AddMsgList[0].MsgType", false), "51");
    EXPECT_EQ(sync.get_value("AddMsgList[1].NewMsgId", false), "6599448710267926107");
    EXPECT_EQ(sync.get_value("AddMsgList[1].MsgId", false), "6599448710267926107");
    EXPECT_EQ(sync.get_value("SyncKey.List[9].Val", false), "1463719049");
    EXPECT_EQ(sync.get_value("BaseResponse.Ret", false), "0");
    EXPECT_EQ(sync.get_value("AddMsgList[2].Content", false), "");
    EXPECT_EQ(sync.get_value("AddMsgList[1].Content.x", false), "");

    // A body built from the reply's SyncKey reads back the same.
    JsonDocument body;
    // Passing the JSON form of SyncKey with as_json set copies the structure, so it serializes the
    // same way in the new body.
    body.set_value("SyncKey", sync.get_value("SyncKey", true), true);
    EXPECT_EQ(body.get_value("SyncKey", true), sync.get_value("SyncKey", true));
}

TEST(JsonDocument, ReadsARealInitReply) {
    JsonDocument init;
    ASSERT_TRUE(init.parse(test::read_data_gbk("webwxinit.json")));
    EXPECT_EQ(init.get_value("User.NickName", false), "青禾小店");
    EXPECT_EQ(init.get_value("User.Uin", false), "155217200");
    EXPECT_EQ(init.count("SyncKey.List"), 4);
    EXPECT_EQ(init.get_value("SyncKey.List[3].Key", false), "1000");
    // SyncKey.List holds four entries, so index 4 reads as empty.
    EXPECT_EQ(init.get_value("SyncKey.List[4].Key", false), "");
    EXPECT_EQ(init.type_of("ContactList"), 4);
}

} // namespace
} // namespace qinghe
