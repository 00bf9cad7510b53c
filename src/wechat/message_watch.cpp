#include "wechat/message_watch.h"

namespace qinghe {

WatchEnd watch_messages(WebSession& session, StopSignal& stop,
                        const std::function<void(const std::vector<WebMessage>&)>& deliver) {
    session.set_cancel_flag(stop.flag());
    RetryDelay delay;
    int has_new = 0;
    std::vector<WebMessage> messages;
    while (!stop.stop_requested()) {
        if (!session.sync_check(has_new)) {
            return WatchEnd::dropped;
        }
        delay.record(!session.last_request_failed());
        if (session.last_request_failed()) {
            if (delay.wait(stop)) {
                break;
            }
            continue;
        }
        if (has_new == 0) {
            continue;
        }
        session.sync_messages(messages);
        delay.record(!session.last_request_failed());
        // Messages fetched are delivered even when a stop is pending: the sync key has moved
        // past them, so they would not come again.
        if (!messages.empty()) {
            deliver(messages);
        }
        if (delay.wait(stop)) {
            break;
        }
    }
    return WatchEnd::stopped;
}

} // namespace qinghe
