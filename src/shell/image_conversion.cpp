#include "shell/image_conversion.h"

#include "util/codec.h"
#include "util/file_ops.h"
#include "util/random.h"
#include "util/utf8.h"

#include <Magick++.h>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qinghe {
namespace {

// GraphicsMagick is set up once per process, whichever thread converts first. The limits are
// the library's own checks, made before it allocates the pixels of an image: a file of a few
// hundred bytes that claims 100000 x 100000 pixels is refused at its header.
void initialise_graphics_magick() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        MagickLib::SetMagickResourceLimit(MagickLib::WidthResource, max_image_side);
        MagickLib::SetMagickResourceLimit(MagickLib::HeightResource, max_image_side);
        MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, max_image_pixels);
    });
}

bool starts_with_bytes(const Bytes& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The decoder for a source, chosen by its first bytes. Only these five are read: the source
// comes from the network, and the library would otherwise hand some formats (PostScript, SVG)
// to outside programs or parsers that have no business seeing an avatar.
std::optional<std::string> source_format(const Bytes& source) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(source, "\x89PNG\r\n\x1A\n"sv)) {
        return "PNG";
    }
    if (starts_with_bytes(source, "\xFF\xD8\xFF"sv)) {
        return "JPEG";
    }
    if (starts_with_bytes(source, "GIF87a"sv) || starts_with_bytes(source, "GIF89a"sv)) {
        return "GIF";
    }
    if (starts_with_bytes(source, "BM"sv)) {
        return "BMP";
    }
    if (starts_with_bytes(source, "II*\0"sv) || starts_with_bytes(source, "MM\0*"sv)) {
        return "TIFF";
    }
    return std::nullopt;
}

std::optional<std::string> target_format(int format) {
    switch (format) {
    case image_format_bmp:
        return "BMP";
    case image_format_jpeg:
        return "JPEG";
    case image_format_gif:
        return "GIF";
    case image_format_tiff:
        return "TIFF";
    case image_format_png:
        return "PNG";
    default:
        return std::nullopt;
    }
}

// The first frame of the source, or nothing when it does not decode cleanly. A warning about
// corrupt data (a JPEG cut short decodes to a grey lower part) fails like an error; other
// warnings (a colour profile libpng dislikes) leave a whole image and are passed over.
std::optional<Magick::Image> decode(const Bytes& source, const std::string& format) {
    Magick::Image image;
    image.subImage(0);
    image.subRange(1);
    image.magick(format);
    try {
        image.read(Magick::Blob(source.data(), source.size()));
    } catch (const Magick::WarningCorruptImage&) {
        return std::nullopt;
    } catch (const Magick::Warning&) {
        // The image was read; the checks below decide.
    }
    if (image.columns() == 0 || image.rows() == 0 || image.columns() > max_image_side ||
        image.rows() > max_image_side ||
        static_cast<std::size_t>(image.columns()) * image.rows() > max_image_pixels) {
        return std::nullopt;
    }
    return image;
}

// Lays the image onto an opaque white one of the same size.
void flatten_onto_white(Magick::Image& image) {
    if (image.matte()) {
        Magick::Image white(Magick::Geometry(image.columns(), image.rows()),
                            Magick::ColorRGB(1.0, 1.0, 1.0));
        white.composite(image, 0, 0, Magick::OverCompositeOp);
        image = white;
    }
    image.matte(false);
}

Bytes encode(Magick::Image& image, const std::string& format) {
    // A frame of an animation keeps its place on the animation's canvas; the result is the
    // frame alone.
    image.page(Magick::Geometry(0, 0, 0, 0));
    // The source's compression (JPEG inside a TIFF, RLE in a BMP) is no choice for the target.
    image.compressType(format == "TIFF" ? Magick::LZWCompression : Magick::UndefinedCompression);
    // The library holds 16-bit samples and would write a 16-bit PNG or TIFF.
    image.depth(8);
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    const auto* data = static_cast<const std::uint8_t*>(blob.data());
    if (data == nullptr) {
        return {};
    }
    return Bytes(data, data + blob.length());
}

// Writes the bytes to a fresh file beside `path` (UTF-8) and moves it over `path`, so that the
// file is either the whole new image or what it was before; false when any step fails.
bool write_whole_file(const std::string& path, const Bytes& bytes) {
    const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return write_file_durably(path, path + ".part-" + random_alnum(8), contents);
}

void append_utf16(Bytes& out, char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

} // namespace

bool convert_image(const Bytes& source, int format, const Text& file_path, Bytes& destination,
                   bool white_background) {
    if (source.size() < 3 || source.size() > max_image_source_bytes) {
        return false;
    }
    const std::optional<std::string> target = target_format(format);
    const std::optional<std::string> decoder = source_format(source);
    if (!target || !decoder) {
        return false;
    }
    Bytes encoded;
    try {
        initialise_graphics_magick();
        std::optional<Magick::Image> image = decode(source, *decoder);
        if (!image) {
            return false;
        }
        if (white_background) {
            flatten_onto_white(*image);
        }
        encoded = encode(*image, *target);
    } catch (...) {
        // The library's errors (undecodable data, a size over the limits, an encoder that
        // failed) and running out of memory all end here.
        return false;
    }
    if (encoded.empty()) {
        return false;
    }
    // File names on this system are UTF-8.
    const Text path = trim_spaces(file_path);
    if (!path.empty() && !write_whole_file(gbk_to_utf8(path), encoded)) {
        return false;
    }
    destination = std::move(encoded);
    return true;
}

Bytes to_wide_bytes(const Text& text, bool drop_terminator) {
    // The text ends at its first zero byte, as a C string does.
    const std::string utf8 = gbk_to_utf8(std::string_view(text.c_str()));
    Bytes out;
    if (utf8.empty()) {
        return out;
    }
    out.reserve(utf8.size() * 2 + 2);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t code_point = 0;
        std::size_t length = utf8_char_length(utf8, pos, &code_point);
        if (length == 0) {
            code_point = U'?';
            length = 1;
        }
        if (code_point >= 0x10000) {
            const char32_t offset = code_point - 0x10000;
            append_utf16(out, 0xD800 + (offset >> 10));
            append_utf16(out, 0xDC00 + (offset & 0x3FF));
        } else {
            append_utf16(out, code_point);
        }
        pos += length;
    }
    if (!drop_terminator) {
        append_utf16(out, 0);
    }
    return out;
}

} // namespace qinghe
