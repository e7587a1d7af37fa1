#pragma once
// The chart saved as a picture: a 16-colour Windows bitmap, the format the
// terminal has always written, so the files open in every viewer and stay small.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hx {

constexpr int kMinExportSize = 50;
constexpr int kMaxExportSize = 2048;

// Black, white, blue, green, cyan, red, magenta, yellow, navy, dark green,
// teal, maroon, purple, olive, grey 128, silver 192 as 0x00RRGGBB.
const std::array<uint32_t, 16>& SixteenColourPalette();

// The palette entry nearest to a colour (alpha ignored) by squared RGB
// distance; a tie goes to the lower index.
int NearestPaletteIndex(uint32_t argb);

// A whole BMP file (4 bits per pixel, bottom-up rows) of `height` rows of
// `width` 0xAARRGGBB pixels, row r starting at argbPixels + r * strideInPixels,
// top row first. Empty for no pixels, a non-positive size or a short stride.
std::vector<uint8_t> EncodeBmp16(const uint32_t* argbPixels, int width, int height, int strideInPixels);

// Encodes and writes through a temporary file renamed into place, so the
// user's name never holds a half-written picture. On failure returns false
// and, when `error` is given, a text saying why.
bool WriteBmp16(const std::string& path, const uint32_t* argbPixels, int width, int height, int strideInPixels,
                std::string* error = nullptr);

// Width and height of a saved picture: 50..2048 pixels each.
bool ValidExportSize(int w, int h);

}  // namespace hx
