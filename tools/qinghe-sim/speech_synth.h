#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qinghe::sim {

/// Speaks sentences into mp3 audio with espeak-ng (Chinese read as pinyin) and lame, keeping the
/// latest results so that a sentence asked for again costs nothing.
class SpeechSynth {
public:
    /// Results kept at most (an mp3 of one sentence is some tens of kilobytes).
    static constexpr std::size_t cache_size = 128;

    /// The mp3 of a UTF-8 sentence in voice `voice` (each voice number its own speed and
    /// pitch); nothing when espeak-ng or lame is missing or fails. Safe to call from several
    /// threads.
    std::optional<std::string> mp3(const std::string& utf8_text, int voice);

private:
    using Key = std::pair<std::string, int>;
    std::mutex mutex_;
    std::map<Key, std::string> cache_;
    std::deque<Key> order_; ///< keys of the cache, oldest first
};

} // namespace qinghe::sim
