#pragma once

#include "util/text.h"

#include <string_view>
#include <vector>

namespace qinghe {

/// Runs one regular expression (PCRE2 syntax) over one GBK text and keeps the matches and their
/// capture groups until the next search.
///
/// Matching works on bytes: letters fold as ASCII only, `\w` is [A-Za-z0-9_], "." matches any
/// byte except CR and LF, and "^"/"$" (multiline) see CR, LF and CR LF as line breaks. A match
/// never begins on the trail byte of a double-byte character: a match found there is dropped
/// and the search goes on from the next character. Positions are byte offsets from 0.
class RegexMatcher {
public:
    /// Searches `subject` for `pattern`; with `global` every match, otherwise the first only.
    /// With `quote_words` each "#引号" in the pattern stands for a double quote. True when the
    /// search ran (even without a match); false for an invalid pattern or a failed match run.
    bool search(std::string_view pattern, std::string_view subject, bool case_sensitive = false,
                bool multiline = true, bool global = true, bool quote_words = false);
    /// The pattern of the last search (after quote words were replaced); empty before one.
    Text pattern() const;
    /// The subject of the last search with its matches replaced. In `replacement`, "$1".."$9"
    /// stand for a group (empty when it took no part), "$&" for the whole match and "$$" for
    /// "$"; any other "$" is kept. Empty when the last search failed or none was made.
    Text replace(std::string_view replacement) const;
    /// Number of matches of the last search.
    int match_count() const;
    /// Text of match `index` (from 1); empty when there is no such match. `position` receives
    /// its byte offset, or -2 when there is no such match.
    Text match_text(int index, int* position = nullptr) const;
    /// Text of capture group `group` of match `match` (both from 1); empty when either is out of
    /// range or the group took no part. `position` receives its byte offset, or -2 then.
    Text submatch_text(int match, int group, int* position = nullptr) const;
    /// Number of capture groups in the pattern when there is at least one match, else 0.
    int submatch_count() const;

private:
    /// Byte range of the whole match (group 0) and each capture group; -1 for a group that took
    /// no part in the match.
    struct Span {
        long start = -1;
        long end = -1;
    };
    using Match = std::vector<Span>;

    /// Group `group` (0 for the whole match) of match `match` (from 1).
    Text part_text(int match, int group, int* position) const;
    Text range_text(const Span& span, int* position) const;

    Text pattern_;
    Text subject_;
    std::vector<Match> matches_;
    bool searched_ = false;
};

} // namespace qinghe
