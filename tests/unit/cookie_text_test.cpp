/*
 * Tests collect_set_cookies, cookie_merge and fit_new_cookies, which together move cookies from an
 * HTTP header block into a stored "name=value; ..." text. collect_set_cookies rewrites every
 * Set-Cookie header name in the block to one spelling and returns the first pair of each such
 * header. It reads double-byte characters whole, so no header name starts inside one. cookie_merge
 * puts fresh pieces ahead of stored ones and drops any stored piece whose name is given fresh. It
 * also drops every piece valued "deleted" and rewrites the fresh text in place. fit_new_cookies
 * runs before the merge and trims fresh pieces so that the merged text stays within kMaxCookies
 * pieces and kMaxCookieTextBytes bytes.
 */
#include "http/cookie_text.h"

#include <gtest/gtest.h>
#include <optional>

namespace qinghe {
namespace {

struct CollectCase {
    const char* block;
    const char* normalised_block;
    const char* cookies;
};

TEST(CollectSetCookies, TakesTheFirstPairOfEveryHeaderAndNormalisesTheBlock) {
    const CollectCase cases[] = {
        {"HTTP/1.1 200 OK\r\nset-cookie: k=v\r\n\r\n", "HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\n\r\n",
         "k=v"},
        {"Set-Cookie: k=v; path=/", "Set-Cookie: k=v; path=/", "k=v"},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2; Domain=x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2; Domain=x\r\n\r\n",
         "a=1; b=2"},
        {"SET-COOKIE:  x=1 ;Path=/\r\nsEt-CoOkIe: y=2",
         "Set-Cookie:  x=1 ;Path=/\r\nSet-Cookie: y=2", "x=1; y=2"},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", ""},
        {"", "", ""},
        // Without "Set-Cookie:" but with ";" the piece is empty, and it is kept.
        {"Set-Cookie x=1; p\r\nSet-Cookie: b=2", "Set-Cookie x=1; p\r\nSet-Cookie: b=2", "; b=2"},
        // Without ";" every "Set-Cookie:" goes, whatever its case; full-width spaces are trimmed.
        {"Set-Cookie:\xA1\xA1k=v\xA1\xA1", "Set-Cookie:\xA1\xA1k=v\xA1\xA1", "k=v"},
        // "\x81S" is one double-byte character: no header name starts inside it.
        {"X-Note: \x81Set-Cookie: a=1", "X-Note: \x81Set-Cookie: a=1", ""},
        {"Set-Cookie: 名=值; path=/", "Set-Cookie: 名=值; path=/", "名=值"},
    };
    for (const auto& c : cases) {
        Text block = c.block;
        // The block is taken by reference and rewritten, so both the returned pairs and the block
        // are checked.
        EXPECT_EQ(collect_set_cookies(block), c.cookies) << c.block;
        EXPECT_EQ(block, c.normalised_block) << c.block;
    }
}

struct MergeCase {
    const char* stored;
    const char* fresh;
    const char* merged;
    // The fresh text as the merge leaves it: its pieces joined by ";" without spaces.
    const char* fresh_after;
};

TEST(CookieMerge, FreshPiecesWinDeletedGoSpacesAndDuplicatesDrop) {
    // In the second case, fresh b=9 comes first. Stored b and c go because they are named fresh,
    // and c=deleted goes as a removal, which leaves "b=9; a=1". Spaces inside a piece are removed,
    // as in "a b=1" becoming "ab=1".
    const MergeCase cases[] = {
        {"", "", "", ""},
        {"a=1; b=2; c=3", "b=9; c=deleted", "b=9; a=1", "b=9;c=deleted"},
        {"", "a=1; b=deleted; c=3", "a=1; c=3", "a=1;b=deleted;c=3"},
        {"x = 1; y=2", "", "x=1; y=2", ""},
        {"a b=1", "", "ab=1", ""},
        {"a=1; a=2; b=deleted", "", "a=1", ""},  // one stored piece per name
        {"", "a=1; a=2", "a=1; a=2", "a=1;a=2"}, // fresh pieces of one name all stay
        {"", "a=1; a=1", "a=1", "a=1;a=1"},      // unless identical
        {"a=1;;b=2", "", "a=1; ; b=2", ""},      // an empty piece survives
        {"a=1;;;b=2", "", "a=1; ; b=2", ""},     // once
        {"a=1", ";", "; a=1", ";"},              // a fresh empty piece comes first
        {"", "a=1;;a=1", "a=1", "a=1;;a=1"},     // no separator left at the end
        {"A=1", "a=2", "a=2; A=1", "a=2"},       // names are case-sensitive
        {"sid=x; u=1", "sid=deleted", "u=1", "sid=deleted"},
        {"a=\xA1\xA1"
         "1",
         "b=\xA1\xA1"
         "2",
         "b=2; a=1", "b=2"}, // full-width spaces too
        {"k=值 1", "", "k=值1", ""},
        {"noequals; a=1", "noequals", "noequals; a=1", "noequals"},
    };
    for (const auto& c : cases) {
        Text stored = c.stored;
        Text fresh = c.fresh;
        // The merge writes its result into stored and also returns it, so both are compared.
        const Text returned = cookie_merge(stored, fresh);
        EXPECT_EQ(stored, c.merged) << c.stored << " + " << c.fresh;
        EXPECT_EQ(returned, c.merged) << c.stored << " + " << c.fresh;
        EXPECT_EQ(fresh, c.fresh_after) << c.stored << " + " << c.fresh;
    }
}

TEST(CookieMerge, CollectedCookiesReplaceStoredOnes) {
    // Collection and merge together replace wxsid, remove the ticket because it is valued
    // "deleted", and keep wxuin after the fresh piece.
    Text block = "HTTP/1.1 200 OK\r\nset-cookie: wxsid=new; Path=/\r\n"
                 "Set-Cookie: webwx_data_ticket=deleted; Expires=Thu, 01 Jan 1970\r\n\r\n";
    Text stored = "wxuin=1; wxsid=old; webwx_data_ticket=t";
    Text fresh = collect_set_cookies(block);
    EXPECT_EQ(fresh, "wxsid=new; webwx_data_ticket=deleted");
    cookie_merge(stored, fresh);
    EXPECT_EQ(stored, "wxsid=new; wxuin=1");
}

// `count` pieces "<prefix><i>=<value>" joined by "; ", numbered from `first`.
Text cookie_run(const char* prefix, int first, int count, const Text& value = "1") {
    std::vector<Text> pieces;
    for (int i = first; i < first + count; ++i) {
        pieces.push_back(prefix + std::to_string(i) + "=" + value);
    }
    return join_text(pieces, "; ");
}

struct FitCase {
    const char* name;
    std::optional<Text> stored;
    Text fresh;
    Text kept;
};

TEST(FitNewCookies, KeepsWhatFitsAndNeverPushesOutStoredCookies) {
    // This holds exactly kMaxCookies pieces, so no new name fits beside it.
    const Text full = cookie_run("s", 0, static_cast<int>(kMaxCookies));
    // "big=" plus kMaxCookieBytes-4 bytes is exactly kMaxCookieBytes, so one more character makes
    // a piece too long.
    const Text longest_value(kMaxCookieBytes - 4, 'v'); // "big=" and it are the longest piece
    // When stored is full, removals and same-size replacements of stored names pass, but new
    // names, a second value for a name and growing replacements are dropped. In the size case,
    // stored is kMax-10 bytes. "b=1; " adds 5, giving kMax-5, and "c=12; " would add 6 and
    // overflow by one. "d=1; " adds 5 and reaches exactly kMaxCookieTextBytes.
    const FitCase cases[] = {
        {"nothing dropped: unchanged", "a=1", "b = 2; c=3;; a=deleted", "b = 2; c=3;; a=deleted"},
        {"no stored text: unchanged", std::nullopt, "x=deleted; y=1", "x=deleted; y=1"},
        {"one piece too long", "a=1", "big=" + longest_value + "1; ok=1", "ok=1"},
        {"longest piece", "a=1", "big=" + longest_value, "big=" + longest_value},
        {"the count bound", cookie_run("s", 0, static_cast<int>(kMaxCookies) - 1),
         "n1=1; n2=2; n3=3", "n1=1"},
        {"full: replacements and removals stay, new names go", full,
         "new=1; s3=2; s4=deleted; new2=1; s5=22", "s3=2; s4=deleted; new2=1; s5=22"},
        {"another value of a name already given is a new piece", full, "s1=2; s1=3; s2=deleted",
         "s1=2; s2=deleted"},
        {"over the bounds already: a replacement may not grow", full + "; extra=1",
         "s0=9; s1=22; s2=deleted", "s0=9; s2=deleted"},
        {"the size bound", "a=" + Text(kMaxCookieTextBytes - 12, 'v'), "b=1; c=12; d=1",
         "b=1; d=1"},
        {"a flood without stored text stops at the count", std::nullopt, cookie_run("f", 0, 60),
         cookie_run("f", 0, static_cast<int>(kMaxCookies))},
        {"removals of unknown names count too", std::nullopt, cookie_run("f", 0, 60, "deleted"),
         cookie_run("f", 0, static_cast<int>(kMaxCookies), "deleted")},
        {"a flood, then a new value of a stored cookie", "wxsid=old; wxuin=7",
         cookie_run("f", 0, 100) + "; wxsid=new",
         cookie_run("f", 0, static_cast<int>(kMaxCookies) - 2) + "; wxsid=new"},
    };
    for (const auto& c : cases) {
        // nullptr stands for no stored text, in which case only the bounds on the fresh text
        // apply.
        const Text kept = fit_new_cookies(c.stored ? &*c.stored : nullptr, c.fresh);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// Whatever the flood, fit followed by merge keeps the stored text within both bounds, and every
// stored piece survives except wxsid when the flood deletes it.
TEST(FitNewCookies, AMergeOfWhatFitsStaysWithinTheBoundsAndKeepsTheSession) {
    struct Flood {
        const char* name;
        Text fresh;
    } floods[] = {
        {"many short cookies", cookie_run("c", 0, 10000)},
        {"long cookies", cookie_run("long", 0, 40, Text(1000, 'x'))},
        {"removals of the session", "wxsid=deleted; " + cookie_run("c", 0, 200)},
    };
    for (const auto& flood : floods) {
        Text stored = "wxsid=s1; wxuin=7; webwx_data_ticket=t; " + cookie_run("k", 0, 12);
        const Text before = stored;
        Text fresh = fit_new_cookies(&stored, flood.fresh);
        cookie_merge(stored, fresh);
        const std::vector<Text> pieces = split_text(stored, "; ");
        EXPECT_LE(pieces.size(), kMaxCookies) << flood.name;
        EXPECT_LE(stored.size(), kMaxCookieTextBytes) << flood.name;
        for (const Text& piece : split_text(before, "; ")) {
            // wxsid=s1 is expected to be gone only in the flood that sends wxsid=deleted.
            const bool removed = piece == "wxsid=s1" && contains(flood.fresh, "wxsid=deleted");
            EXPECT_EQ(std::find(pieces.begin(), pieces.end(), piece) != pieces.end(), !removed)
                << flood.name << ": " << piece;
        }
    }
}

} // namespace
} // namespace qinghe
