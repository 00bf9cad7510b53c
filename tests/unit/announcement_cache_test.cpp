/*
 * Tests a folder-backed cache of audio keyed by text and voice number. Each test builds an
 * AnnouncementCache on a fresh temporary folder, writes with put, and checks get, contains, count
 * and the files on disk. Several tests drop the object and open a second one on the same folder,
 * so every rule must hold from the files alone. The tests cover hashed file names,
 * least-recently-used eviction under a byte limit, removal of damaged entries and cleanup of
 * leftover temporary files.
 */
#include "speech/announcement_cache.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qinghe {
namespace {

namespace fs = std::filesystem;

// Fills size bytes with a pattern that differs by seed, so two payloads of equal length still
// compare unequal; the uint8_t cast wraps each value modulo 256.
Bytes audio_of(std::size_t size, int seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(seed) * 7 + 1);
    }
    return bytes;
}

// Builds the path the cache uses for an entry, so a test can read, spoil or check the absence of
// that file directly.
std::string entry_path(const AnnouncementCache& cache, const Text& text, int voice) {
    return cache.folder() + "/" + AnnouncementCache::entry_name(text, voice);
}

TEST(AnnouncementCache, KeepsAudioPerTextAndVoiceAcrossAReopen) {
    test::TempDir dir;
    const std::string folder = dir.file("cache");
    const Text text = "微信收款到账、一十二点五，欢迎再次光临！";
    {
        AnnouncementCache cache(folder, AnnouncementCache::default_limit_bytes);
        EXPECT_FALSE(cache.get(text, 0));
        ASSERT_TRUE(cache.put(text, 0, audio_of(5000, 1)));
        ASSERT_TRUE(cache.put(text, 3, audio_of(4000, 2)));
        EXPECT_EQ(cache.get(text, 0), audio_of(5000, 1));
        EXPECT_EQ(cache.get(text, 3), audio_of(4000, 2));
        // A different voice, or a text that differs by one character, is a miss, so the key covers
        // both the text and the voice.
        EXPECT_FALSE(cache.get(text, 1));
        EXPECT_FALSE(cache.get("微信收款到账、一十二点六，欢迎再次光临！", 0));
    }
    // Opened on the same folder after the first object is gone, the cache must rebuild its index
    // from the files alone, and both entries and their bytes come back.
    AnnouncementCache reopened(folder, AnnouncementCache::default_limit_bytes);
    EXPECT_EQ(reopened.count(), 2u);
    EXPECT_EQ(reopened.get(text, 0), audio_of(5000, 1));
    EXPECT_EQ(reopened.get(text, 3), audio_of(4000, 2));
    // File names are hashes: no byte of the text reaches the folder.
    for (const std::string& name : test::names_in_folder(folder)) {
        // Each name must be 64 lowercase hex digits then a six-character suffix whose first
        // character is not a hex digit, since find_first_not_of has to stop exactly at 64.
        EXPECT_EQ(name.size(), 64u + 6u) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u) << name;
    }
}

TEST(AnnouncementCache, TheLeastRecentlyUsedGoFirstAlsoAfterAReopen) {
    test::TempDir dir;
    const std::string folder = dir.file("cache");
    // Every text in this test is one byte long, so every entry file has this same size, and the
    // limit is derived from it rather than from a fixed number.
    const std::size_t entry = cache_entry_file("a", 0, audio_of(1000, 0)).size();
    // Room for three entries, not four.
    const std::uint64_t limit = entry * 3 + entry / 2;
    {
        // With an entry of, say, 1100 bytes the limit is 3850: three entries take 3300 and a
        // fourth would need 4400.
        AnnouncementCache cache(folder, limit);
        ASSERT_TRUE(cache.put("a", 0, audio_of(1000, 1)));
        ASSERT_TRUE(cache.put("b", 0, audio_of(1000, 2)));
        ASSERT_TRUE(cache.put("c", 0, audio_of(1000, 3)));
        // Reading a makes it the most recently used, so the use order before d arrives is b, c, a,
        // and putting d must evict b.
        ASSERT_TRUE(cache.get("a", 0));
        ASSERT_TRUE(cache.put("d", 0, audio_of(1000, 4)));
        EXPECT_FALSE(cache.contains("b", 0));
        EXPECT_TRUE(cache.contains("a", 0));
        EXPECT_TRUE(cache.contains("c", 0));
        EXPECT_TRUE(cache.contains("d", 0));
        EXPECT_LE(cache.size_bytes(), limit);
        // Eviction deletes the entry's file too, not only the index entry.
        EXPECT_FALSE(fs::exists(entry_path(cache, "b", 0)));
        // One entry larger than the whole limit is not kept and pushes nothing out.
        EXPECT_FALSE(cache.put("huge", 0, audio_of(static_cast<std::size_t>(limit), 5)));
        // The refused put returned false and left the three earlier entries in place: audio of
        // limit bytes plus its entry overhead cannot fit even in an empty cache.
        EXPECT_EQ(cache.count(), 3u);
    }
    AnnouncementCache reopened(folder, limit);
    EXPECT_EQ(reopened.count(), 3u);
    // A fourth entry again exceeds the limit, so one of the three restored entries has to go,
    // which shows the use order survives a reopen.
    ASSERT_TRUE(reopened.put("e", 0, audio_of(1000, 5)));
    // c was used before a (whose use touched its file) and d.
    EXPECT_FALSE(reopened.contains("c", 0));
    EXPECT_EQ(reopened.get("a", 0), audio_of(1000, 1));
    EXPECT_EQ(reopened.get("d", 0), audio_of(1000, 4));
    EXPECT_EQ(reopened.get("e", 0), audio_of(1000, 5));
}

TEST(AnnouncementCache, ADamagedEntryIsNeverHandedOutAndIsRemoved) {
    // Each case names one way an entry file can be spoiled, and the function that spoils its bytes
    // in place.
    struct Damage {
        const char* name;
        std::function<void(std::string&)> spoil;
    };
    // With 3000 bytes of audio, the offsets size−10 and size−3001 depend on how cache_entry_file
    // lays out an entry; the case names state which part each one hits.
    const std::vector<Damage> damages = {
        {"cut short by a byte", [](std::string& b) { b.pop_back(); }},
        {"cut in its header", [](std::string& b) { b.resize(20); }},
        {"empty", [](std::string& b) { b.clear(); }},
        {"a byte of audio changed", [](std::string& b) { b[b.size() - 10] ^= 0x01; }},
        {"a byte of the checksum changed", [](std::string& b) { b[b.size() - 3001] ^= 0x40; }},
        {"the text changed", [](std::string& b) { b[16] ^= 0x01; }},
        {"the voice changed", [](std::string& b) { b[8] = 7; }},
        {"bytes added", [](std::string& b) { b += "garbage"; }},
        {"not an entry", [](std::string& b) { b = "ID3 not an entry at all, just some bytes"; }},
    };
    const Text text = "微信收款到账、八，欢迎再次光临！";
    for (const Damage& damage : damages) {
        // Each damage is checked twice: once found by the open cache on get, and once found by a
        // new cache while it loads the folder.
        for (const bool reopen : {false, true}) {
            SCOPED_TRACE(std::string(damage.name) + (reopen ? ", reopened" : ", while open"));
            test::TempDir dir;
            const std::string folder = dir.file("cache");
            AnnouncementCache cache(folder, AnnouncementCache::default_limit_bytes);
            ASSERT_TRUE(cache.put(text, 0, audio_of(3000, 9)));
            const std::string path = entry_path(cache, text, 0);
            std::string bytes = test::read_file_bytes(path);
            ASSERT_FALSE(bytes.empty());
            damage.spoil(bytes);
            // Overwrites the entry with the spoiled bytes; trunc is needed so that shorter damages
            // leave no old tail behind.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            if (reopen) {
                AnnouncementCache again(folder, AnnouncementCache::default_limit_bytes);
                EXPECT_FALSE(again.get(text, 0));
                EXPECT_EQ(again.count(), 0u);
            } else {
                EXPECT_FALSE(cache.get(text, 0));
                EXPECT_EQ(cache.count(), 0u);
            }
            // In both paths the damaged file is deleted, not just skipped, and count drops to
            // zero.
            EXPECT_FALSE(fs::exists(path));
            // Fetched again, it is kept again.
            AnnouncementCache fresh(folder, AnnouncementCache::default_limit_bytes);
            // A third cache on the same folder shows that the removal left nothing behind that
            // blocks a new put of the same key.
            ASSERT_TRUE(fresh.put(text, 0, audio_of(3000, 9)));
            EXPECT_EQ(fresh.get(text, 0), audio_of(3000, 9));
        }
    }
}

TEST(AnnouncementCache, AWriteThatNeverReachedItsRenameIsIgnored) {
    test::TempDir dir;
    const std::string folder = dir.file("cache");
    // The folder is created first because the leftovers are written into it before any cache
    // opens.
    fs::create_directories(folder);
    // A complete entry under its temporary name, and one cut short: neither is an entry.
    const Bytes whole = cache_entry_file("甲", 0, audio_of(2000, 1));
    const std::string name = AnnouncementCache::entry_name("甲", 0);
    // Temporary names are the entry name plus ".tmp-" and a suffix of varying length, so the
    // cleanup cannot depend on that length.
    dir.write("cache/" + name + ".tmp-Ab3dEf9H", std::string(whole.begin(), whole.end()));
    dir.write("cache/" + name + ".tmp-x", std::string(whole.begin(), whole.begin() + 100));
    // A file of someone else's is left alone.
    dir.write("cache/notes.txt", "mine");
    // On opening, the cache counts neither leftover and deletes both, while notes.txt, which
    // matches no cache name, stays.
    AnnouncementCache cache(folder, AnnouncementCache::default_limit_bytes);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_FALSE(cache.get("甲", 0));
    EXPECT_EQ(test::names_in_folder(folder), std::set<std::string>{"notes.txt"});
}

} // namespace
} // namespace qinghe
