#pragma once

#include "http/http_request.h"
#include "util/text.h"

namespace qinghe {

/// How the main request of a session operation went, as the loops that repeat it need to know:
/// only a usable reply lets them go on at once; anything else makes them pause before the next
/// try.
struct RequestOutcome {
    enum class Kind {
        usable,        ///< the reply the operation asked for (a refusal may be one)
        no_reply,      ///< nothing, or only part of a reply, came back
        unusable,      ///< a reply the operation cannot use: an HTTP error, garbage, no sync key
        session_ended, ///< the server says this session is gone (1100, 1101, 1102)
    };

    Kind kind = Kind::usable;
    /// Why the reply could not be used, short enough for a status line ("HTTP 500", "no sync
    /// key", the transport's message); empty for a usable reply.
    Text reason;

    bool usable() const { return kind == Kind::usable; }

    static RequestOutcome good() { return {}; }
    static RequestOutcome failed(Kind kind, Text reason) { return {kind, std::move(reason)}; }
    static RequestOutcome unusable_reply(Text reason) {
        return {Kind::unusable, std::move(reason)};
    }
};

/// Whether a retcode (sync check) or BaseResponse.Ret (init, sync) says that this session can
/// no longer receive messages: 1100 logged out on the phone (or the wrong push host), 1101
/// session ended, 1102 cookies missing. The servers answer them at once, every time.
bool is_session_gone_code(long long code);

/// What the transport says of a reply before its content is read: no reply (with the
/// transport's reason), a reply that broke off or grew too large, a status other than 200, or
/// usable so far.
RequestOutcome transport_outcome(const HttpReply& reply);

} // namespace qinghe
