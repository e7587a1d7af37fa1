/*
 * Tests a writer of 4-bit, 16-colour BMP images. The expected file is built here field by field,
 * in file order, from little-endian helpers and a palette table, and is then compared byte for
 * byte with the encoding of 32-bit pixels: header, palette, then bottom-up rows of two pixels per
 * byte, padded to four bytes. Other tests check that off-palette colours map to the nearest entry
 * with ties going to the lower index, that invalid input yields an empty buffer, that only sizes
 * from 50 to 2048 are valid for export, and that writing replaces the target file without leaving
 * other files behind.
 */
#include "chart/bmp_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace hx {
namespace {

// Appends the low 16 bits of x, low byte first; any higher bits are dropped.
void Le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
}
// Low half first, so the four bytes come out least significant first, as in the BMP header.
void Le32(std::vector<uint8_t>& v, uint32_t x) {
  Le16(v, x & 0xFFFF);
  Le16(v, x >> 16);
}

// The palette as B,G,R,0 quads, written out from the colour list.
std::vector<uint8_t> PaletteBytes() {
  // Colours in R,G,B order; the position in this table is the palette index the encoder must
  // produce, e.g. 5 red, 7 yellow, 13 olive.
  const uint8_t rgb[16][3] = {{0, 0, 0},     {255, 255, 255}, {0, 0, 255},     {0, 255, 0},
                              {0, 255, 255}, {255, 0, 0},     {255, 0, 255},   {255, 255, 0},
                              {0, 0, 128},   {0, 128, 0},     {0, 128, 128},   {128, 0, 0},
                              {128, 0, 128}, {128, 128, 0},   {128, 128, 128}, {192, 192, 192}};
  std::vector<uint8_t> v;
  // BMP palette entries store blue first, so each colour is written reversed and followed by a
  // zero byte.
  for (const auto& c : rgb) v.insert(v.end(), {c[2], c[1], c[0], 0});
  return v;
}

TEST(BmpExportTest, ThreeByTwoImageMatchesTheFileLayoutByteForByte) {
  // Top row red, green, blue; bottom row white, black, yellow. The fourth
  // column lies outside the width (stride 4) and must not be written.
  const uint32_t pixels[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF123456,
                             0xFFFFFFFF, 0xFF000000, 0xFFFFFF00, 0xFF654321};
  std::vector<uint8_t> expected = {'B', 'M'};
  // 14-byte file header, 40-byte info header and 16 four-byte palette entries: pixels start at
  // byte 118.
  const uint32_t pixelOffset = 14 + 40 + 64;
  const uint32_t rowBytes = 4;  // 3 pixels = 1.5 bytes, padded to 4
  // File size: 118 + 2 rows × 4 bytes = 126.
  Le32(expected, pixelOffset + 2 * rowBytes);
  Le16(expected, 0);
  Le16(expected, 0);
  // Offset of the pixel data, followed by the info header size 40 and the width of 3 pixels.
  Le32(expected, pixelOffset);
  Le32(expected, 40);
  Le32(expected, 3);
  Le32(expected, 2);  // positive: bottom-up
  // One colour plane and 4 bits per pixel.
  Le16(expected, 1);
  Le16(expected, 4);
  // No compression, then the pixel data size of 8 bytes.
  Le32(expected, 0);
  Le32(expected, 2 * rowBytes);
  // Horizontal and vertical resolution in pixels per metre.
  Le32(expected, 2835);
  Le32(expected, 2835);
  // Both the used and the important colour counts are the full 16 entries.
  Le32(expected, 16);
  Le32(expected, 16);
  const std::vector<uint8_t> palette = PaletteBytes();
  expected.insert(expected.end(), palette.begin(), palette.end());
  // Bottom row first: white 1, black 0, yellow 7; then red 5, green 3, blue 2.
  expected.insert(expected.end(), {0x10, 0x70, 0x00, 0x00});
  // The left pixel takes the high nibble: red 5 and green 3 give 0x53, and blue 2 leaves the
  // unused low nibble at 0.
  expected.insert(expected.end(), {0x53, 0x20, 0x00, 0x00});

  // The stride counts pixels: each row's fourth entry, 0xFF123456 or 0xFF654321, lies past the
  // width and must not appear in the output.
  EXPECT_EQ(EncodeBmp16(pixels, 3, 2, 4), expected);
}

TEST(BmpExportTest, OffPaletteColoursGoToTheNearestEntryAndTiesToTheLowerIndex) {
  struct Case {
    uint32_t rgb;
    int index;
  };
  const Case cases[] = {
      {0xC8C8C8, 15},  // 200,200,200 -> silver
      {0x646464, 14},  // 100,100,100 -> grey
      {0x0A0AC8, 2},   // 10,10,200 -> blue (navy is farther)
      {0x006400, 9},   // 0,100,0 -> dark green
      {0xF0F0F0, 1},   // near white
      {0x000040, 0},   // 0,0,64: as far from black as from navy -> black
      {0x606000, 13},  // 96,96,0: 2*32^2 from olive, 2*96^2 from black -> olive
  };
  std::vector<uint32_t> row;
  for (const Case& c : cases) row.push_back(0xFF000000u | c.rgb);
  // All cases go into one row whose stride equals its width, so their nibbles follow in order from
  // byte 118.
  const std::vector<uint8_t> bmp = EncodeBmp16(row.data(), static_cast<int>(row.size()), 1,
                                               static_cast<int>(row.size()));
  // Seven pixels need four bytes after the 118-byte header.
  ASSERT_GE(bmp.size(), 118u + (row.size() + 1) / 2);
  for (size_t i = 0; i < row.size(); ++i) {
    const uint8_t byte = bmp[118 + i / 2];
    // Pixel i lies in byte i / 2: even pixels in the high nibble, odd ones in the low nibble.
    const int nibble = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    EXPECT_EQ(nibble, cases[i].index) << std::hex << cases[i].rgb;
    // The standalone lookup must agree with the nibble the encoder wrote.
    EXPECT_EQ(NearestPaletteIndex(cases[i].rgb), cases[i].index) << std::hex << cases[i].rgb;
  }
}

TEST(BmpExportTest, RowsArePaddedToWholeWords) {
  struct Case {
    int width;
    uint32_t rowBytes;
  };
  // A row is width × 4 bits rounded up to whole 4-byte words: 9 pixels need 4.5 bytes and get 8,
  // and 50 pixels need 25 bytes and get 28.
  for (const Case c : {Case{1, 4}, Case{8, 4}, Case{9, 8}, Case{50, 28}}) {
    const std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * 3, 0xFFFFFFFF);
    const std::vector<uint8_t> bmp = EncodeBmp16(pixels.data(), c.width, 3, c.width);
    // Three rows follow the 118-byte header and nothing comes after them.
    EXPECT_EQ(bmp.size(), 118u + 3 * c.rowBytes) << c.width;
  }
}

TEST(BmpExportTest, NothingToEncodeGivesNoBytes) {
  const uint32_t pixel = 0;
  // Null pixels, zero width, negative height and a stride shorter than the width each give an
  // empty buffer.
  EXPECT_TRUE(EncodeBmp16(nullptr, 1, 1, 1).empty());
  EXPECT_TRUE(EncodeBmp16(&pixel, 0, 1, 1).empty());
  EXPECT_TRUE(EncodeBmp16(&pixel, 1, -1, 1).empty());
  EXPECT_TRUE(EncodeBmp16(&pixel, 2, 1, 1).empty());  // stride shorter than a row
}

TEST(BmpExportTest, ExportSizeIsFiftyToTwoThousandFortyEight) {
  struct Case {
    int w, h;
    bool valid;
  };
  // Both sides must lie in 50..2048 inclusive; zero and negative sizes fail.
  for (const Case c : {Case{50, 50, true}, Case{2048, 2048, true}, Case{800, 600, true}, Case{49, 600, false},
                       Case{800, 49, false}, Case{2049, 600, false}, Case{800, 2049, false}, Case{0, 0, false},
                       Case{-100, 600, false}})
    EXPECT_EQ(ValidExportSize(c.w, c.h), c.valid) << c.w << "x" << c.h;
}

// An existing file is overwritten with exactly the encoded bytes, and the directory then holds
// only that file, so no intermediate file remains.
TEST(BmpExportTest, WriteReplacesTheFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const std::string path = dir / "chart.bmp";
  test::WriteFile(path, "old contents");
  const uint32_t pixels[] = {0xFFFF0000, 0xFF0000FF};
  std::string error;
  ASSERT_TRUE(WriteBmp16(path, pixels, 2, 1, 2, &error)) << error;
  const std::vector<uint8_t> expected = EncodeBmp16(pixels, 2, 1, 2);
  const std::string written = test::ReadFile(path);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected);
  int files = 0;
  // Counts every entry in the temporary directory, whatever its name.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(BmpExportTest, WriteIntoAMissingDirectoryFailsWithAReason) {
  test::TempDir dir;
  const std::string path = dir / "no-such-dir/chart.bmp";
  const uint32_t pixel = 0xFF000000;
  std::string error;
  // A missing parent directory makes the write fail with error text set and no file created.
  EXPECT_FALSE(WriteBmp16(path, &pixel, 1, 1, 1, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  // Null pixels also fail, and no file is left at the target path.
  EXPECT_FALSE(WriteBmp16(dir / "empty.bmp", nullptr, 1, 1, 1, &error));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.bmp"));
}

}  // namespace
}  // namespace hx
