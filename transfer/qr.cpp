/*
 * Finds the texts of QR codes in raw pixels with ZXing and turns a text into a module matrix with
 * libqrencode. Decoding makes two or three passes over one picture: the caller's pixels as given,
 * a grey copy with its contrast stretched if the picture is faint, and the negative of that grey
 * copy. The passes share one result list, so a code seen by several of them is reported once. The
 * grey copy and the encoder's module data are overwritten before they are freed.
 */
#include "transfer/qr.h"

// Has to come before the ZXing header: it makes Result::text() return a UTF-8 std::string, the
// type collect() stores.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <algorithm>
#include <array>
#include <openssl/crypto.h>
#include <qrencode.h>

namespace kestrim::transfer {

namespace {

int bytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::Gray8:
        return 1;
    case PixelFormat::Rgb24:
        return 3;
    case PixelFormat::Bgra32:
    case PixelFormat::Rgba32:
        break;
    }
    return 4;
}

// The X in BGRX and RGBX is the fourth byte, which the reader skips, so alpha has no influence on
// the result.
ZXing::ImageFormat zxingFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::Gray8:
        return ZXing::ImageFormat::Lum;
    case PixelFormat::Rgb24:
        return ZXing::ImageFormat::RGB;
    case PixelFormat::Bgra32:
        return ZXing::ImageFormat::BGRX;
    case PixelFormat::Rgba32:
        break;
    }
    return ZXing::ImageFormat::RGBX;
}

void collect(const ZXing::ImageView& view, std::vector<std::string>& texts) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setMaxNumberOfSymbols(0xFF);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        std::string text = result.text();
        if (std::find(texts.begin(), texts.end(), text) == texts.end())
            texts.push_back(std::move(text));
    }
}

} // namespace

std::vector<std::string> decodeQrCodes(const PixelView& pixels) {
    std::vector<std::string> texts;
    const int bpp = bytesPerPixel(pixels.format);
    // Widened to 64 bits before multiplying, so large dimensions cannot overflow. The limit also
    // keeps width * bpp below within int: at most 67,108,864 * 4 = 268,435,456.
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 ||
        std::int64_t(pixels.width) * pixels.height > kMaxQrPixels)
        return texts;
    const int stride = pixels.rowStride ? pixels.rowStride : pixels.width * bpp;
    // A stride shorter than a row would make rows overlap; this also turns away negative strides.
    if (stride < pixels.width * bpp)
        return texts;
    collect(ZXing::ImageView(pixels.data, pixels.width, pixels.height, zxingFormat(pixels.format),
                             stride, bpp),
            texts);

    // The reader of this zxing version looks for dark codes on a light ground only, and its
    // local thresholds take a uniform block for light ground, which loses the dark modules of a
    // faint code. So the luminance is also read as a negative (light-on-dark codes: dark themes,
    // inverted prints) and, when the whole picture spans only part of the grey range, stretched
    // to the full range first.
    const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height;
    std::vector<std::uint8_t> luminance(count);
    std::array<std::size_t, 256> histogram{};
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* row = pixels.data + std::size_t(y) * stride;
        for (int x = 0; x < pixels.width; ++x) {
            const std::uint8_t* p = row + std::size_t(x) * bpp;
            std::uint8_t lum = 0;
            switch (pixels.format) {
            case PixelFormat::Gray8:
                lum = p[0];
                break;
            case PixelFormat::Rgb24:
            case PixelFormat::Rgba32:
                lum = ZXing::RGBToLum(p[0], p[1], p[2]);
                break;
            case PixelFormat::Bgra32:
                lum = ZXing::RGBToLum(p[2], p[1], p[0]);
                break;
            }
            luminance[std::size_t(y) * pixels.width + x] = lum;
            ++histogram[lum];
        }
    }
    // The grey levels below which and above which 1% of the pixels lie.
    const std::size_t tail = count / 100;
    int low = 0;
    int high = 255;
    // Adds up levels from black until more than `tail` pixels are seen. With 1,000,000 pixels,
    // tail is 10,000 and low becomes the first level whose running count passes that, so a few
    // stray dark pixels do not hide a faint picture. The next loop does the same from white.
    for (std::size_t seen = histogram[0]; low < 255 && seen <= tail; seen += histogram[++low]) {
    }
    for (std::size_t seen = histogram[255]; high > 0 && seen <= tail; seen += histogram[--high]) {
    }
    // high > low keeps a single-coloured picture from dividing by zero. With low 100 and high 150,
    // level 125 becomes 25 * 255 / 50 = 127, and level 90 gives -51, clamped to 0.
    if (high > low && high - low < 160) {
        for (auto& lum : luminance)
            lum = static_cast<std::uint8_t>(std::clamp((lum - low) * 255 / (high - low), 0, 255));
        collect(ZXing::ImageView(luminance.data(), pixels.width, pixels.height,
                                 ZXing::ImageFormat::Lum),
                texts);
    }
    // Inverts the stretched values if the step above ran, so faint light-on-dark codes gain
    // contrast too.
    for (auto& lum : luminance)
        lum = static_cast<std::uint8_t>(255 - lum);
    collect(
        ZXing::ImageView(luminance.data(), pixels.width, pixels.height, ZXing::ImageFormat::Lum),
        texts);
    OPENSSL_cleanse(luminance.data(), luminance.size());
    return texts;
}

std::optional<QrMatrix> encodeQr(std::string_view text) {
    // The cap keeps the cast to int in range; a shorter text that still fits no version makes the
    // library return null below.
    if (text.empty() || text.size() > 4096)
        return std::nullopt;
    QRcode* code =
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
    if (!code)
        return std::nullopt;
    QrMatrix matrix;
    matrix.size = code->width;
    const std::size_t count = std::size_t(code->width) * code->width;
    matrix.modules.resize(count);
    // Only the lowest bit of a module byte means dark; the library uses the other bits for the
    // kind of module.
    for (std::size_t i = 0; i < count; ++i)
        matrix.modules[i] = (code->data[i] & 1) != 0;
    // The module data spells the secret.
    OPENSSL_cleanse(code->data, count);
    QRcode_free(code);
    return matrix;
}

} // namespace kestrim::transfer
