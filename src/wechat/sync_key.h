#pragma once

#include "util/json_document.h"
#include "util/text.h"
#include "wechat/request_outcome.h"

namespace qinghe {

/// The sync key of a reply as the session keeps it: each pair of "SyncKey.List" as key "_"
/// value, the pairs joined by "|"; empty when the reply has none.
Text sync_key_text(const JsonDocument& reply);

/// Whether an init or sync reply (`parsed` false when it was not JSON) can be used: it must say
/// BaseResponse.Ret 0 and carry a sync key. Ret 1100, 1101 and 1102 say the session is gone.
RequestOutcome keyed_reply_outcome(const JsonDocument& reply, bool parsed);

} // namespace qinghe
