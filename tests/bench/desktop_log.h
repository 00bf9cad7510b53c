#pragma once

#include <map>
#include <string>

namespace qinghe::bench {

/// What a line of the desktop program's event log ("2024-05-01 12:00:00.123  bill recorded:
/// ...") says: the event's name, as the prefix before the event's own text, and that text.
struct LogEvent {
    enum class Kind {
        bill_recorded,        ///< "bill recorded: <the bill log's record>"
        speak,                ///< "speak (voice N): <text>": an announcement was asked for
        announcement_playing, ///< "announcement playing: <text>"
        announcement_played,  ///< "announcement played: <text>"
        announcement_skipped, ///< "announcement skipped (<reason>): <text>"
        other,
    };
    Kind kind = Kind::other;
    std::string text; ///< after the prefix; the whole event for `other`
};

/// Reads one line of the event log. A line without the time stamp reads as `other`.
LogEvent read_log_event(const std::string& line);

/// The amount of a bill log record ("3  时间2018-5-23 14:05:09  金额12.50  交易单号1527055509"
/// gives "12.50"), in UTF-8; empty when it holds none.
std::string record_amount(const std::string& record);

/// The spoken text (UTF-8) of each of the first `count` payment amounts of a run
/// (`payment_amount`), with the amount it stands for.
std::map<std::string, std::string> announced_amounts(int count);

/// Whether a spoken text is a payment's announcement (as opposed to the greeting, a voice
/// sample or the notice of a dropped session).
bool is_payment_announcement(const std::string& text);

} // namespace qinghe::bench
