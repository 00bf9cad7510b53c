/*
 * Parses lines of the desktop program's event log into a kind and a text, pulls the amount out of
 * a bill record, and maps a run's spoken announcement texts back to their amounts. read_log_event
 * first checks the fixed-width time stamp, then tries the plain prefixes, then the bracketed ones.
 * announced_amounts builds the lookup from spoken text to amount, so an announcement read from the
 * log can be matched to its payment.
 */
#include "desktop_log.h"

#include "interleaved_run.h"
#include "payments/payment_notice.h"
#include "util/codec.h"

#include <cctype>

namespace qinghe::bench {

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm  ": the time stamp every line starts with.
constexpr std::size_t stamp_length = 25;

// Checks only the length and the dash, space, dot and double space at fixed places; the digits
// themselves are not checked.
bool has_stamp(const std::string& line) {
    return line.size() >= stamp_length && line[4] == '-' && line[10] == ' ' && line[19] == '.' &&
           line.compare(23, 2, "  ") == 0;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

LogEvent read_log_event(const std::string& line) {
    LogEvent event;
    if (!has_stamp(line)) {
        event.text = line;
        return event;
    }
    const std::string rest = line.substr(stamp_length);
    struct Prefix {
        const char* text;
        LogEvent::Kind kind;
    };
    static const Prefix plain[] = {
        {"bill recorded: ", LogEvent::Kind::bill_recorded},
        {"announcement playing: ", LogEvent::Kind::announcement_playing},
        {"announcement played: ", LogEvent::Kind::announcement_played},
    };
    for (const Prefix& prefix : plain) {
        if (starts_with(rest, prefix.text)) {
            event.kind = prefix.kind;
            event.text = rest.substr(std::string(prefix.text).size());
            return event;
        }
    }
    // Prefixes with a detail in brackets: the text follows the first "): ".
    static const Prefix bracketed[] = {
        {"speak (", LogEvent::Kind::speak},
        {"announcement skipped (", LogEvent::Kind::announcement_skipped},
    };
    for (const Prefix& prefix : bracketed) {
        // The "): " is searched for in the whole rest. A line with a bracketed prefix but no "): "
        // gets no kind and falls through to other, with its whole rest as text.
        const auto end = rest.find("): ");
        if (starts_with(rest, prefix.text) && end != std::string::npos) {
            event.kind = prefix.kind;
            event.text = rest.substr(end + 3);
            return event;
        }
    }
    event.text = rest;
    return event;
}

std::string record_amount(const std::string& record) {
    const std::string label = "金额";
    const auto at = record.find(label);
    if (at == std::string::npos) {
        return {};
    }
    const auto from = at + label.size();
    auto end = from;
    // Takes the digits and dots right after the label: "金额12.50  交易单号..." stops at the space and
    // gives "12.50". A label followed by no digit gives an empty string.
    while (end < record.size() &&
           (std::isdigit(static_cast<unsigned char>(record[end])) != 0 || record[end] == '.')) {
        ++end;
    }
    return record.substr(from, end - from);
}

std::map<std::string, std::string> announced_amounts(int count) {
    std::map<std::string, std::string> amounts;
    for (int i = 0; i < count; ++i) {
        const std::string amount = payment_amount(i);
        // Texts are converted from GBK so they match the UTF-8 log. Two amounts with the same text
        // keep only the first, since emplace does not overwrite.
        amounts.emplace(gbk_to_utf8(announcement_text(amount)), amount);
    }
    return amounts;
}

bool is_payment_announcement(const std::string& text) {
    return starts_with(text, "微信收款到账");
}

} // namespace qinghe::bench
