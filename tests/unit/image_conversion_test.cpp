/*
 * Tests convert_image, which decodes source bytes and writes their first frame or page in one of
 * five formats into destination. When the path is not blank, the same bytes are also written to
 * that file. white_background lays transparent parts onto white. Results are decoded again with
 * Magick++ and checked by leading bytes, size and pixel colours within a tolerance. Failed
 * conversions must leave destination exactly as it was. A last group tests to_wide_bytes, which
 * turns GBK text into UTF-16 little-endian bytes with or without a two-byte terminator.
 */
#include "shell/image_conversion.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "util/codec.h"

#include <Magick++.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qinghe {
namespace {

// Reads a sample picture from the images/ folder of the test data.
Bytes image_file(const std::string& name) {
    return to_bytes(test::read_data("images/" + name));
}

// Builds bytes from small integers, each cast to one byte.
Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

Bytes file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted, so the result can be compared with a fixed vector.
std::vector<std::string> folder_entries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The tests look at what came out with the image library itself, as any reader would.
Magick::Image decoded(const Bytes& bytes) {
    // call_once starts the library a single time, however many callers reach this first.
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
    Magick::Image image;
    image.read(Magick::Blob(bytes.data(), bytes.size()));
    return image;
}

// One pixel in 8-bit channels, plus whether it is fully transparent.
struct Pixel {
    int red;
    int green;
    int blue;
    bool transparent;
};

Pixel pixel_at(const Magick::Image& image, int x, int y) {
    // Reads a 1 x 1 region, which is the single pixel at (x, y).
    const MagickLib::PixelPacket* p = image.getConstPixels(x, y, 1, 1);
    // Scales a channel from 0..MaxRGB to 0..255; with 16-bit samples MaxRGB is 65535, and 32768
    // becomes 32768 * 255 / 65535 = 127.
    auto eight_bit = [](unsigned value) { return static_cast<int>(value * 255 / MaxRGB); };
    return {eight_bit(p->red), eight_bit(p->green), eight_bit(p->blue),
            image.matte() && p->opacity == MaxRGB};
}

// Prints a Pixel in the failure messages of near.
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.red << ", " << p.green << ", " << p.blue
               << (p.transparent ? ", transparent)" : ")");
}

// Within `tolerance` of a colour in each channel (JPEG's loss and GIF's palette move colours a
// little).
::testing::AssertionResult near(const Pixel& actual, int red, int green, int blue, int tolerance) {
    // A fully transparent pixel is never near a colour, even when its hidden channels match.
    if (std::abs(actual.red - red) <= tolerance && std::abs(actual.green - green) <= tolerance &&
        std::abs(actual.blue - blue) <= tolerance && !actual.transparent) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of ("
                                         << red << ", " << green << ", " << blue << ")";
}

// One output format: its constant for convert_image, the name the decoder reports, and the bytes
// the file must begin with.
struct TargetCase {
    int format;
    const char* magick;
    std::vector<std::uint8_t> magic;
};

// The order matters: targets()[1] is used below as the JPEG entry.
const std::vector<TargetCase>& targets() {
    static const std::vector<TargetCase> cases = {
        {image_format_bmp, "BMP", {'B', 'M'}},
        {image_format_jpeg, "JPEG", {0xFF, 0xD8, 0xFF}},
        {image_format_gif, "GIF", {'G', 'I', 'F', '8'}},
        {image_format_tiff, "TIFF", {}}, // "II*\0" or "MM\0*", checked below
        {image_format_png, "PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
    };
    return cases;
}

// TIFF may start in either byte order, so it has its own check; only the first four bytes of each
// literal are compared, not its terminator.
bool has_magic(const Bytes& bytes, const TargetCase& target) {
    if (target.format == image_format_tiff) {
        return bytes.size() >= 4 && (std::equal(bytes.begin(), bytes.begin() + 4, "II*\0") ||
                                     std::equal(bytes.begin(), bytes.begin() + 4, "MM\0*"));
    }
    return bytes.size() >= target.magic.size() &&
           std::equal(target.magic.begin(), target.magic.end(), bytes.begin());
}

// Each of five sources goes to each of five targets, which makes 25 conversions.
TEST(ConvertImage, EachFormatBecomesEachFormat) {
    // sample.*: 7 x 5, three red columns and then four blue ones.
    for (const char* source_name :
         {"sample.bmp", "sample.jpg", "sample.gif", "sample.tif", "sample.png"}) {
        const Bytes source = image_file(source_name);
        ASSERT_FALSE(source.empty()) << source_name;
        for (const TargetCase& target : targets()) {
            SCOPED_TRACE(std::string(source_name) + " to " + target.magick);
            Bytes destination;
            ASSERT_TRUE(convert_image(source, target.format, "", destination, false));
            EXPECT_TRUE(has_magic(destination, target));
            const Magick::Image image = decoded(destination);
            EXPECT_EQ(image.magick(), target.magick);
            EXPECT_EQ(image.columns(), 7u);
            EXPECT_EQ(image.rows(), 5u);
            // (0, 2) lies in the red columns and (6, 2) in the blue ones; 60 leaves room for
            // JPEG's loss and GIF's palette.
            EXPECT_TRUE(near(pixel_at(image, 0, 2), 255, 0, 0, 60));
            EXPECT_TRUE(near(pixel_at(image, 6, 2), 0, 0, 255, 60));
        }
    }
}

TEST(ConvertImage, PngAndTiffComeOutWithEightBitSamples) {
    // Flattening goes through an image of the library's own 16-bit samples.
    for (bool white_background : {false, true}) {
        for (int format : {image_format_png, image_format_tiff}) {
            Bytes destination;
            ASSERT_TRUE(convert_image(image_file("transparent.png"), format, "", destination,
                                      white_background));
            // Both settings of white_background must come out at 8 bits, not at the library's 16.
            EXPECT_EQ(decoded(destination).depth(), 8u) << format << " " << white_background;
        }
    }
}

TEST(ConvertImage, WhiteBackgroundLaysTransparentPartsOntoWhite) {
    // transparent.png: 6 x 4, three opaque red columns, then three transparent ones whose
    // hidden colour is green.
    const Bytes source = image_file("transparent.png");
    for (int format : {image_format_bmp, image_format_jpeg, image_format_gif, image_format_tiff,
                       image_format_png}) {
        SCOPED_TRACE(format);
        Bytes destination;
        ASSERT_TRUE(convert_image(source, format, "", destination, true));
        const Magick::Image image = decoded(destination);
        // No alpha channel is left after laying the image onto white.
        EXPECT_FALSE(image.matte());
        // Every format but JPEG must give exact colours; (5, 1) is a transparent pixel and (0, 1)
        // a red one.
        const int tolerance = format == image_format_jpeg ? 12 : 0;
        EXPECT_TRUE(near(pixel_at(image, 5, 1), 255, 255, 255, tolerance));
        EXPECT_TRUE(near(pixel_at(image, 0, 1), 255, 0, 0, format == image_format_jpeg ? 60 : 0));
    }
}

TEST(ConvertImage, WithoutWhiteBackgroundTransparencyStaysWhereTheFormatHoldsIt) {
    const Bytes source = image_file("transparent.png");
    // JPEG holds no transparency: the transparent pixels show the colour hidden under them.
    Bytes jpeg;
    ASSERT_TRUE(convert_image(source, image_format_jpeg, "", jpeg, false));
    // Green, the hidden colour, shows through, within JPEG's loss.
    EXPECT_TRUE(near(pixel_at(decoded(jpeg), 5, 1), 0, 255, 0, 40));
    // The other four keep it (BMP as a 32-bit image with alpha).
    for (int format : {image_format_bmp, image_format_gif, image_format_tiff, image_format_png}) {
        Bytes destination;
        ASSERT_TRUE(convert_image(source, format, "", destination, false));
        const Magick::Image image = decoded(destination);
        EXPECT_TRUE(pixel_at(image, 5, 1).transparent) << format;
        EXPECT_TRUE(near(pixel_at(image, 0, 1), 255, 0, 0, 0)) << format;
    }
}

TEST(ConvertImage, OnlyTheFirstFrameOrPageIsConverted) {
    // Both files: a 4 x 4 red frame, then a 6 x 2 blue one. The GIF's first frame lies at (2, 1)
    // on an 8 x 8 canvas; the result is the frame alone.
    for (const char* name : {"two-frames.gif", "two-pages.tif"}) {
        for (int format : {image_format_png, image_format_gif, image_format_tiff}) {
            SCOPED_TRACE(std::string(name) + " to " + std::to_string(format));
            Bytes destination;
            ASSERT_TRUE(convert_image(image_file(name), format, "", destination, false));
            std::list<Magick::Image> frames;
            // readImages reads every frame in the result, so a count of one shows the later frames
            // were dropped.
            Magick::readImages(&frames, Magick::Blob(destination.data(), destination.size()));
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames.front().columns(), 4u);
            EXPECT_EQ(frames.front().rows(), 4u);
            EXPECT_TRUE(near(pixel_at(frames.front(), 3, 3), 255, 0, 0, 0));
            // A zero offset shows that the GIF frame was taken out of its canvas and not left at
            // (2, 1).
            const Magick::Geometry page = frames.front().page();
            EXPECT_EQ(page.xOff(), 0u);
            EXPECT_EQ(page.yOff(), 0u);
        }
    }
}

// Keeps the first keep bytes; keep must not exceed the size.
Bytes cut(const Bytes& bytes, std::size_t keep) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

// Grows the bytes to size with trailing zeros.
Bytes padded_to(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// Covers unknown format numbers, bytes that are no picture, cut-off files, bombs, images over the
// side or pixel limits, and a source one byte over max_image_source_bytes. Each case runs with
// both white_background values, and destination must still hold 1, 2, 3 afterwards.
TEST(ConvertImage, FailuresLeaveTheDestinationAlone) {
    const Bytes png = image_file("sample.png");
    const Bytes jpeg = image_file("sample.jpg");
    struct Case {
        const char* name;
        Bytes source;
        int format;
    };
    const std::vector<Case> cases = {
        {"two bytes", bytes_of({0xFF, 0xD8}), image_format_jpeg},
        {"empty", {}, image_format_jpeg},
        {"format 0", png, 0},
        {"format 6", png, 6},
        {"format -1", png, -1},
        {"garbage", to_bytes("this is no picture at all"), image_format_jpeg},
        {"three bytes of a BMP", to_bytes("BM!"), image_format_jpeg},
        {"PNG signature, then garbage", padded_to(cut(png, 8), 64), image_format_jpeg},
        {"PostScript", to_bytes("%!PS-Adobe-3.0\n0 0 moveto showpage\n"), image_format_png},
        {"truncated JPEG", cut(jpeg, jpeg.size() / 2), image_format_png},
        {"JPEG without its end", cut(jpeg, jpeg.size() - 2), image_format_png},
        {"truncated PNG", cut(png, png.size() / 2), image_format_jpeg},
        {"truncated GIF", cut(image_file("sample.gif"), 30), image_format_jpeg},
        {"truncated BMP", cut(image_file("sample.bmp"), 100), image_format_jpeg},
        {"truncated TIFF", cut(image_file("sample.tif"), 100), image_format_jpeg},
        {"PNG bomb", image_file("bomb.png"), image_format_jpeg},
        {"JPEG bomb", image_file("bomb.jpg"), image_format_png},
        {"GIF bomb", image_file("bomb.gif"), image_format_png},
        {"BMP bomb", image_file("bomb.bmp"), image_format_png},
        {"TIFF bomb", image_file("bomb.tif"), image_format_png},
        {"wider than the limit", image_file("wide.png"), image_format_jpeg},
        {"taller than the limit", image_file("tall.png"), image_format_jpeg},
        {"more pixels than the limit", image_file("many-pixels.png"), image_format_jpeg},
        {"a PNG over the size limit", padded_to(png, max_image_source_bytes + 1),
         image_format_jpeg},
    };
    for (const Case& c : cases) {
        const Bytes old = bytes_of({1, 2, 3});
        Bytes destination = old;
        EXPECT_FALSE(convert_image(c.source, c.format, "", destination, false)) << c.name;
        EXPECT_EQ(destination, old) << c.name;
        EXPECT_FALSE(convert_image(c.source, c.format, "", destination, true)) << c.name;
        EXPECT_EQ(destination, old) << c.name;
    }
}

// Padded to exactly max_image_source_bytes, so the limit lets through a source of that size and
// refuses one byte more.
TEST(ConvertImage, ASourceJustWithinTheSizeLimitConverts) {
    // What follows a PNG's end is ignored by readers; the limit counts the bytes received.
    Bytes destination;
    EXPECT_TRUE(convert_image(padded_to(image_file("sample.png"), max_image_source_bytes),
                              image_format_jpeg, "", destination, false));
}

// An image exactly max_image_side wide is still taken.
TEST(ConvertImage, TheWidestImageTakenConverts) {
    Bytes destination;
    ASSERT_TRUE(convert_image(image_file("widest.png"), image_format_png, "", destination, false));
    EXPECT_EQ(decoded(destination).columns(), max_image_side);
}

// One vector as both source and destination: on success it holds the JPEG, and on failure it keeps
// its old bytes.
TEST(ConvertImage, SourceAndDestinationMayBeTheSameBytes) {
    Bytes avatar = image_file("sample.png");
    ASSERT_TRUE(convert_image(avatar, image_format_jpeg, "", avatar, false));
    EXPECT_TRUE(has_magic(avatar, targets()[1]));
    EXPECT_EQ(decoded(avatar).columns(), 7u);

    Bytes garbage = to_bytes("GIF89a but nothing after it");
    const Bytes old = garbage;
    EXPECT_FALSE(convert_image(garbage, image_format_jpeg, "", garbage, false));
    EXPECT_EQ(garbage, old);
}

TEST(ConvertImage, APathOfOnlySpacesWritesNoFile) {
    test::TempDir dir;
    const auto before = std::filesystem::current_path();
    // Works in the temporary folder, so a file made from a blank name would show up there.
    std::filesystem::current_path(dir.path());
    Bytes destination;
    // Three ASCII spaces, and two ASCII spaces around a full-width one.
    const bool ascii =
        convert_image(image_file("sample.png"), image_format_jpeg, "   ", destination, false);
    const bool full_width = convert_image(image_file("sample.png"), image_format_jpeg,
                                          "  \xA1\xA1  ", destination, false);
    const std::vector<std::string> entries = folder_entries(dir.path());
    // The old folder is restored before any check, so it comes back even when a check fails.
    std::filesystem::current_path(before);
    EXPECT_TRUE(ascii);
    EXPECT_TRUE(full_width);
    EXPECT_TRUE(has_magic(destination, targets()[1]));
    // The message after << is built only if the check fails, so front() is read only when entries
    // is not empty.
    EXPECT_TRUE(entries.empty()) << entries.front();
}

// Blanks around the path are dropped, and the third case expects the name on disk to be the UTF-8
// form of the name.
TEST(ConvertImage, APathGetsTheSameBytesAsTheDestination) {
    test::TempDir dir;
    struct Case {
        Text path;
        std::string written; // the name on disk
    };
    const std::vector<Case> cases = {
        {dir.file("avatar.jpg"), "avatar.jpg"},
        {"  " + dir.file("spaced.jpg") + " ", "spaced.jpg"},
        {dir.path() + "/头像.jpg", std::string(utf8_bytes(u8"头像.jpg"))},
    };
    for (const Case& c : cases) {
        Bytes destination;
        ASSERT_TRUE(
            convert_image(image_file("sample.png"), image_format_jpeg, c.path, destination, false))
            << c.written;
        EXPECT_TRUE(has_magic(destination, targets()[1]));
        EXPECT_EQ(file_contents(dir.file(c.written)), destination) << c.written;
    }
    // One file per case and nothing else, so no temporary files are left.
    EXPECT_EQ(folder_entries(dir.path()).size(), cases.size());
}

// The old file of 5000 bytes is longer than the result, so it must be replaced whole, with none of
// its bytes left and no extra file beside it.
TEST(ConvertImage, AnExistingFileIsReplacedWhole) {
    test::TempDir dir;
    const std::string path = dir.write("avatar.png", std::string(5000, 'x'));
    Bytes destination;
    ASSERT_TRUE(
        convert_image(image_file("sample.jpg"), image_format_png, path, destination, false));
    EXPECT_EQ(file_contents(path), destination);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"avatar.png"});
}

// When the file cannot be written, the whole conversion fails, destination is kept, and nothing is
// made in or beside the folder.
TEST(ConvertImage, AFileThatCannotBeWrittenFailsTheConversion) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    // A folder that does not exist, and a path that is a folder.
    for (const std::string& path : {dir.file("missing/avatar.jpg"), dir.file("folder")}) {
        const Bytes old = bytes_of({1, 2, 3});
        Bytes destination = old;
        EXPECT_FALSE(
            convert_image(image_file("sample.png"), image_format_jpeg, path, destination, false))
            << path;
        EXPECT_EQ(destination, old) << path;
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder"))) << path;
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"folder"}) << path;
    }
}

// Four threads convert the same source, five times each, into results of their own.
TEST(ConvertImage, ConvertsOnSeveralThreadsAtOnce) {
    const Bytes source = image_file("transparent.png");
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (Bytes& result : results) {
        threads.emplace_back([&source, &result] {
            for (int i = 0; i < 5; ++i) {
                convert_image(source, image_format_jpeg, "", result, true);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Bytes& result : results) {
        ASSERT_FALSE(result.empty());
        // Each result must have its transparent corner laid onto white.
        EXPECT_TRUE(near(pixel_at(decoded(result), 5, 1), 255, 255, 255, 12));
    }
}

// The second argument true leaves out the two zero bytes that false adds at the end.
TEST(ToWideBytes, GbkTextBecomesUtf16LittleEndian) {
    struct Case {
        Text text;
        Bytes wide; // without the terminator
    };
    // Each character comes out low byte first, e.g. 收 is U+6536, written 0x36 0x65.
    const std::vector<Case> cases = {
        {"abc", bytes_of({'a', 0, 'b', 0, 'c', 0})},
        {"收款", bytes_of({0x36, 0x65, 0x3E, 0x6B})},
        {"元1", bytes_of({0x43, 0x51, '1', 0})},
        // The euro sign at 0x80, and a lead byte with nothing after it.
        {"\x80", bytes_of({0xAC, 0x20})},
        {"a\xD4", bytes_of({'a', 0, '?', 0})},
        // The text ends at its first zero byte.
        {std::string("a\0b", 3), bytes_of({'a', 0})},
    };
    for (const Case& c : cases) {
        Bytes terminated = c.wide;
        terminated.push_back(0);
        terminated.push_back(0);
        EXPECT_EQ(to_wide_bytes(c.text, false), terminated) << c.text;
        EXPECT_EQ(to_wide_bytes(c.text, true), c.wide) << c.text;
    }
}

// Text that is empty, or that starts with a zero byte, gives no bytes at all, not even a
// terminator.
TEST(ToWideBytes, EmptyTextGivesNoBytes) {
    EXPECT_TRUE(to_wide_bytes("", false).empty());
    EXPECT_TRUE(to_wide_bytes("", true).empty());
    EXPECT_TRUE(to_wide_bytes(std::string("\0x", 2), false).empty());
}

} // namespace
} // namespace qinghe
