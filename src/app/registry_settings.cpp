/*
 * Holds the terminal's per-user settings and moves them to and from a store of named binary
 * values. Reading starts from the built-in defaults and lays each stored value's bytes over the
 * encoded default with Overlay, so a short value replaces only its leading fields and a long one
 * is cut to length. Column lists are read only when a stored count is present and positive.
 * Writing encodes each value in the same layout as reading. WriteViewSettings covers only the
 * chart values, and WriteAll adds colours, fonts, options, the trade path and the column lists.
 */
#include "app/registry_settings.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace hx {
namespace {

// Packs the components into a COLORREF with red in the low byte; Rgb(255, 60, 60) is 0x003C3CFF.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// Holds exactly kOptionCount entries; every new OptionBlock copies this array.
constexpr float kDefaultOptions[kOptionCount] = {3, 0.05f, 0.05f, 20, 3, 150, 1, 1, 1, 0, 0, 0, 0, 0,
                                                 10, 5, 10, 10, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0,
                                                 20, 10, 0, 1, 1, 10, 5, 0, 0, 0};
// Holds thirty entries, the size of splitRatios, which the constructor copies this array into.
constexpr float kDefaultSplit[30] = {1.0f, 0.3f, 1, 1, 1, 1, 1, 0.23f, 0.23f, 1, 1, 1, 1, 0.22f, 0.22f,
                                     0.22f, 1, 1, 1, 0.18f, 0.18f, 0.18f, 0.18f, 1, 1, 0.15f, 0.15f, 0.15f,
                                     0.15f, 0.15f};
// A dark scheme, as market terminals are read all day.
constexpr uint32_t kDefaultColors[kColorCount] = {
    Rgb(0, 0, 0),       Rgb(192, 192, 192), Rgb(160, 0, 0),     Rgb(192, 192, 192), Rgb(255, 60, 60),
    Rgb(255, 255, 255), Rgb(0, 230, 230),   Rgb(192, 192, 192), Rgb(255, 255, 0),   Rgb(0, 0, 0),
    Rgb(255, 60, 60),   Rgb(255, 255, 255), Rgb(0, 230, 0),     Rgb(128, 0, 0),     Rgb(0, 0, 128),
    Rgb(255, 0, 0),     Rgb(0, 128, 255),   Rgb(255, 255, 0),
    // indicator lines 1..16
    Rgb(255, 255, 255), Rgb(255, 255, 0),   Rgb(255, 0, 255),   Rgb(0, 255, 0),     Rgb(0, 255, 255),
    Rgb(255, 128, 64),  Rgb(128, 128, 255), Rgb(255, 128, 192), Rgb(128, 255, 128), Rgb(192, 192, 0),
    Rgb(0, 192, 192),   Rgb(192, 0, 192),   Rgb(255, 192, 128), Rgb(128, 192, 255), Rgb(192, 255, 192),
    Rgb(160, 160, 160)};

constexpr int32_t kMaxColumns = 256;  // far more than there are quote fields
// Five int32 (20 bytes), eight flag bytes (8) and a 32-byte face name make one 60-byte font
// record.
constexpr size_t kFontSize = 60;

// Produces the four-byte encoding of one int32, for values stored as a single integer.
std::string Int32Bytes(int32_t v) {
  std::string s;
  PutI32(s, v);
  return s;
}

// Lays the stored bytes over the default bytes, as far as they go.
std::string Overlay(std::string defaults, const std::optional<std::string>& stored) {
  // When the stored value is shorter, the default's tail stays in place. For example, an 8-byte
  // ChartSplitPos replaces only a and b of the 128-byte default and leaves all thirty ratios at
  // their defaults.
  if (stored) std::memcpy(defaults.data(), stored->data(), std::min(defaults.size(), stored->size()));
  return defaults;
}

// Keeps only the text before the first NUL byte; a string with no NUL is returned whole.
std::string StripNul(std::string s) {
  size_t n = s.find('\0');
  if (n != std::string::npos) s.resize(n);
  return s;
}

std::string EncodeFont(const FontDesc& f) {
  std::string s;
  for (int32_t v : {f.height, f.width, f.escapement, f.orientation, f.weight}) PutI32(s, v);
  for (uint8_t b : {f.italic, f.underline, f.strikeOut, f.charSet, f.outPrecision, f.clipPrecision, f.quality,
                    f.pitchAndFamily})
    PutU8(s, b);
  // The name is cut to 31 bytes and written into a 32-byte fixed field, which keeps the record at
  // kFontSize.
  PutFixedText(s, f.faceName.substr(0, 31), 32);
  return s;
}

// Reads the same offsets EncodeFont writes: the integers at 0..16, the flag bytes at 20..27 and
// the face name at 28. The caller must supply 60 readable bytes.
FontDesc DecodeFont(const char* p) {
  FontDesc f;
  f.height = LoadI32(p);
  f.width = LoadI32(p + 4);
  f.escapement = LoadI32(p + 8);
  f.orientation = LoadI32(p + 12);
  f.weight = LoadI32(p + 16);
  uint8_t* bytes[] = {&f.italic, &f.underline, &f.strikeOut, &f.charSet, &f.outPrecision, &f.clipPrecision,
                      &f.quality, &f.pitchAndFamily};
  for (int i = 0; i < 8; ++i) *bytes[i] = static_cast<uint8_t>(p[20 + i]);
  f.faceName = FixedText(p + 28, 32);
  return f;
}

template <typename Column>
std::string EncodeColumns(const std::vector<Column>& cols) {
  std::string s;
  for (const Column& c : cols) {
    PutI32(s, c.id);
    PutI32(s, c.width);
    if constexpr (sizeof(Column) == 12) PutI32(s, c.third);
  }
  return s;
}

template <typename Column>
std::vector<Column> DecodeColumns(const std::string& bytes) {
  // The record count comes from the byte length, so a trailing partial record is dropped.
  std::vector<Column> cols(bytes.size() / sizeof(Column));
  for (size_t i = 0; i < cols.size(); ++i) {
    const char* p = bytes.data() + i * sizeof(Column);
    cols[i].id = LoadI32(p);
    cols[i].width = LoadI32(p + 4);
    if constexpr (sizeof(Column) == 12) cols[i].third = LoadI32(p + 8);
  }
  return cols;
}

// Reads a column array: only when its count was read and is above 0.
template <typename Column>
void ReadColumns(const ValueStore& store, const char* countName, const char* arrayName,
                 std::vector<Column>& cols, std::vector<std::string>* problems) {
  auto countBytes = store.Get(countName);
  if (!countBytes) return;
  // The stored count is laid over the current list size, so a count value shorter than four bytes
  // keeps the high bytes of the default size.
  int32_t count = LoadI32(Overlay(Int32Bytes(static_cast<int32_t>(cols.size())), countBytes).data());
  if (count <= 0) return;
  if (count > kMaxColumns) {
    if (problems) problems->push_back(std::string(countName) + " is " + std::to_string(count) + "; kept the default columns");
    return;
  }
  std::vector<Column> base = cols;
  base.resize(static_cast<size_t>(count));  // columns beyond the defaults start zeroed
  // Stored records replace the leading columns. For example, a FieldCount of 41 with only the 39
  // default records stored leaves the last two columns zeroed.
  cols = DecodeColumns<Column>(Overlay(EncodeColumns(base), store.Get(arrayName)));
}

// Uses the same 128-byte layout as PageSplitPos: a, b, then thirty floats.
std::string EncodeSplit(int32_t a, int32_t b, const std::array<float, 30>& ratios) {
  std::string s;
  PutI32(s, a);
  PutI32(s, b);
  for (float f : ratios) PutF32(s, f);
  return s;
}

std::string EncodeOptions(const OptionBlock& o) {
  std::string s;
  for (float f : o.v) PutF32(s, f);
  return s;
}

std::string EncodeFonts(const std::array<FontDesc, 3>& fonts) {
  std::string s;
  for (const FontDesc& f : fonts) s += EncodeFont(f);
  return s;
}

}  // namespace

const char* const kColorLabels[kColorCount] = {
    "图形背景", "图形文字", "坐标轴线", "坐标数字", "阳线", "十字线", "阴线", "美国线", "趋势线",
    "列表背景", "列表上涨字", "列表平盘字", "列表下跌字", "列表网格线", "高亮背景色", "获利盘", "套牢盘",
    "平均成本", "指标线1", "指标线2", "指标线3", "指标线4", "指标线5", "指标线6", "指标线7", "指标线8",
    "指标线9", "指标线10", "指标线11", "指标线12", "指标线13", "指标线14", "指标线15", "指标线16"};

OptionBlock::OptionBlock() { std::copy(std::begin(kDefaultOptions), std::end(kDefaultOptions), v.begin()); }

// Builds every default: split ratios, the colour scheme, the three fonts (one text font and two
// copies of a bold system font), and the default column lists.
RegistrySettings::RegistrySettings() {
  std::copy(std::begin(kDefaultSplit), std::end(kDefaultSplit), splitRatios.begin());
  for (int i = 0; i < kColorCount; ++i) SetColor(i, kDefaultColors[i]);
  FontDesc songti;
  songti.height = -12;
  songti.weight = 400;
  songti.charSet = 134;
  songti.outPrecision = 3;
  songti.clipPrecision = 2;
  songti.quality = 1;
  songti.pitchAndFamily = 0x22;
  songti.faceName = "\xCB\xCE\xCC\xE5";  // 宋体
  FontDesc system = songti;
  system.height = -14;
  system.weight = 700;
  system.outPrecision = 1;
  system.faceName = "System";
  fonts = {songti, system, system};

  // The quote list starts with field 0 at width 75, then 24 listed fields, then ids 27..40, which
  // makes 39 columns. Field 41 is wider, at 78.
  fields.push_back({0, 75});
  for (int id : {5, 6, 7, 8, 9, 21, 24, 15, 18, 13, 14, 41, 10, 11, 12, 4, 22, 23, 25, 26, 16, 17, 19, 20})
    fields.push_back({id, id == 41 ? 78 : 68});
  for (int id = 27; id <= 40; ++id) fields.push_back({id, 68});
  optionFields.push_back({0, 90});
  for (int id : {8, 9, 10, 21, 24, 15, 18}) optionFields.push_back({id, 60});
  // Twelve trace columns; column 2 is 16 wide, the others 10, and each has 6 as its third value.
  for (int i = 0; i < 12; ++i) traceFields.push_back({i, i == 2 ? 16 : 10, 6});
}

// Colour i sits at byte offset 4 * i of the colour block. The 34 colours fill the first 136 of its
// 1360 bytes, and the rest keeps whatever was loaded or zero.
uint32_t RegistrySettings::Color(int index) const { return LoadU32(color.data() + 4 * index); }
void RegistrySettings::SetColor(int index, uint32_t c) { StoreU32(color.data() + 4 * index, c); }

std::string RegistrySettings::DefaultFilePath() { return UserConfigDir() + "/settings"; }

void RegistrySettings::ReadFrom(const ValueStore& store, std::vector<std::string>* problems) {
  if (auto nc = store.Get("NumChart")) {
    // LastIndi is taken only when NumChart is stored too, so a LastIndi value on its own is
    // ignored.
    numChart = LoadI32(Overlay(Int32Bytes(numChart), nc).data());
    if (auto li = store.Get("LastIndi")) lastIndi = StripNul(*li);
  }
  infoPanel = LoadI32(Overlay(Int32Bytes(infoPanel), store.Get("InfoPanel")).data());
  period = LoadI32(Overlay(Int32Bytes(period), store.Get("Period")).data());

  std::string split = Overlay(EncodeSplit(splitA, splitB, splitRatios), store.Get("ChartSplitPos"));
  splitA = LoadI32(split.data());
  splitB = LoadI32(split.data() + 4);
  for (size_t i = 0; i < splitRatios.size(); ++i) splitRatios[i] = LoadF32(split.data() + 8 + 4 * i);

  // The whole 1360-byte block is overlaid, so stored bytes past the 34 colours are kept as they
  // are.
  std::string col = Overlay(std::string(color.begin(), color.end()), store.Get("Color"));
  std::memcpy(color.data(), col.data(), color.size());

  std::string font = Overlay(EncodeFonts(fonts), store.Get("Font"));
  // The overlaid string is always the 180 bytes of EncodeFonts, so all three decodes read in
  // bounds.
  for (size_t i = 0; i < fonts.size(); ++i) fonts[i] = DecodeFont(font.data() + i * kFontSize);

  std::string opt = Overlay(EncodeOptions(option), store.Get("Option"));
  for (size_t i = 0; i < kOptionCount; ++i) option.v[i] = LoadF32(opt.data() + 4 * i);

  if (auto tp = store.Get("TradePath")) tradePath = StripNul(*tp);

  // Each list is replaced only when its count value exists and lies in 1..256; other counts keep
  // the defaults, and too-large counts are reported.
  ReadColumns(store, "FieldCount", "Fields", fields, problems);
  ReadColumns(store, "OptionFieldCount", "OptionFields", optionFields, problems);
  ReadColumns(store, "TraceCount", "TraceFields", traceFields, problems);
}

// Writes only the five chart view values; colours, fonts, options and columns keep whatever the
// store already holds.
void RegistrySettings::WriteViewSettings(ValueStore& store) const {
  store.Set("LastIndi", lastIndi);
  store.Set("NumChart", Int32Bytes(numChart));
  store.Set("InfoPanel", Int32Bytes(infoPanel));
  store.Set("Period", Int32Bytes(period));
  store.Set("ChartSplitPos", EncodeSplit(splitA, splitB, splitRatios));
}

// Each column list is written as a count value and a separate array value, the pair ReadColumns
// reads back.
void RegistrySettings::WriteAll(ValueStore& store) const {
  WriteViewSettings(store);
  store.Set("Color", std::string(color.begin(), color.end()));
  store.Set("Font", EncodeFonts(fonts));
  store.Set("Option", EncodeOptions(option));
  store.Set("TradePath", tradePath);
  store.Set("FieldCount", Int32Bytes(static_cast<int32_t>(fields.size())));
  store.Set("Fields", EncodeColumns(fields));
  store.Set("OptionFieldCount", Int32Bytes(static_cast<int32_t>(optionFields.size())));
  store.Set("OptionFields", EncodeColumns(optionFields));
  store.Set("TraceCount", Int32Bytes(static_cast<int32_t>(traceFields.size())));
  store.Set("TraceFields", EncodeColumns(traceFields));
}

}  // namespace hx
