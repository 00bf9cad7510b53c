#pragma once

#include "util/text.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qinghe {

/// Audio kept on disk for (text, voice) pairs, in a folder of its own: one file an entry, named
/// after the SHA-256 of the voice and the text (never after the text itself), holding the voice,
/// the text, the audio's length and its SHA-256, then the audio. Entries are written to a
/// temporary name, flushed and renamed into place, so a crash leaves the old entry, the new one
/// or a temporary file that is never read. An entry whose check fails (cut short, changed,
/// written for another text or voice) is never handed out: it is removed, as if it had never
/// been there.
///
/// With a size limit, the entries used least recently go first once the files together would
/// outgrow it; the order of use survives a restart (a file's modification time is its last
/// use). Without one (limit 0) nothing is ever removed for space.
///
/// Safe to use from several threads. Paths are UTF-8.
class AnnouncementCache {
public:
    /// 32 MiB: several thousand sentences of the speech service.
    static constexpr std::uint64_t default_limit_bytes = 32ull * 1024 * 1024;

    /// Opens the cache in `folder` (created when missing): temporary files left by an earlier
    /// run are removed, and so are entries whose file is shorter or longer than its header says
    /// or whose name does not match what it holds.
    AnnouncementCache(std::string folder, std::uint64_t limit_bytes);

    /// The audio kept for `text` in `voice`, checked against its length and checksum; nothing
    /// when there is none or the entry failed its check (it is removed then). Counts as a use.
    std::optional<Bytes> get(const Text& text, int voice);
    /// Whether an entry for `text` in `voice` is on disk (not checked: `get` checks).
    bool contains(const Text& text, int voice) const;
    /// Keeps `audio` for `text` in `voice`, replacing an older entry, then makes room by
    /// removing the least recently used other entries. False when it could not be written, or
    /// when one entry alone would be larger than the limit.
    bool put(const Text& text, int voice, const Bytes& audio);
    /// Removes the entry of `text` in `voice`, if any.
    void remove(const Text& text, int voice);

    /// How many entries there are and how many bytes their files take.
    std::size_t count() const;
    std::uint64_t size_bytes() const;
    const std::string& folder() const { return folder_; }

    /// The file name of the entry for `text` in `voice`: 64 hex digits and ".entry".
    static std::string entry_name(const Text& text, int voice);

private:
    struct Entry {
        std::uint64_t size = 0;
        /// Larger is more recent.
        std::uint64_t last_use = 0;
    };

    void load();
    void drop(const std::string& name);
    void make_room(const std::string& keep);
    std::string path_of(const std::string& name) const;

    const std::string folder_;
    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::uint64_t total_ = 0;
    std::uint64_t uses_ = 0;
};

/// An entry's file as the cache writes it.
Bytes cache_entry_file(const Text& text, int voice, const Bytes& audio);

} // namespace qinghe
