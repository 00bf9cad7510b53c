/*
 * Renders image files into strings using three C libraries. qr_png gets a module matrix from
 * libqrencode and paints each dark module as an 8×8 black block inside a white quiet zone. It then
 * hands the grey buffer to encode_grey_png, which streams it through libpng into a std::string.
 * sample_jpeg fills RGB rows from a seed-dependent gradient and compresses them with libjpeg into
 * a malloc'd buffer, which it copies out and frees. QR encoding failure or libpng failure gives an
 * empty string.
 */
#include "qr_image.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <memory>
#include <png.h>
#include <qrencode.h>
#include <vector>

namespace qinghe::sim {

namespace {

// libpng write callback: the io pointer is the std::string registered with png_set_write_fn, so
// every chunk libpng emits is appended to it in order.
void append_png_data(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// The output is already in memory, so there is nothing to flush.
void flush_png_data(png_structp) {}

std::string encode_grey_png(const std::vector<unsigned char>& pixels, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return {};
    }
    png_infop info = png_create_info_struct(png);
    std::string out;
    // libpng reports errors by longjmp back to this setjmp; both structs are then destroyed and
    // the partly written output is dropped in favour of an empty string.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_png_data, flush_png_data);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // The image is 8-bit grey with one byte per pixel, so row y starts y*width bytes into the
        // buffer.
        png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * width);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

std::string qr_png(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
    if (!code) {
        return {};
    }
    constexpr int scale = 8;
    constexpr int margin = 4;
    const int modules = code->width;
    // For example, a 21-module code gives (21 + 2*4) * 8 = 232 pixels per side.
    const int size = (modules + 2 * margin) * scale;
    // Every pixel starts white (255); only dark modules are overwritten with 0.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size, 255);
    for (int my = 0; my < modules; ++my) {
        for (int mx = 0; mx < modules; ++mx) {
            // Only bit 0 of a libqrencode module byte says dark or light; the other bits are
            // ignored here.
            if ((code->data[my * modules + mx] & 1) == 0) {
                continue;
            }
            for (int dy = 0; dy < scale; ++dy) {
                const int y = (my + margin) * scale + dy;
                for (int dx = 0; dx < scale; ++dx) {
                    pixels[static_cast<std::size_t>(y) * size + (mx + margin) * scale + dx] = 0;
                }
            }
        }
    }
    return encode_grey_png(pixels, size, size);
}

std::string sample_jpeg(int width, int height, unsigned seed) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        for (int x = 0; x < width; ++x) {
            // Red rises across the row, green rises down the image, and blue is fixed per seed;
            // &255 wraps the seed offsets. For example, width 64, x 32 and seed 1 give red
            // 32*255/64 + 37 = 164.
            row[x * 3] = static_cast<unsigned char>((x * 255 / width + seed * 37) & 255);
            row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / height + seed * 91) & 255);
            row[x * 3 + 2] = static_cast<unsigned char>((seed * 53 + 128) & 255);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // jpeg_mem_dest allocated the buffer with malloc and set size once compression finished, so
    // the bytes are copied out before the buffer is released with free.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

} // namespace qinghe::sim
