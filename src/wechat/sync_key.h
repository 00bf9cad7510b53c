#pragma once

#include "util/json_document.h"
#include "util/text.h"

namespace qinghe {

/// The sync key of a reply as the session keeps it: each pair of "SyncKey.List" as key "_"
/// value, the pairs joined by "|"; empty when the reply has none.
Text sync_key_text(const JsonDocument& reply);

} // namespace qinghe
