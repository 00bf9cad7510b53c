/*
 * Searches a GBK byte string with a PCRE2 pattern and keeps the results for later queries. search
 * compiles the pattern without UTF mode and runs pcre2_match repeatedly from a moving byte offset.
 * It discards hits that start inside a double-byte character and stores each remaining hit as one
 * Span per group, along with copies of the pattern and the subject. replace, match_text,
 * submatch_text and submatch_count read only those stored members, so they describe the latest
 * search until search is called again. part_text and range_text do the bounds checks and turn a
 * Span into text and a position.
 */
#include "util/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <memory>
#include <pcre2.h>

namespace qinghe {

namespace {

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Marks the offsets at which a character starts (the end of the text included), so that a
// match starting on the trail byte of a double-byte character can be recognised.
std::vector<bool> character_starts(std::string_view text) {
    // One entry per byte plus one for the end of the text, so that an empty match at the very end
    // can be checked too.
    std::vector<bool> starts(text.size() + 1, false);
    for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) {
        starts[i] = true;
    }
    starts[text.size()] = true;
    return starts;
}

} // namespace

bool RegexMatcher::search(std::string_view pattern, std::string_view subject, bool case_sensitive,
                          bool multiline, bool global, bool quote_words) {
    // The previous results are dropped before anything can fail. After a failed search, matches_
    // is empty and searched_ is false, while pattern_ and subject_ already hold the new inputs.
    matches_.clear();
    searched_ = false;
    pattern_ = quote_words ? replace_all(pattern, "#引号", "\"") : Text(pattern);
    subject_ = Text(subject);

    std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
        pcre2_compile_context_create(nullptr));
    if (!context) {
        return false;
    }
    // "." stops at CR as well as LF, and "^"/"$" know all three line endings.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    // PCRE2_UTF is never set, so the pattern and the subject are treated as plain bytes.
    uint32_t options = 0;
    if (!case_sensitive) {
        options |= PCRE2_CASELESS;
    }
    if (multiline) {
        options |= PCRE2_MULTILINE;
    }
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    std::unique_ptr<pcre2_code, CodeFree> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options,
                      &error, &error_offset, context.get()));
    if (!code) {
        return false;
    }
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) {
        return false;
    }
    uint32_t groups = 0;
    // Every Match of this search gets groups + 1 spans, so all matches are the same size;
    // submatch_count relies on that when it reads only the first match.
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);

    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject_.data());
    const std::size_t size = subject_.size();
    const std::vector<bool> starts = character_starts(subject_);
    std::vector<Match> found;
    std::size_t from = 0;
    // `<=` lets an empty pattern match at the end of the subject.
    while (from <= size) {
        const int rc = pcre2_match(code.get(), bytes, size, from, 0, data.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) {
            break;
        }
        if (rc < 0) {
            return false; // match or depth limit, or another failure of the run
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::size_t start = ovector[0];
        // PCRE2 can report an end before the start (for instance with \K inside a lookahead); end
        // is clamped to start so that the match counts as empty.
        const std::size_t end = ovector[1] < start ? start : ovector[1];
        // Checking start > size first keeps the lookup in starts within its bounds.
        if (start > size || !starts[start]) {
            // A match on a trail byte; the next character starts right after it.
            from = start + 1;
            continue;
        }
        Match match(groups + 1);
        for (uint32_t g = 0; g <= groups; ++g) {
            // A group that took no part keeps its -1 span, which range_text later reports as
            // position -2.
            if (ovector[2 * g] != PCRE2_UNSET && ovector[2 * g + 1] != PCRE2_UNSET) {
                match[g].start = static_cast<long>(ovector[2 * g]);
                match[g].end = static_cast<long>(ovector[2 * g + 1]);
            }
        }
        found.push_back(std::move(match));
        if (!global) {
            break;
        }
        // Next offset: for "a*" on "ab", the search finds "a" at [0,1), then empty matches at 1
        // and at 2. Each empty match steps ahead by one whole character (two bytes for a
        // double-byte one), and one at the end stops the loop.
        if (end > start) {
            from = end;
        } else if (end < size) {
            // An empty match: step over one whole character, as script engines do.
            from = end + char_length(subject_, end);
        } else {
            break;
        }
    }
    // Results are stored only when every run succeeded; a failed run returns false with no matches
    // at all.
    matches_ = std::move(found);
    searched_ = true;
    return true;
}

Text RegexMatcher::pattern() const {
    return pattern_;
}

Text RegexMatcher::replace(std::string_view replacement) const {
    if (!searched_) {
        return {};
    }
    Text out;
    std::size_t copied = 0;
    for (const Match& match : matches_) {
        // Copies the text between the previous match and this one, then expands `replacement` once
        // for this match.
        const auto start = static_cast<std::size_t>(match[0].start);
        const auto end = static_cast<std::size_t>(match[0].end);
        out.append(subject_, copied, start - copied);
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            const char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
            // A "$" at the end of `replacement` is kept as it is.
            if (c != '$' || next == '\0') {
                out += c;
            } else if (next == '$') {
                out += '$';
                ++i;
            } else if (next == '&') {
                out += range_text(match[0], nullptr);
                ++i;
            } else if (next >= '1' && next <= '9' &&
                       static_cast<std::size_t>(next - '0') < match.size()) {
                out += range_text(match[next - '0'], nullptr);
                ++i;
            } else {
                out += c;
            }
        }
        // Resumes copying after the match; for an empty match that is its start, so no subject
        // bytes are lost.
        copied = end > start ? end : start;
    }
    // The rest of the subject after the last match, or all of it when there was no match.
    out.append(subject_, copied);
    return out;
}

int RegexMatcher::match_count() const {
    return static_cast<int>(matches_.size());
}

Text RegexMatcher::match_text(int index, int* position) const {
    return part_text(index, 0, position);
}

Text RegexMatcher::submatch_text(int match, int group, int* position) const {
    if (group < 1) {
        if (position) {
            *position = -2;
        }
        return {};
    }
    return part_text(match, group, position);
}

Text RegexMatcher::part_text(int match, int group, int* position) const {
    // The match index is checked before matches_ is indexed, so the group bound is only read for a
    // match that exists.
    if (match < 1 || match > match_count() || group < 0 ||
        group >= static_cast<int>(matches_[match - 1].size())) {
        if (position) {
            *position = -2;
        }
        return {};
    }
    return range_text(matches_[match - 1][group], position);
}

int RegexMatcher::submatch_count() const {
    // The whole-match span is subtracted to leave the capture groups only.
    return matches_.empty() ? 0 : static_cast<int>(matches_.front().size()) - 1;
}

Text RegexMatcher::range_text(const Span& span, int* position) const {
    // A -1 start marks a group that took no part; it is reported as -2 and empty text, the same as
    // an out-of-range index.
    if (span.start < 0) {
        if (position) {
            *position = -2;
        }
        return {};
    }
    if (position) {
        *position = static_cast<int>(span.start);
    }
    // An empty match still yields its position, with empty text.
    return span.end > span.start ? subject_.substr(span.start, span.end - span.start) : Text{};
}

} // namespace qinghe
