#include "wechat/request_outcome.h"

#include <string>
#include <utility>

namespace qinghe {

namespace {

// curl's messages name ports, addresses and elapsed times, which change from one try to the
// next; a status line wants a few stable words.
Text transport_reason(const std::string& error) {
    static const std::pair<const char*, const char*> known[] = {
        {"resolve", "host not found"},
        {"timed out", "timed out"},
        {"Timeout", "timed out"},
        {"reset by peer", "connection reset"},
        {"Empty reply", "empty reply"},
        {"certificate", "certificate not trusted"},
        {"SSL", "TLS failure"},
        {"Recv failure", "connection broken"},
        {"Send failure", "connection broken"},
        {"transfer closed", "reply cut short"},
        {"partial file", "reply cut short"},
        {"connect", "cannot connect"}, // last: many of the messages above say "connection"
    };
    if (error.empty()) {
        return "no reply";
    }
    for (const auto& [needle, reason] : known) {
        if (contains(error, needle, true)) {
            return reason;
        }
    }
    return error.substr(0, 60);
}

} // namespace

bool is_session_gone_code(long long code) {
    return code == 1100 || code == 1101 || code == 1102;
}

RequestOutcome transport_outcome(const HttpReply& reply) {
    using Kind = RequestOutcome::Kind;
    if (reply.too_large) {
        return RequestOutcome::unusable_reply("reply too large");
    }
    if (!reply.received) {
        return RequestOutcome::failed(Kind::no_reply, transport_reason(reply.error));
    }
    if (!reply.error.empty()) {
        // The head came but the body broke off: as good as no reply.
        return RequestOutcome::failed(Kind::no_reply, transport_reason(reply.error));
    }
    if (reply.status != 200) {
        return RequestOutcome::unusable_reply("HTTP " + std::to_string(reply.status));
    }
    return RequestOutcome::good();
}

} // namespace qinghe
