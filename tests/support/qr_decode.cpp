/*
 * Decodes QR codes for tests: a PNG is read into an 8-bit grey buffer with libpng's simplified API
 * and passed to ZXing restricted to QR codes, with an empty text standing for no readable code.
 */
#include "support/qr_decode.h"

#include <ZXing/ReadBarcode.h>
#include <png.h>

namespace qinghe::test {

std::string decode_qr_pixels(const std::vector<std::uint8_t>& pixels, int width, int height) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto result = ZXing::ReadBarcode(
        ZXing::ImageView(pixels.data(), width, height, ZXing::ImageFormat::Lum), hints);
    return result.isValid() ? result.text() : "";
}

std::string decode_qr_png(const std::string& png_bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()) == 0) {
        return {};
    }
    // Asking for PNG_FORMAT_GRAY makes libpng convert any colour type to one byte a pixel, the
    // layout the Lum view expects.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        return {};
    }
    return decode_qr_pixels(pixels, static_cast<int>(image.width), static_cast<int>(image.height));
}

} // namespace qinghe::test
