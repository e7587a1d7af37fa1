#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/value_store.h"

namespace hx {

// A quote-list or option-list column: quote field id and pixel width.
struct ColumnSpec {
  int32_t id = 0;
  int32_t width = 0;
};
struct TraceColumn {
  int32_t id = 0;
  int32_t width = 0;
  int32_t third = 0;
};

struct FontDesc {
  int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
  uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0, outPrecision = 0, clipPrecision = 0,
          quality = 0, pitchAndFamily = 0;
  std::string faceName;  // GBK, at most 31 bytes
};

// The named colours of the appearance settings, in the order they are kept in
// the "Color" value: one COLORREF (0x00BBGGRR) each from offset 0.
enum ColorIndex : int {
  kColorChartBack, kColorChartText, kColorAxisLine, kColorAxisText, kColorUpBar, kColorFlatBar,
  kColorDownBar, kColorOhlcBar, kColorTrendLine, kColorListBack, kColorListUp, kColorListFlat,
  kColorListDown, kColorListGrid, kColorHighlightBack, kColorProfitChips, kColorLossChips,
  kColorAverageCost, kColorIndicator1, kColorCount = kColorIndicator1 + 16,
};
extern const char* const kColorLabels[kColorCount];  // UTF-8 labels
constexpr size_t kColorBlockSize = 1360;
constexpr size_t kOptionCount = 40;

struct OptionBlock {
  std::array<float, kOptionCount> v;
  OptionBlock();
  float operator[](size_t i) const { return v[i]; }
  float& operator[](size_t i) { return v[i]; }
  bool Flag(size_t i) const { return v[i] != 0.0f; }
  int Int(size_t i) const { return static_cast<int>(v[i]); }
};

// Per-user settings of the terminal, kept as named binary values.
struct RegistrySettings {
  int32_t numChart = 3;
  std::string lastIndi;
  int32_t infoPanel = 0;
  int32_t period = 10;
  int32_t splitA = 200, splitB = 200;
  std::array<float, 30> splitRatios{};
  std::array<uint8_t, kColorBlockSize> color{};
  std::array<FontDesc, 3> fonts;
  OptionBlock option;
  std::string tradePath;
  std::vector<ColumnSpec> fields;
  std::vector<ColumnSpec> optionFields;
  std::vector<TraceColumn> traceFields;

  RegistrySettings();  // every default

  uint32_t Color(int index) const;
  void SetColor(int index, uint32_t colorref);

  // Each present value overrides its default; a value of another length is
  // read as far as it goes. Problems (damaged file, absurd counts) are
  // reported in `problems` and never lose the defaults.
  void ReadFrom(const ValueStore& store, std::vector<std::string>* problems = nullptr);
  void WriteAll(ValueStore& store) const;
  void WriteViewSettings(ValueStore& store) const;  // LastIndi, NumChart, InfoPanel, Period, ChartSplitPos

  static std::string SettingsKey() { return "Software\\Halvorix1.0\\Settings"; }
  static std::string DefaultFilePath();  // in the user's configuration directory
};

}  // namespace hx
