/*
 * Keeps speech audio on disk for (text, voice) pairs. entry_bytes lays out each entry file and
 * read_header parses it back. The class keeps each entry's name, size and a use counter in memory.
 * The constructor's load scans the folder, deletes temporaries and malformed entries, and seeds
 * the order of use from modification times. get reads and checks the file again on every hit; put
 * writes the whole file, then updates the totals and evicts. drop is the one place where a file
 * and its bookkeeping are removed together.
 */
#include "speech/announcement_cache.h"

#include "util/file_ops.h"
#include "util/random.h"
#include "util/utf8_path.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <system_error>
#include <vector>

namespace qinghe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view magic = "QHVOICE1";
constexpr std::string_view entry_suffix = ".entry";
constexpr std::string_view temporary_marker = ".tmp-";
// A SHA-256 digest is 32 bytes, which is 64 hex digits in a file name.
constexpr std::size_t digest_size = 32;
constexpr std::size_t name_digits = 64;
// Longest text an entry may be for: the service takes far less.
constexpr std::uint32_t longest_text = 65536;

using Digest = std::array<std::uint8_t, digest_size>;

// The digest starts zeroed; the length EVP_Digest reports is not used.
Digest sha256(std::string_view bytes) {
    Digest digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

std::string_view as_view(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Little-endian, least significant byte first: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void put_u64(std::string& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// Reads from the highest byte down so the first byte ends up lowest, undoing put_u32 and put_u64.
std::uint64_t get_le(const char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(at[i]);
    }
    return value;
}

// Layout: magic (8 bytes), voice (u32), text length (u32), text, audio length (u64), SHA-256 of
// the audio, then the audio. The header is 56 bytes plus the text, so for a 10-byte text the audio
// starts at offset 66.
std::string entry_bytes(const Text& text, int voice, const Bytes& audio) {
    std::string out;
    out.reserve(magic.size() + 20 + text.size() + digest_size + audio.size());
    out += magic;
    put_u32(out, static_cast<std::uint32_t>(voice));
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
    put_u64(out, audio.size());
    const Digest digest = sha256(as_view(audio));
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    out += as_view(audio);
    return out;
}

/// What an entry's header says.
struct Header {
    int voice = 0;
    Text text;
    std::uint64_t audio_size = 0;
    Digest digest{};
    /// Where the audio starts.
    std::uint64_t header_size = 0;
};

/// Reads the header of the entry file open in `in`; nothing when it is not one.
std::optional<Header> read_header(std::istream& in) {
    std::string fixed(magic.size() + 8, '\0');
    if (!in.read(fixed.data(), static_cast<std::streamsize>(fixed.size())) ||
        std::string_view(fixed).substr(0, magic.size()) != magic) {
        return std::nullopt;
    }
    Header header;
    // Going through int32 brings a negative voice back: -1 is written as FF FF FF FF, read as
    // 0xFFFFFFFF and cast back to -1.
    header.voice =
        static_cast<int>(static_cast<std::int32_t>(get_le(fixed.data() + magic.size(), 4)));
    const auto text_size = static_cast<std::uint32_t>(get_le(fixed.data() + magic.size() + 4, 4));
    // Checked before resize, so a damaged length cannot ask for a huge buffer.
    if (text_size > longest_text) {
        return std::nullopt;
    }
    header.text.resize(text_size);
    std::string tail(8 + digest_size, '\0');
    if (!in.read(header.text.data(), text_size) ||
        !in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) {
        return std::nullopt;
    }
    header.audio_size = get_le(tail.data(), 8);
    std::copy(tail.begin() + 8, tail.end(), header.digest.begin());
    // 16 fixed bytes, the text, then 40 bytes of length and digest.
    header.header_size = fixed.size() + text_size + tail.size();
    return header;
}

// Only lowercase hex matches, as entry_name writes it; any other file in the folder is neither
// counted nor removed.
bool is_hex_name(std::string_view name) {
    return name.size() == name_digits + entry_suffix.size() &&
           name.substr(name_digits) == entry_suffix &&
           std::all_of(name.begin(), name.begin() + name_digits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

Bytes cache_entry_file(const Text& text, int voice, const Bytes& audio) {
    const std::string bytes = entry_bytes(text, voice, audio);
    return Bytes(bytes.begin(), bytes.end());
}

std::string AnnouncementCache::entry_name(const Text& text, int voice) {
    // The voice number and the text are joined by a newline before hashing, so the name depends on
    // both.
    const Digest digest = sha256(std::to_string(voice) + "\n" + text);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    for (const std::uint8_t byte : digest) {
        name += hex[byte >> 4];
        name += hex[byte & 0xF];
    }
    return name + std::string(entry_suffix);
}

AnnouncementCache::AnnouncementCache(std::string folder, std::uint64_t limit_bytes)
    : folder_(std::move(folder)), limit_(limit_bytes) {
    load();
}

std::string AnnouncementCache::path_of(const std::string& name) const {
    return folder_ + "/" + name;
}

void AnnouncementCache::load() {
    std::error_code error;
    // The error is ignored: a folder that cannot be made makes the iterator fail, and the cache
    // starts empty.
    fs::create_directories(path_from_utf8(folder_), error);
    struct Found {
        std::string name;
        std::uint64_t size;
        fs::file_time_type time;
    };
    std::vector<Found> found;
    for (fs::directory_iterator it(path_from_utf8(folder_), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = path_to_utf8(it->path().filename());
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) {
            continue;
        }
        // Tested before is_hex_name, because a temporary name starts with the entry's own hex
        // name.
        if (name.find(temporary_marker) != std::string::npos) {
            // Left by a write that never reached its rename: nothing ever reads it.
            fs::remove(it->path(), ignored);
            continue;
        }
        if (!is_hex_name(name)) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        const std::optional<Header> header = read_header(in);
        const std::uint64_t size = it->file_size(ignored);
        // Only the header, the file length and the name are checked here; the audio's checksum is
        // checked by get.
        if (!header || header->header_size + header->audio_size != size ||
            entry_name(header->text, header->voice) != name) {
            in.close();
            fs::remove(it->path(), ignored);
            continue;
        }
        found.push_back({name, size, it->last_write_time(ignored)});
    }
    // Sorted oldest first, so the loop below gives the oldest file the smallest use number and the
    // latest-touched file the largest.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.time < b.time; });
    const std::lock_guard lock(mutex_);
    for (const Found& entry : found) {
        entries_[entry.name] = Entry{entry.size, ++uses_};
        total_ += entry.size;
    }
}

std::optional<Bytes> AnnouncementCache::get(const Text& text, int voice) {
    const std::string name = entry_name(text, voice);
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(name);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    std::ifstream in(path_from_utf8(path_of(name)), std::ios::binary);
    const std::optional<Header> header = read_header(in);
    // Bounding audio_size by the file size known at load or put keeps a changed header from making
    // the buffer below huge.
    if (!header || header->text != text || header->voice != voice ||
        header->audio_size > found->second.size) {
        in.close();
        drop(name);
        return std::nullopt;
    }
    Bytes audio(static_cast<std::size_t>(header->audio_size));
    in.read(reinterpret_cast<char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
    // Whole means exactly audio_size bytes and nothing after them.
    const bool whole = in.gcount() == static_cast<std::streamsize>(audio.size()) &&
                       in.peek() == std::char_traits<char>::eof();
    in.close();
    // put never writes empty audio, so an empty entry can only be a damaged one.
    if (!whole || audio.empty() || sha256(as_view(audio)) != header->digest) {
        drop(name);
        return std::nullopt;
    }
    // The use number orders eviction in this run; the modification time carries that order into
    // the next load.
    found->second.last_use = ++uses_;
    std::error_code ignored;
    fs::last_write_time(path_from_utf8(path_of(name)), fs::file_time_type::clock::now(), ignored);
    return audio;
}

bool AnnouncementCache::contains(const Text& text, int voice) const {
    const std::lock_guard lock(mutex_);
    return entries_.count(entry_name(text, voice)) != 0;
}

bool AnnouncementCache::put(const Text& text, int voice, const Bytes& audio) {
    // The same text limit read_header applies, so anything written can be read back.
    if (audio.empty() || text.size() > longest_text) {
        return false;
    }
    const std::string name = entry_name(text, voice);
    const std::string bytes = entry_bytes(text, voice, audio);
    // The limit is compared with the whole file, header included, not only the audio.
    if (limit_ != 0 && bytes.size() > limit_) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    std::error_code ignored;
    fs::create_directories(path_from_utf8(folder_), ignored);
    // The name contains temporary_marker, so a copy left behind by a crash is removed by the next
    // load.
    const std::string temporary = path_of(name + std::string(temporary_marker) + random_alnum(8));
    if (!write_file_durably(path_of(name), temporary, bytes)) {
        return false;
    }
    // When an entry is replaced, the old size comes off before the new one is added, so total_
    // stays the sum of the files in entries_.
    const auto found = entries_.find(name);
    if (found != entries_.end()) {
        total_ -= found->second.size;
    }
    entries_[name] = Entry{bytes.size(), ++uses_};
    total_ += bytes.size();
    // The entry just written is spared, even if it is the least recently used.
    make_room(name);
    return true;
}

void AnnouncementCache::remove(const Text& text, int voice) {
    const std::lock_guard lock(mutex_);
    const std::string name = entry_name(text, voice);
    if (entries_.count(name) != 0) {
        drop(name);
    }
}

// Expects mutex_ to be held by the caller. The file is removed even when entries_ has no record of
// it.
void AnnouncementCache::drop(const std::string& name) {
    std::error_code ignored;
    fs::remove(path_from_utf8(path_of(name)), ignored);
    const auto found = entries_.find(name);
    if (found != entries_.end()) {
        total_ -= found->second.size;
        entries_.erase(found);
    }
}

void AnnouncementCache::make_room(const std::string& keep) {
    // With limit 100 and entries A (40 bytes, use 1), B (50, use 2) and a new C (30, use 3), total
    // 120 drops A and stops at 80. Each eviction scans every entry for the smallest use number,
    // skipping keep.
    while (limit_ != 0 && total_ > limit_ && entries_.size() > 1) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first != keep &&
                (oldest == entries_.end() || it->second.last_use < oldest->second.last_use)) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) {
            return;
        }
        drop(oldest->first);
    }
}

// Both counts read the in-memory totals and take the lock, so they match the entries get and put
// see.
std::size_t AnnouncementCache::count() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t AnnouncementCache::size_bytes() const {
    const std::lock_guard lock(mutex_);
    return total_;
}

} // namespace qinghe
