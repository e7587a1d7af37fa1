/*
 * Turns a 32-bit ARGB pixel buffer into a 4-bit BMP with a fixed 16-colour palette and writes it
 * to disk. EncodeBmp16 builds the file header, info header, palette and bottom-up pixel rows in
 * memory, mapping each pixel through NearestPaletteIndex. WriteBmp16 writes those bytes to a
 * temporary file and renames it over the target, so a failed write leaves the target as it was.
 */
#include "chart/bmp_export.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace hx {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 16 * 4;
// Pixel data starts right after the headers and the palette: 14 + 40 + 64 = 118 bytes.
constexpr uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

const std::array<uint32_t, 16>& SixteenColourPalette() {
  static const std::array<uint32_t, 16> palette = {
      0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00,
      0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080, 0xC0C0C0,
  };
  return palette;
}

// Alpha is ignored and the smallest squared RGB distance wins, so 0x7F7F7F maps to 0x808080 (index
// 14, distance 3) rather than 0xC0C0C0.
int NearestPaletteIndex(uint32_t argb) {
  const int r = static_cast<int>((argb >> 16) & 0xFF), g = static_cast<int>((argb >> 8) & 0xFF),
            b = static_cast<int>(argb & 0xFF);
  const auto& palette = SixteenColourPalette();
  int best = 0, bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
    const uint32_t c = palette[static_cast<size_t>(i)];
    const int dr = r - static_cast<int>((c >> 16) & 0xFF), dg = g - static_cast<int>((c >> 8) & 0xFF),
              db = b - static_cast<int>(c & 0xFF);
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {  // strict: the earlier entry keeps a tie
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

std::vector<uint8_t> EncodeBmp16(const uint32_t* argbPixels, int width, int height, int strideInPixels) {
  if (!argbPixels || width <= 0 || height <= 0 || strideInPixels < width) return {};
  // Rows of 4-bit pixels are padded to whole 32-bit words.
  const uint64_t rowBytes = ((static_cast<uint64_t>(width) + 1) / 2 + 3) & ~uint64_t{3};
  const uint64_t imageSize = rowBytes * static_cast<uint64_t>(height);
  // A file size that does not fit the 32-bit header field gives an empty result, the same as bad
  // arguments do.
  if (kPixelOffset + imageSize > std::numeric_limits<uint32_t>::max()) return {};
  const uint32_t fileSize = static_cast<uint32_t>(kPixelOffset + imageSize);

  std::vector<uint8_t> out;
  out.reserve(fileSize);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  Put32(out, fileSize);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, kPixelOffset);
  // BITMAPINFOHEADER; a positive height means the rows run bottom-up.
  Put32(out, kInfoHeaderSize);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);   // planes
  Put16(out, 4);   // bits per pixel
  Put32(out, 0);   // BI_RGB
  Put32(out, static_cast<uint32_t>(imageSize));
  Put32(out, static_cast<uint32_t>(kPixelsPerMetre));
  Put32(out, static_cast<uint32_t>(kPixelsPerMetre));
  Put32(out, 16);  // colours used
  Put32(out, 16);  // colours important
  // Each palette entry is written as blue, green, red, zero, the byte order of a BMP colour table.
  for (uint32_t c : SixteenColourPalette()) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>((c >> 16) & 0xFF));
    out.push_back(0);
  }
  for (int row = height - 1; row >= 0; --row) {
    const uint32_t* src = argbPixels + static_cast<size_t>(row) * static_cast<size_t>(strideInPixels);
    const size_t rowStart = out.size();
    for (int x = 0; x < width; x += 2) {
      uint8_t byte = static_cast<uint8_t>(NearestPaletteIndex(src[x]) << 4);
      // With an odd width the last byte's low nibble stays 0, which is palette index 0.
      if (x + 1 < width) byte |= static_cast<uint8_t>(NearestPaletteIndex(src[x + 1]));
      out.push_back(byte);
    }
    // Pads each row with zero bytes to the 32-bit boundary; rows go out from the bottom image row
    // upward.
    out.resize(rowStart + rowBytes, 0);
  }
  return out;
}

bool WriteBmp16(const std::string& path, const uint32_t* argbPixels, int width, int height, int strideInPixels,
                std::string* error) {
  const auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (path.empty()) return fail("no file name");
  const std::vector<uint8_t> bytes = EncodeBmp16(argbPixels, width, height, strideInPixels);
  if (bytes.empty()) return fail("no picture to write");

  // The pid suffix keeps two processes writing the same path from sharing one temporary file.
  const std::string tmp = path + ".hxtmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ErrnoText("cannot create " + path, errno));
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Retries after a signal, and keeps writing after a short write until every byte is out.
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync runs before rename so the renamed file's contents are already on disk; only the first
  // error is kept and reported.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed, and the target, never renamed over, keeps its
  // old contents.
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(ErrnoText("cannot write " + path, err));
  }
  return true;
}

// Both bounds are inclusive for width and height alike.
bool ValidExportSize(int w, int h) {
  return w >= kMinExportSize && w <= kMaxExportSize && h >= kMinExportSize && h <= kMaxExportSize;
}

}  // namespace hx
