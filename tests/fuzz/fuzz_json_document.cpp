// JsonDocument: parse any text, read and write members at paths from the input, and check that
// the compact text of a value reads back to the same text.

#include "fuzz_input.h"
#include "util/json_document.h"

using namespace qinghe;

namespace {

// The compact text must be a fixed point: parsing it and writing it again gives the same bytes;
// "null" is the one text allowed not to parse back.
void check_round_trip(const JsonDocument& doc) {
    const Text text = doc.to_text();
    JsonDocument again;
    if (again.parse(text)) {
        fuzz::check(again.to_text() == text, "parse(to_text()) gives the same text");
    } else {
        fuzz::check(text == "null", "to_text() of a value parses unless it is null");
    }
}

// Runs every reader on one path, whatever it names; most results are dropped, since only ending
// without a crash matters for them.
void read_at(const JsonDocument& doc, std::string_view path) {
    (void)doc.get_value(path);
    (void)doc.get_value(path, true);
    (void)doc.get_json(path);
    (void)doc.get_number(path);
    (void)doc.has(path);
    (void)doc.get_item(path, 0, false);
    const int count = doc.count(path);
    fuzz::check(count >= 0, "count is never negative");
    const int type = doc.type_of(path);
    // The kinds the check accepts; any other value fails the run.
    fuzz::check(type == 0 || type == 2 || type == 4 || type == 5 || type == 6 || type == 255,
                "type_of is one of the documented kinds");
    const auto keys = doc.keys(path);
    // The key count is compared with count only for kind 5, the kind the message calls an object.
    fuzz::check(type != 5 || static_cast<int>(keys.size()) == count,
                "an object has as many keys as members");
    // The value at the path, taken as a document of its own, must round-trip too.
    check_round_trip(doc.get_document(path));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto field = fuzz::fields(data, size, 3);
    const std::string_view json = field[0];
    const std::string_view path = field[1];
    const std::string_view value = field[2];

    JsonDocument doc;
    // The parse result is not checked, so the checks below run on whatever doc holds after either
    // outcome.
    doc.parse(json);
    check_round_trip(doc);
    read_at(doc, path);
    // The empty path is read as well as the path from the input.
    read_at(doc, "");

    JsonDocument as_text = doc;
    // Each write goes to its own copy, so doc stays as parsed for the copy check at the end.
    as_text.set_value(path, value, false);
    check_round_trip(as_text);
    read_at(as_text, path);

    JsonDocument as_json = doc;
    as_json.set_value(path, value, true);
    check_round_trip(as_json);
    read_at(as_json, path);

    // A push followed by a remove on the same path must still leave text that round-trips.
    as_json.push(path, value, true);
    as_json.remove(path);
    check_round_trip(as_json);
    // A copy must write the same text as its source.
    fuzz::check(doc.to_text() == JsonDocument(doc).to_text(), "a copy has the same text");
    return 0;
}
