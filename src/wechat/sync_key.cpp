/*
 * Turns an init or sync reply into the session's sync key text and judges whether that reply can
 * be used. keyed_reply_outcome checks in a fixed order: that it parsed as JSON, then
 * BaseResponse.Ret, then that a sync key is present and well formed. init_session calls
 * sync_key_text only after keyed_reply_outcome has said usable, since sync_key_text joins whatever
 * pairs it finds without checking them.
 */
#include "wechat/sync_key.h"

#include <string>

namespace qinghe {

namespace {

// Non-empty, at most 20 characters, and decimal digits only: "650" passes, while "", "-1" and
// "6.5" fail.
bool all_digits(const Text& text) {
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == Text::npos;
}

// Whether every pair of the reply's sync key is a pair of decimal numbers.
bool well_formed_key(const JsonDocument& reply) {
    const int pairs = reply.count("SyncKey.List");
    for (int i = 0; i < pairs; ++i) {
        const Text item = "SyncKey.List[" + std::to_string(i) + "]";
        if (!all_digits(reply.get_value(item + ".Key")) ||
            !all_digits(reply.get_value(item + ".Val"))) {
            return false;
        }
    }
    // An empty list counts as malformed, though keyed_reply_outcome tests for that case first so
    // that it gets its own reason.
    return pairs > 0;
}

} // namespace

Text sync_key_text(const JsonDocument& reply) {
    Text key;
    const int pairs = reply.count("SyncKey.List");
    for (int i = 0; i < pairs; ++i) {
        const Text item = "SyncKey.List[" + std::to_string(i) + "]";
        if (!key.empty()) {
            key += "|";
        }
        // Pairs (1, 650) and (2, 651) give "1_650|2_651"; the "|" goes only between pairs.
        key += reply.get_value(item + ".Key") + "_" + reply.get_value(item + ".Val");
    }
    return key;
}

RequestOutcome keyed_reply_outcome(const JsonDocument& reply, bool parsed) {
    if (!parsed) {
        return RequestOutcome::unusable_reply("reply is not JSON");
    }
    const Text ret = reply.get_value("BaseResponse.Ret");
    if (ret.empty()) {
        return RequestOutcome::unusable_reply("no BaseResponse in the reply");
    }
    if (ret != "0") {
        // Ret is judged before the key, so a gone session is reported even from a reply with no
        // sync key: "1101" gives session_ended, while "-1" is only unusable, reported as "Ret -1".
        const bool gone = is_session_gone_code(leading_integer(ret));
        return RequestOutcome::failed(gone ? RequestOutcome::Kind::session_ended
                                           : RequestOutcome::Kind::unusable,
                                      "Ret " + ret.substr(0, 12));
    }
    if (reply.count("SyncKey.List") <= 0) {
        return RequestOutcome::unusable_reply("no sync key in the reply");
    }
    if (!well_formed_key(reply)) {
        return RequestOutcome::unusable_reply("malformed sync key in the reply");
    }
    return RequestOutcome::good();
}

} // namespace qinghe
