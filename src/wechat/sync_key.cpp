#include "wechat/sync_key.h"

#include <string>

namespace qinghe {

Text sync_key_text(const JsonDocument& reply) {
    Text key;
    const int pairs = reply.count("SyncKey.List");
    for (int i = 0; i < pairs; ++i) {
        const Text item = "SyncKey.List[" + std::to_string(i) + "]";
        if (!key.empty()) {
            key += "|";
        }
        key += reply.get_value(item + ".Key") + "_" + reply.get_value(item + ".Val");
    }
    return key;
}

} // namespace qinghe
