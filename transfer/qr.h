#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// QR codes: texts out of pixels (an image file, the clipboard, a screen grab) and a module
// matrix out of a text (showing one account as a code).
namespace kestrim::transfer {

enum class PixelFormat {
    Gray8,  // one byte of luminance
    Rgb24,  // R, G, B
    Bgra32, // B, G, R, A in memory (a little-endian 0xAARRGGBB word, as QImage's ARGB32)
    Rgba32, // R, G, B, A in memory
};

// A view of pixels owned by the caller. rowStride 0 means tightly packed rows.
struct PixelView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::Gray8;
    int rowStride = 0;
};

// Larger pictures are refused (an 8K screen is about 33 million pixels).
inline constexpr std::int64_t kMaxQrPixels = 64LL * 1024 * 1024;

// The texts of every QR code found in the picture, in no particular order, each once.
// Dark-on-light and light-on-dark codes, any rotation. Empty when there is none or the view
// is not usable.
std::vector<std::string> decodeQrCodes(const PixelView& pixels);

// The modules of a QR code, row by row, true for dark; no quiet zone.
struct QrMatrix {
    int size = 0;
    std::vector<bool> modules;
    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y) * size + x]; }
};

// The text as a byte-mode QR code at error-correction level M, the smallest version that holds
// it. nullopt for an empty text or one too long for any version.
std::optional<QrMatrix> encodeQr(std::string_view text);

} // namespace kestrim::transfer
