/*
 * Checks that RegistrySettings starts from fixed defaults, reads each named value of a ValueStore
 * only as far as its bytes go, and writes every value in a fixed byte layout with the low byte
 * first. Each read test builds raw bytes with Bytes, puts them in an in-memory store made by
 * Store, calls ReadFrom, and compares fields with the default tables below. The write tests call
 * WriteAll or WriteViewSettings and compare the stored bytes with layouts built by hand. A column
 * list is read only together with its count value, and a count that is too large is reported as a
 * problem while the default list is kept.
 */
#include "app/registry_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value_store.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::TempDir;

// Expected default of each of the 40 option floats. Written in order as 4-byte floats, they form
// the 160-byte "Option" value.
const float kOptionDefaults[40] = {3, 0.05f, 0.05f, 20, 3, 150, 1, 1, 1, 0, 0, 0, 0, 0, 10, 5, 10, 10, 0, 0,
                                   1, 0,     1,     0,  1, 0,   1, 0, 0, 0, 20, 10, 0, 1, 1, 10, 5, 0, 0, 0};
// Expected 30 split ratios. In "ChartSplitPos" they follow the two int32 values splitA and splitB,
// so the value is 8 + 30 * 4 = 128 bytes, as the view-settings test checks.
const float kSplitDefaults[30] = {1.0f,  0.3f,  1,     1,     1,     1,     1,     0.23f, 0.23f, 1,
                                  1,     1,     1,     0.22f, 0.22f, 0.22f, 1,     1,     1,     0.18f,
                                  0.18f, 0.18f, 0.18f, 1,     1,     0.15f, 0.15f, 0.15f, 0.15f, 0.15f};

// Reduces column specs to (id, width) pairs so that whole lists compare with EXPECT_EQ and print
// readably on failure.
std::vector<std::pair<int, int>> Pairs(const std::vector<ColumnSpec>& cols) {
  std::vector<std::pair<int, int>> out;
  for (const ColumnSpec& c : cols) out.push_back({c.id, c.width});
  return out;
}
// Same as Pairs for trace columns, keeping the third field as well, so each entry becomes a
// three-element vector.
std::vector<std::vector<int>> Triples(const std::vector<TraceColumn>& cols) {
  std::vector<std::vector<int>> out;
  for (const TraceColumn& c : cols) out.push_back({c.id, c.width, c.third});
  return out;
}

// Expected default quote columns: 25 listed entries plus ids 27 through 40, which makes 39 in all,
// as the first-run test asserts. Only id 0 (75) and id 41 (78) differ from the common width of 68.
std::vector<std::pair<int, int>> DefaultQuoteColumns() {
  std::vector<std::pair<int, int>> cols = {{0, 75},  {5, 68},  {6, 68},  {7, 68},  {8, 68},  {9, 68},
                                           {21, 68}, {24, 68}, {15, 68}, {18, 68}, {13, 68}, {14, 68},
                                           {41, 78}, {10, 68}, {11, 68}, {12, 68}, {4, 68},  {22, 68},
                                           {23, 68}, {25, 68}, {26, 68}, {16, 68}, {17, 68}, {19, 68},
                                           {20, 68}};
  // Appends 14 ids (27..40 inclusive): 25 + 14 = 39.
  for (int id = 27; id <= 40; ++id) cols.push_back({id, 68});
  return cols;
}
// Eight default option columns, so the written "OptionFields" value is 8 * 8 = 64 bytes.
const std::vector<std::pair<int, int>> kDefaultOptionColumns = {{0, 90},  {8, 60},  {9, 60},  {10, 60},
                                                                 {21, 60}, {24, 60}, {15, 60}, {18, 60}};
// Twelve default trace columns of three int32 each, so "TraceFields" is 12 * 12 = 144 bytes, and
// entry 2, {2, 16, 6}, starts at byte 24.
const std::vector<std::vector<int>> kDefaultTraceColumns = {{0, 10, 6}, {1, 10, 6}, {2, 16, 6}, {3, 10, 6},
                                                            {4, 10, 6}, {5, 10, 6}, {6, 10, 6}, {7, 10, 6},
                                                            {8, 10, 6}, {9, 10, 6}, {10, 10, 6}, {11, 10, 6}};

// Font descriptions laid out by hand: five int32, eight bytes, a 32-byte face.
std::string SongtiFont() {
  // One font is 5 * 4 + 8 + 32 = 60 bytes, so the three fonts written by WriteAll make the
  // 180-byte "Font" value.
  return Bytes().i32(-12).i32(0).i32(0).i32(0).i32(400)
      .u8(0).u8(0).u8(0).u8(134).u8(3).u8(2).u8(1).u8(0x22)
      .fixed("\xCB\xCE\xCC\xE5", 32).str();
}
// Differs from the first font only in height, weight, the fifth byte (outPrecision) and the face.
std::string SystemFont() {
  return Bytes().i32(-14).i32(0).i32(0).i32(0).i32(700)
      .u8(0).u8(0).u8(0).u8(134).u8(1).u8(2).u8(1).u8(0x22)
      .fixed("System", 32).str();
}

// Checks every FontDesc field. Only the fields that differ among the three default fonts are
// parameters; the rest must be the same fixed values.
void ExpectFont(const FontDesc& f, int height, int weight, int out, const std::string& face) {
  EXPECT_EQ(f.height, height);
  EXPECT_EQ(f.width, 0);
  EXPECT_EQ(f.escapement, 0);
  EXPECT_EQ(f.orientation, 0);
  EXPECT_EQ(f.weight, weight);
  EXPECT_EQ(f.italic, 0);
  EXPECT_EQ(f.underline, 0);
  EXPECT_EQ(f.strikeOut, 0);
  EXPECT_EQ(f.charSet, 134);
  EXPECT_EQ(f.outPrecision, out);
  EXPECT_EQ(f.clipPrecision, 2);
  EXPECT_EQ(f.quality, 1);
  EXPECT_EQ(f.pitchAndFamily, 0x22);
  EXPECT_EQ(f.faceName, face);
}

// Checks every field these tests touch against its first-run default. It is used both on a newly
// built object and on one read from an empty store, which shows that ReadFrom leaves values that
// are not stored untouched.
void ExpectDefaults(const RegistrySettings& s) {
  EXPECT_EQ(s.numChart, 3);
  EXPECT_EQ(s.lastIndi, "");
  EXPECT_EQ(s.infoPanel, 0);
  EXPECT_EQ(s.period, 10);
  EXPECT_EQ(s.splitA, 200);
  EXPECT_EQ(s.splitB, 200);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(s.splitRatios[i], kSplitDefaults[i]) << "split " << i;
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(s.option[i], kOptionDefaults[i]) << "option " << i;
  ExpectFont(s.fonts[0], -12, 400, 3, "\xCB\xCE\xCC\xE5");
  ExpectFont(s.fonts[1], -14, 700, 1, "System");
  ExpectFont(s.fonts[2], -14, 700, 1, "System");
  EXPECT_EQ(s.tradePath, "");
  EXPECT_EQ(Pairs(s.fields), DefaultQuoteColumns());
  EXPECT_EQ(Pairs(s.optionFields), kDefaultOptionColumns);
  EXPECT_EQ(Triples(s.traceFields), kDefaultTraceColumns);
}

// In-memory store under the settings key. Its path is never saved to or loaded from, so it holds
// only the values Set here.
ValueStore Store(std::initializer_list<std::pair<std::string, std::string>> values) {
  ValueStore store("/nonexistent/never-saved", RegistrySettings::SettingsKey());
  for (const auto& [name, bytes] : values) store.Set(name, bytes);
  return store;
}

// Construction and reading an empty store must both give the defaults, and the read must record no
// problem.
TEST(RegistrySettings, FirstRunHasEveryDefault) {
  RegistrySettings built;
  ExpectDefaults(built);
  EXPECT_EQ(DefaultQuoteColumns().size(), 39u);
  RegistrySettings read;
  std::vector<std::string> problems;
  read.ReadFrom(Store({}), &problems);
  ExpectDefaults(read);
  EXPECT_TRUE(problems.empty());
  // The options the rest of the terminal relies on, by meaning.
  EXPECT_EQ(read.option.Int(3), 20);
  // Int and Flag come from the option floats: option[5] defaults to 150, options 18 and 19 default
  // to 0 (false), and option 26 defaults to 1 (true).
  EXPECT_EQ(read.option.Int(5), 150);
  EXPECT_FALSE(read.option.Flag(18));
  EXPECT_FALSE(read.option.Flag(19));
  EXPECT_TRUE(read.option.Flag(26));
}

// Of the 34 colour labels, the first 18 are fixed texts. The other 16 share one prefix followed by
// a number from 1 to 16; for example, index 18 ends in "1" and index 33 ends in "16".
TEST(RegistrySettings, ColourLabelsAndLayout) {
  const char* labels[] = {"图形背景", "图形文字", "坐标轴线", "坐标数字", "阳线",     "十字线",   "阴线",
                          "美国线",   "趋势线",   "列表背景", "列表上涨字", "列表平盘字", "列表下跌字",
                          "列表网格线", "高亮背景色", "获利盘", "套牢盘",   "平均成本"};
  ASSERT_EQ(kColorCount, 34);
  for (int i = 0; i < 18; ++i) EXPECT_STREQ(kColorLabels[i], labels[i]);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kColorLabels[18 + i], "指标线" + std::to_string(i + 1));

  // Colours live in a byte array at 4 bytes each with the low byte first. Colour 2 starts at byte
  // 8, and 0x00112233 is stored there as 33 22 11 00.
  RegistrySettings s;
  s.SetColor(2, 0x00112233);
  EXPECT_EQ(s.Color(2), 0x00112233u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.color.data()) + 8, 4), std::string("\x33\x22\x11\x00", 4));
}

// A stored value shorter than its field overwrites only its leading bytes, and the rest keep their
// defaults. A longer value is cut to the field's size.
TEST(RegistrySettings, ValuesAreReadAsFarAsTheyGo) {
  RegistrySettings s;
  Bytes option;
  // 25 floats are 100 bytes, so options 25..39 keep their defaults.
  for (int i = 0; i < 25; ++i) option.f32(100.0f + static_cast<float>(i));  // 100 of 160 bytes
  // Two colours cover only the first 8 bytes of the colour array.
  Bytes color = Bytes().u32(0x00010203).u32(0x00040506);
  // "ChartSplitPos" here carries splitA, splitB and only the first ratio. "Font" carries only the
  // first font's height.
  s.ReadFrom(Store({{"Period", std::string("\x05\x00", 2)},
                    {"InfoPanel", Bytes().i32(1).i32(77).str()},  // longer: the rest is ignored
                    {"Option", option.str()},
                    {"ChartSplitPos", Bytes().i32(300).i32(250).f32(0.5f).str()},
                    {"Color", color.str()},
                    {"Font", Bytes().i32(-20).str()}}));
  EXPECT_EQ(s.period, 5);
  EXPECT_EQ(s.infoPanel, 1);
  for (size_t i = 0; i < 40; ++i)
    EXPECT_EQ(s.option[i], i < 25 ? 100.0f + static_cast<float>(i) : kOptionDefaults[i]) << i;
  EXPECT_EQ(s.splitA, 300);
  EXPECT_EQ(s.splitB, 250);
  EXPECT_EQ(s.splitRatios[0], 0.5f);
  for (size_t i = 1; i < 30; ++i) EXPECT_EQ(s.splitRatios[i], kSplitDefaults[i]) << i;
  EXPECT_EQ(s.Color(0), 0x00010203u);
  EXPECT_EQ(s.Color(1), 0x00040506u);
  // Colours past the stored bytes keep the value a fresh object has.
  EXPECT_EQ(s.Color(2), RegistrySettings().Color(2));
  // Only the first int32 of the first font was stored, so its weight and face stay at the
  // defaults.
  EXPECT_EQ(s.fonts[0].height, -20);
  EXPECT_EQ(s.fonts[0].weight, 400);
  EXPECT_EQ(s.fonts[0].faceName, "\xCB\xCE\xCC\xE5");

  // Two stored bytes replace only the low bytes of the default 10.
  RegistrySettings low;
  // The bytes 01 02 replace the low two bytes of 0x0000000A. The upper bytes stay zero, which
  // gives 0x0201 (513).
  low.ReadFrom(Store({{"Period", std::string("\x01\x02", 2)}}));
  EXPECT_EQ(low.period, 0x0201);
}

// LastIndi is taken only when NumChart is also stored. Trailing NUL bytes of stored strings are
// dropped, so "MACD" padded with three NULs reads back as "MACD".
TEST(RegistrySettings, LastIndicatorIsReadOnlyWithTheChartCount) {
  RegistrySettings without;
  without.ReadFrom(Store({{"LastIndi", "MACD"}}));
  EXPECT_EQ(without.lastIndi, "");
  EXPECT_EQ(without.numChart, 3);

  RegistrySettings with;
  with.ReadFrom(Store({{"LastIndi", std::string("MACD\0\0\0", 7)}, {"NumChart", Bytes().i32(4).str()},
                       {"TradePath", std::string("/opt/trade/run\0", 15)}}));
  EXPECT_EQ(with.lastIndi, "MACD");
  EXPECT_EQ(with.numChart, 4);
  EXPECT_EQ(with.tradePath, "/opt/trade/run");
}

// Encodes a column list as consecutive int32 id and width pairs, the layout that "Fields" and
// "OptionFields" use.
std::string Columns(std::initializer_list<std::pair<int, int>> cols) {
  Bytes b;
  for (auto [id, width] : cols) b.i32(id).i32(width);
  return b.str();
}

// "Fields" always holds two columns, and each case varies only "FieldCount". A count that is
// absent, zero or negative keeps the defaults silently. A two-byte count still reads as 2, as with
// Period. A count far above the stored data keeps the defaults and adds a problem that names
// FieldCount.
TEST(RegistrySettings, ColumnArraysNeedTheirCount) {
  const std::string two = Columns({{3, 50}, {0, 80}});
  struct Case {
    const char* what;
    std::optional<std::string> count;
    std::vector<std::pair<int, int>> expected;
    bool problem;
  } cases[] = {
      {"no count", std::nullopt, DefaultQuoteColumns(), false},
      {"count 0", Bytes().i32(0).str(), DefaultQuoteColumns(), false},
      {"negative count", Bytes().i32(-2).str(), DefaultQuoteColumns(), false},
      {"count 2", Bytes().i32(2).str(), {{3, 50}, {0, 80}}, false},
      {"two-byte count 2", std::string("\x02\x00", 2), {{3, 50}, {0, 80}}, false},
      {"absurd count", Bytes().i32(100000).str(), DefaultQuoteColumns(), true},
      {"negative absurd", Bytes().i32(-100000).str(), DefaultQuoteColumns(), false},
      {"huge count", Bytes().u32(0x7FFFFFFF).str(), DefaultQuoteColumns(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store is made for each case so that a count set in one case cannot carry over into the
    // next.
    ValueStore store = Store({{"Fields", two}});
    if (c.count) store.Set("FieldCount", *c.count);
    RegistrySettings s;
    std::vector<std::string> problems;
    s.ReadFrom(store, &problems);
    EXPECT_EQ(Pairs(s.fields), c.expected);
    EXPECT_EQ(!problems.empty(), c.problem);
    if (c.problem) {
      EXPECT_NE(problems[0].find("FieldCount"), std::string::npos) << problems[0];
    }
  }
}

// "OptionFieldCount"/"OptionFields" and "TraceCount"/"TraceFields" follow the same count rule as
// the quote columns. Each trace entry is three int32 values.
TEST(RegistrySettings, OptionAndTickColumnsAreReadTheSameWay) {
  RegistrySettings s;
  std::vector<std::string> problems;
  s.ReadFrom(Store({{"OptionFieldCount", Bytes().i32(1).str()},
                    {"OptionFields", Columns({{8, 44}})},
                    {"TraceCount", Bytes().i32(2).str()},
                    {"TraceFields", Bytes().i32(5).i32(12).i32(1).i32(7).i32(20).i32(3).str()},
                    {"Fields", Columns({{1, 1}})}}),  // without "FieldCount": ignored
             &problems);
  EXPECT_EQ(Pairs(s.optionFields), (std::vector<std::pair<int, int>>{{8, 44}}));
  EXPECT_EQ(Triples(s.traceFields), (std::vector<std::vector<int>>{{5, 12, 1}, {7, 20, 3}}));
  EXPECT_EQ(Pairs(s.fields), DefaultQuoteColumns());

  RegistrySettings absurd;
  // The same problems vector is reused, so the first read must have added nothing. Each of the two
  // absurd counts then adds exactly one problem.
  absurd.ReadFrom(Store({{"TraceCount", Bytes().i32(5000).str()}, {"OptionFieldCount", Bytes().i32(5000).str()}}),
                  &problems);
  EXPECT_EQ(Triples(absurd.traceFields), kDefaultTraceColumns);
  EXPECT_EQ(Pairs(absurd.optionFields), kDefaultOptionColumns);
  EXPECT_EQ(problems.size(), 2u);
}

// WriteAll on a default object must produce these exact sizes and bytes for each value.
TEST(RegistrySettings, WrittenBytesFollowTheValueLayouts) {
  RegistrySettings s;
  ValueStore store = Store({});
  s.WriteAll(store);
  std::string font = store.Get("Font").value_or("");
  // Three fonts of 60 bytes each.
  ASSERT_EQ(font.size(), 180u);
  EXPECT_EQ(font.substr(0, 60), SongtiFont());
  EXPECT_EQ(font.substr(60, 60), SystemFont());
  EXPECT_EQ(font.substr(120, 60), SystemFont());

  Bytes split = Bytes().i32(200).i32(200);
  for (float f : kSplitDefaults) split.f32(f);
  EXPECT_EQ(store.Get("ChartSplitPos"), split.str());
  Bytes option;
  for (float f : kOptionDefaults) option.f32(f);
  EXPECT_EQ(store.Get("Option"), option.str());
  EXPECT_EQ(store.Get("NumChart"), Bytes().i32(3).str());
  EXPECT_EQ(store.Get("Period"), Bytes().i32(10).str());
  EXPECT_EQ(store.Get("InfoPanel"), Bytes().i32(0).str());
  // The colour value is 1360 bytes. That is more than 34 * 4, so the array extends past the
  // labelled colours.
  EXPECT_EQ(store.Get("Color").value_or("").size(), 1360u);
  EXPECT_EQ(store.Get("FieldCount"), Bytes().i32(39).str());
  // The first three quote columns in written order, 8 bytes each.
  EXPECT_EQ(store.Get("Fields").value_or("").substr(0, 24),
            Bytes().i32(0).i32(75).i32(5).i32(68).i32(6).i32(68).str());
  EXPECT_EQ(store.Get("Fields").value_or("").size(), 39u * 8);
  EXPECT_EQ(store.Get("OptionFieldCount"), Bytes().i32(8).str());
  EXPECT_EQ(store.Get("OptionFields").value_or("").size(), 64u);
  EXPECT_EQ(store.Get("TraceCount"), Bytes().i32(12).str());
  // The third trace column starts at 2 * 12 = 24.
  EXPECT_EQ(store.Get("TraceFields").value_or("").substr(24, 12), Bytes().i32(2).i32(16).i32(6).str());
  EXPECT_EQ(store.Get("TraceFields").value_or("").size(), 144u);

  // Every field lands at its own offset.
  s.fonts[1] = FontDesc{-20, 8, 900, 450, 600, 1, 2, 3, 0, 4, 5, 6, 0x31, "Arial"};
  s.WriteAll(store);
  EXPECT_EQ(store.Get("Font").value_or("").substr(60, 60),
            Bytes().i32(-20).i32(8).i32(900).i32(450).i32(600)
                .u8(1).u8(2).u8(3).u8(0).u8(4).u8(5).u8(6).u8(0x31)
                .fixed("Arial", 32).str());

  // A hand-built first font is read field by field.
  RegistrySettings read;
  // The same 60 bytes are read back field by field into the first font. They cover only that font,
  // so fonts[1] keeps its default.
  read.ReadFrom(Store({{"Font", Bytes().i32(-20).i32(8).i32(900).i32(450).i32(600)
                                    .u8(1).u8(2).u8(3).u8(0).u8(4).u8(5).u8(6).u8(0x31)
                                    .fixed("Arial", 32).str()}}));
  const FontDesc& f = read.fonts[0];
  EXPECT_EQ(std::vector<int>({f.height, f.width, f.escapement, f.orientation, f.weight}),
            std::vector<int>({-20, 8, 900, 450, 600}));
  EXPECT_EQ(std::vector<int>({f.italic, f.underline, f.strikeOut, f.charSet, f.outPrecision, f.clipPrecision,
                              f.quality, f.pitchAndFamily}),
            std::vector<int>({1, 2, 3, 0, 4, 5, 6, 0x31}));
  EXPECT_EQ(f.faceName, "Arial");
  ExpectFont(read.fonts[1], -14, 700, 1, "System");
}

// WriteViewSettings writes exactly these five names, and ChartSplitPos is written in full at 128
// bytes.
TEST(RegistrySettings, ViewSettingsWriteOnlyTheirFiveValues) {
  RegistrySettings s;
  s.lastIndi = "KDJ";
  s.period = 5;
  ValueStore store = Store({});
  s.WriteViewSettings(store);
  std::set<std::string> names;
  // Names are collected into a set so that the order in which they were written does not matter.
  for (const auto& [name, bytes] : store.values()) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"LastIndi", "NumChart", "InfoPanel", "Period", "ChartSplitPos"}));
  EXPECT_EQ(store.Get("ChartSplitPos").value_or("").size(), 128u);
  EXPECT_EQ(store.Get("Period"), Bytes().i32(5).str());
}

// Full round trip: every value is set away from its default, written, saved to disk, loaded by a
// second store under the same key, and read into a fresh object.
TEST(RegistrySettings, EverythingWrittenIsReadBackThroughTheFile) {
  TempDir dir;
  RegistrySettings s;
  s.numChart = 5;
  s.lastIndi = "MACD";
  s.infoPanel = 1;
  s.period = 3;
  s.splitA = 111;
  s.splitB = 222;
  // Ratios 0.01 through 0.30, all different from the defaults.
  for (size_t i = 0; i < 30; ++i) s.splitRatios[i] = 0.01f * static_cast<float>(i + 1);
  // Each colour is distinct: colour i has every byte equal to i.
  for (int i = 0; i < kColorCount; ++i) s.SetColor(i, 0x00010101u * static_cast<uint32_t>(i));
  s.fonts[2].faceName = "\xBA\xDA\xCC\xE5";  // 黑体
  s.fonts[2].italic = 1;
  s.fonts[1].height = -16;
  for (size_t i = 0; i < 40; ++i) s.option[i] = 1.5f * static_cast<float>(i);
  s.tradePath = "/opt/trade/run";
  s.fields = {{0, 80}, {41, 90}, {7, 60}};
  s.optionFields = {{0, 100}, {8, 50}};
  s.traceFields = {{0, 12, 6}, {1, 12, 6}, {2, 18, 6}, {3, 12, 7}};
  {
    ValueStore store(dir / "settings", RegistrySettings::SettingsKey());
    s.WriteAll(store);
    ASSERT_TRUE(store.Save());
  }
  ValueStore store(dir / "settings", RegistrySettings::SettingsKey());
  ASSERT_EQ(store.Load(), LoadStatus::kOk);
  RegistrySettings r;
  std::vector<std::string> problems;
  r.ReadFrom(store, &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(r.numChart, 5);
  EXPECT_EQ(r.lastIndi, "MACD");
  EXPECT_EQ(r.infoPanel, 1);
  EXPECT_EQ(r.period, 3);
  EXPECT_EQ(r.splitA, 111);
  EXPECT_EQ(r.splitB, 222);
  EXPECT_EQ(r.splitRatios, s.splitRatios);
  EXPECT_EQ(r.color, s.color);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.fonts[i].faceName, s.fonts[i].faceName);
    EXPECT_EQ(r.fonts[i].height, s.fonts[i].height);
    EXPECT_EQ(r.fonts[i].italic, s.fonts[i].italic);
    EXPECT_EQ(r.fonts[i].weight, s.fonts[i].weight);
  }
  EXPECT_EQ(r.option.v, s.option.v);
  EXPECT_EQ(r.tradePath, "/opt/trade/run");
  EXPECT_EQ(Pairs(r.fields), Pairs(s.fields));
  EXPECT_EQ(Pairs(r.optionFields), Pairs(s.optionFields));
  EXPECT_EQ(Triples(r.traceFields), Triples(s.traceFields));
}

}  // namespace
}  // namespace hx
