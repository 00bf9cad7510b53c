#pragma once

#include "util/stop_signal.h"
#include "wechat/web_session.h"

#include <functional>
#include <vector>

namespace qinghe {

/// Why watching ended.
enum class WatchEnd {
    dropped, ///< the server ended the session
    stopped, ///< the stop signal was raised
};

/// Watches a working session: sync check after sync check, fetching the messages whenever the
/// push host says some wait, and handing each batch to `deliver` on this thread. After a
/// request that got no reply the next one waits (1 s growing to 30 s).
WatchEnd watch_messages(WebSession& session, StopSignal& stop,
                        const std::function<void(const std::vector<WebMessage>&)>& deliver);

} // namespace qinghe
