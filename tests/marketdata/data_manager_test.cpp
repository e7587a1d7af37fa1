// Text export and import, cleaning and the record editor over a small store.
#include "marketdata/data_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "marketdata/instrument_store.h"
#include "marketdata/series_file.h"
#include "marketdata/store_fixtures.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::LocalTime;

// Volume and seventh default to 100 and 50, which the export goldens below expect.
KLineRecord Bar(int64_t t, float open, float high, float low, float close, float volume = 100, float seventh = 50) {
  KLineRecord b;
  b.time = static_cast<int32_t>(t);
  b.open = open;
  b.high = high;
  b.low = low;
  b.close = close;
  b.volume = volume;
  b.seventh = seventh;
  return b;
}
// A day bar at local midnight in August 2006, with open equal to close and high and low 10 either
// side.
KLineRecord DayBar(int day, float close = 2600) { return Bar(LocalTime(2006, 8, day, 0, 0), close, close + 10, close - 10, close); }
// Day bars as imported: stamped 08:00 local.
KLineRecord ImportedDay(int day, float close) { return Bar(LocalTime(2006, 8, day, 8, 0), close, close + 10, close - 10, close); }

std::vector<int32_t> Times(const std::vector<KLineRecord>& bars) {
  std::vector<int32_t> t;
  for (const KLineRecord& b : bars) t.push_back(b.time);
  return t;
}

// Two markets, SHFE with cu0608 (2 decimals) and al0608, DCE with m0609.
struct Box {
  // The markets get indexes 0 and 1 in push order, and each gets its data directory before any
  // series is saved.
  void Init() {
    for (const char* dir : {"SHFE", "DCE"}) {
      auto m = std::make_unique<MarketInfo>();
      m->index = static_cast<uint8_t>(store.markets.size());
      m->dirCode = dir;
      m->name = dir;
      std::filesystem::create_directories(store.paths().dataDir + dir);
      store.markets.push_back(std::move(m));
    }
    store.marketCount = 2;
    cu = Add(0, "cu0608", test::kGbCopper, 2);
    al = Add(0, "al0608", "AL", 0);
    meal = Add(1, "m0609", test::kGbMeal, 0);
  }
  // The key packs the market into the top byte and the instrument's 1-based position in the store
  // into the low bits. For example, meal is the third instrument added and sits in market 1, so
  // its key is 0x01010003.
  InstrumentInfo* Add(uint8_t market, const std::string& code, const std::string& name, uint8_t decimals) {
    store.instruments.push_back(std::make_unique<InstrumentInfo>());
    InstrumentInfo* inst = store.instruments.back().get();
    inst->key = (static_cast<uint32_t>(market) << 24) | 0x00010000u | static_cast<uint32_t>(store.instruments.size());
    inst->SetCode(code);
    inst->SetName(name);
    inst->decimals = decimals;
    store.markets[market]->instruments.push_back(inst);
    ++store.instrumentCount;
    return inst;
  }
  std::string Path(const InstrumentInfo* i, int period = kPeriodDay) { return SeriesPath(store, *i, period); }
  // The series is sized to the bars and its count set by hand. A failed save stops the calling
  // test through ASSERT.
  void Store(const InstrumentInfo* i, const std::vector<KLineRecord>& bars, int period = kPeriodDay) {
    KLineSeries s(period, static_cast<int32_t>(bars.size()));
    std::copy(bars.begin(), bars.end(), s.bars.begin());
    s.count = static_cast<int32_t>(bars.size());
    ASSERT_TRUE(SaveSeries(Path(i, period), s));
  }
  // A file that cannot be opened yields an empty vector, so a missing history reads as no bars.
  std::vector<KLineRecord> Stored(const InstrumentInfo* i, int period = kPeriodDay) {
    std::vector<KLineRecord> out;
    SeriesFile f(Path(i, period), period);
    if (f.Open(true)) f.ReadAllBars(out);
    return out;
  }
  // The text goes to the same in.TVD each time, with both markets checked. The current time is
  // pinned at 2026-01-05 12:00 for the writer values.
  ImportResult Import(const std::string& text, ImportMode mode, DateRange range = {}) {
    test::WriteFile(root / "in.TVD", text);
    ImportRequest req;
    req.mode = mode;
    req.range = range;
    req.markets = {store.markets[0].get(), store.markets[1].get()};
    req.path = root / "in.TVD";
    req.now = LocalTime(2026, 1, 5, 12, 0);
    return ImportHistory(store, req);
  }

  // root must be declared before store, because store is built from root's path and members are
  // constructed in declaration order.
  test::TempDir root;
  InstrumentStore store{AppPaths::UnderRoot(root.path())};
  InstrumentInfo *cu = nullptr, *al = nullptr, *meal = nullptr;
};

class DataStore : public ::testing::Test, public Box {
 protected:
  void SetUp() override { Init(); }
};

// ---- formats ----

TEST(DataFormatTest, GoldenLinesOfBothFormats) {
  KLineRecord day = Bar(LocalTime(2006, 8, 8, 0, 0), 2600, 2610.5f, 2590, 2605, 1250, 3000);
  KLineRecord min = day;
  min.time = static_cast<int32_t>(LocalTime(2006, 8, 8, 9, 35));
  // Header and data lines end in CRLF. System lines show prices at the instrument's decimals.
  EXPECT_EQ(SystemHeaderLine("cu0608", 2, 10, 2), "****V1.0  cu0608  2  10  2  ****\r\n");
  EXPECT_EQ(SystemDataLine(day, kPeriodDay, 2), "20060808 2600.00 2610.50 2590.00 2605.00 1250 3000\r\n");
  EXPECT_EQ(SystemDataLine(min, kPeriodMin1, 2), "20060808(09:35) 2600.00 2610.50 2590.00 2605.00 1250 3000\r\n");
  // A text line with 0 decimals prints 2610.5 as 2610, while 1 decimal keeps 2610.5. Minute text
  // lines add a separate HH:MM field.
  EXPECT_EQ(TextDataLine("cu0608", day, kPeriodDay, 0), "cu0608 2006/08/08 2600 2610 2590 2605 1250 3000\r\n");
  EXPECT_EQ(TextDataLine("cu0608", min, kPeriodMin5, 1), "cu0608 2006/08/08 09:35 2600.0 2610.5 2590.0 2605.0 1250 3000\r\n");
}

TEST(DataFormatTest, DataLinesReadBackWithTheImportRules) {
  struct Case {
    const char* line;
    int period;
    bool parsed, valid;
    int64_t time;
  };
  // Parsed day lines come back stamped 08:00 local. A 1979 date, a zero price, or a negative
  // volume or seventh field still parses but marks the bar invalid.
  const Case cases[] = {
      {"20060808 2600.00 2610.00 2590.00 2605.00 1250 3000", kPeriodDay, true, true, LocalTime(2006, 8, 8, 8, 0)},
      {"20060808(09:35) 1 2 1 2 0 0", kPeriodMin1, true, true, LocalTime(2006, 8, 8, 9, 35)},
      {"19790808 1 2 1 2 0 0", kPeriodDay, true, false, LocalTime(1979, 8, 8, 8, 0)},
      {"20060808 0 2 1 2 0 0", kPeriodDay, true, false, LocalTime(2006, 8, 8, 8, 0)},
      {"20060808 1 2 1 2 -1 0", kPeriodDay, true, false, LocalTime(2006, 8, 8, 8, 0)},
      {"20060808 1 2 1 2 0 -1", kPeriodDay, true, false, LocalTime(2006, 8, 8, 8, 0)},
      {"20060808 1 2 1", kPeriodDay, false, false, 0},
      {"2006 1 2 1 2 0 0", kPeriodDay, false, false, 0},
      {"20060808 1 2 1 2 0 0", kPeriodMin5, false, false, 0},  // no minute in the time text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KLineRecord b;
    bool valid = true;
    ASSERT_EQ(ParseSystemDataLine(c.line, c.period, b, valid), c.parsed);
    // Lines that fail to parse have no time to compare, so only the parse result is checked.
    if (!c.parsed) continue;
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(b.time, c.time);
  }
}

TEST(DataFormatTest, DefaultPathsLiveInTheHomeDirectory) {
  // A trailing slash on the home directory is not doubled. The file name depends on both the
  // period and the format.
  EXPECT_EQ(DefaultExportPath(kPeriodDay, ExportFormat::kSystem, "/home/u"), "/home/u/Quote.TVD");
  EXPECT_EQ(DefaultExportPath(kPeriodMin1, ExportFormat::kText, "/home/u/"), "/home/u/TXTMIN1.TXT");
  EXPECT_EQ(DefaultExportPath(kPeriodMin5, ExportFormat::kSystem, "/h"), "/h/Quote.TV5");
  EXPECT_EQ(DefaultExportPath(kPeriodDay, ExportFormat::kText, "/h"), "/h/TXTDAY.TXT");
}

// ---- export ----

TEST_F(DataStore, ExportKeepsBarsStrictlyInsideTheRange) {
  std::vector<KLineRecord> bars;
  bars.push_back(Bar(LocalTime(2006, 7, 31, 23, 59), 1, 2, 1, 2));
  bars.push_back(Bar(LocalTime(2006, 8, 1, 0, 0), 1, 2, 1, 2));  // at the start: out
  bars.push_back(Bar(LocalTime(2006, 8, 1, 0, 1), 1, 2, 1, 2));
  bars.push_back(Bar(LocalTime(2006, 8, 8, 23, 59), 1, 2, 1, 2));
  bars.push_back(Bar(LocalTime(2006, 8, 8, 23, 59, 59), 1, 2, 1, 2));  // at the end: out
  Store(cu, bars, kPeriodMin1);
  ExportRequest req;
  req.period = kPeriodMin1;
  req.instruments = {cu};
  req.useRange = true;
  // Given mid-day times, the range covers the days of August 1 through 8. Bars exactly on its
  // start or end are excluded, as is 23:59 on July 31.
  req.range = DateRange::OfDays(LocalTime(2006, 8, 1, 15, 0), LocalTime(2006, 8, 8, 1, 0));
  req.path = root / "out.TV1";
  ExportResult r = ExportHistory(store, req);
  ASSERT_TRUE(r.created);
  // The header declares the 2 bars actually written, not the 5 stored.
  EXPECT_EQ(test::ReadFile(req.path),
            "****V1.0  cu0608  2  3  2  ****\r\n"
            "20060801(00:01) 1.00 2.00 1.00 2.00 100 50\r\n"
            "20060808(23:59) 1.00 2.00 1.00 2.00 100 50\r\n");
}

TEST_F(DataStore, ExportOfNothingLeavesAnEmptyFileAndSaysSo) {
  Store(cu, {DayBar(1)});
  ExportRequest req;
  req.path = root / "out.TVD";
  // With no markets or instruments chosen, the file is still created, empty, and nothingChosen is
  // set.
  ExportResult r = ExportHistory(store, req);
  EXPECT_TRUE(r.created);
  EXPECT_TRUE(r.nothingChosen);
  EXPECT_EQ(test::ReadFile(req.path), "");
  // An output directory that does not exist makes the export fail, with created false.
  req.path = root / "missing/dir/out.TVD";
  EXPECT_FALSE(ExportHistory(store, req).created);
}

TEST_F(DataStore, SystemExportImportedIntoAnEmptyRootGivesTheSameHistories) {
  std::vector<KLineRecord> cuBars, mealBars;
  for (int d = 1; d <= 9; ++d) cuBars.push_back(Bar(LocalTime(2006, 8, d, 8, 0), 2600.25f + d, 2700, 2500.5f, 2650, 1250, 3000 + d));
  for (int m = 0; m < 30; ++m) mealBars.push_back(Bar(LocalTime(2006, 9, 1 + m, 8, 0), 2800 + m, 2900, 2700, 2850, 10, 20));
  Store(cu, cuBars);
  Store(meal, mealBars);
  ExportRequest req;
  req.markets = {store.markets[0].get(), store.markets[1].get()};
  req.path = root / "all.TVD";
  // 9 copper day bars plus 30 meal day bars give 39. al has no day history and adds nothing.
  ASSERT_EQ(ExportHistory(store, req).barsWritten, 39);
  // Minute bars too, over a day boundary.
  std::vector<KLineRecord> minutes;
  for (int m = 0; m < 20; ++m) minutes.push_back(Bar(LocalTime(2006, 8, 8, 14, 55) + 60 * m, 2600 + m, 2621, 2600, 2601, 3, 7));
  Store(al, minutes, kPeriodMin1);
  ExportRequest mreq = req;
  mreq.period = kPeriodMin1;
  mreq.path = root / "all.TV1";
  ASSERT_EQ(ExportHistory(store, mreq).barsWritten, 20);

  // The second Box has its own temporary root, so the import starts from empty histories.
  Box other;  // an empty root with the same instruments
  other.Init();
  ImportRequest in;
  in.markets = {other.store.markets[0].get(), other.store.markets[1].get()};
  in.path = req.path;
  // The day file creates cu and meal, which makes two instruments written. The minute file then
  // creates only al.
  ImportResult r = ImportHistory(other.store, in);
  EXPECT_EQ(r.instrumentsWritten, 2);
  in.period = kPeriodMin1;
  in.path = mreq.path;
  EXPECT_EQ(ImportHistory(other.store, in).instrumentsWritten, 1);
  struct Pair {
    InstrumentInfo *mine, *theirs;
    int period;
  };
  for (const Pair& p : {Pair{cu, other.cu, kPeriodDay}, Pair{meal, other.meal, kPeriodDay}, Pair{al, other.al, kPeriodMin1}}) {
    std::vector<KLineRecord> a = Stored(p.mine, p.period), b = other.Stored(p.theirs, p.period);
    // The round trip must give byte-identical files, and then equal bars field by field.
    EXPECT_EQ(test::ReadFile(Path(p.mine, p.period)), test::ReadFile(other.Path(p.theirs, p.period)));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a[i].time, b[i].time);
      EXPECT_EQ(a[i].open, b[i].open);
      EXPECT_EQ(a[i].high, b[i].high);
      EXPECT_EQ(a[i].low, b[i].low);
      EXPECT_EQ(a[i].close, b[i].close);
      EXPECT_EQ(a[i].volume, b[i].volume);
      EXPECT_EQ(a[i].seventh, b[i].seventh);
    }
  }
  // Importing a period creates files only for instruments present in that period's file.
  EXPECT_FALSE(std::filesystem::exists(other.Path(other.al)));
  EXPECT_FALSE(std::filesystem::exists(other.Path(other.cu, kPeriodMin1)));
}

// ---- import ----

TEST_F(DataStore, DirectImportCreatesTheFileAndSkipsInvalidLines) {
  ImportResult r = Import(
      "****V1.0  cu0608  3  10  2  ****\r\n"
      "20060807 1 2 1 2 0 0\r\n"
      "19790808 1 2 1 2 0 0\r\n"
      "20060808 0 2 1 2 0 0\r\n"
      "20060809 1 2 1 2 0 0\r\n",
      ImportMode::kSupplement);
  // The 1979 line and the zero-open line are dropped. The other two days are stored at 08:00.
  EXPECT_EQ(r.linesDropped, 2);
  EXPECT_EQ(Times(Stored(cu)), (std::vector<int32_t>{static_cast<int32_t>(LocalTime(2006, 8, 7, 8, 0)),
                                                      static_cast<int32_t>(LocalTime(2006, 8, 9, 8, 0))}));
}

TEST_F(DataStore, DeclaredCountBoundsTheMergeStateOnly) {
  std::string lines;
  for (int d = 10; d <= 16; ++d) lines += "200608" + std::to_string(d) + " 1 2 1 2 0 0\r\n";
  Store(cu, {DayBar(1)});  // cu merges, al is direct
  // cu already has a stored file, so its import merges and is held to the declared 5 of 7 lines.
  // al is created directly and takes all 7.
  Import("****V1.0  cu0608  5  10  2  ****\r\n" + lines + "****V1.0  al0608  5  10  0  ****\r\n" + lines,
         ImportMode::kSupplement);
  EXPECT_EQ(Stored(cu).size(), 6u);  // day 1 and the first five
  EXPECT_EQ(Stored(al).size(), 7u);
}

TEST_F(DataStore, SkippedHeadersAndTextFilesChangeNothing) {
  Store(cu, {DayBar(1)});
  const std::string before = test::ReadFile(Path(cu));
  ImportResult r = Import(
      "****V1.0  cu0608  0  10  2  ****\r\n20060810 1 2 1 2 0 0\r\n"
      "****V1.0  zz9999  1  10  2  ****\r\n20060810 1 2 1 2 0 0\r\n"
      "cu0608 2006/08/10 1 2 1 2 0 0\r\n",
      ImportMode::kOverwrite);
  EXPECT_TRUE(r.opened);
  // The zero-count header and the unknown code are the two skipped instruments. The text-format
  // line matches neither header form.
  EXPECT_EQ(r.instrumentsSkipped, 2);
  EXPECT_EQ(test::ReadFile(Path(cu)), before);

  // An unchecked market's instrument is skipped.
  test::WriteFile(root / "m.TVD", "****V1.0  m0609  1  10  0  ****\r\n20060810 1 2 1 2 0 0\r\n");
  ImportRequest req;
  // Only SHFE is checked, so m0609 in DCE is skipped and no file is created for it.
  req.markets = {store.markets[0].get()};
  req.path = root / "m.TVD";
  EXPECT_EQ(ImportHistory(store, req).instrumentsSkipped, 1);
  EXPECT_FALSE(std::filesystem::exists(Path(meal)));
  req.path = root / "none.TVD";
  // An input path that does not exist gives opened false.
  EXPECT_FALSE(ImportHistory(store, req).opened);
}

TEST(MergeImportedTest, ModesOfTheMerge) {
  // The range covers August 3 to 5. The stored bars are days 1 to 10 at 08:00, each with close
  // 100.
  const DateRange range = DateRange::OfDays(LocalTime(2006, 8, 3, 0, 0), LocalTime(2006, 8, 5, 0, 0));
  std::vector<KLineRecord> stored;
  for (int d = 1; d <= 10; ++d) stored.push_back(ImportedDay(d, 100));
  auto closes = [](const std::vector<KLineRecord>& v) {
    std::vector<std::pair<int, float>> out;
    // Each bar is mapped to its August day number. For example, day 4 at 08:00 is (3*86400 +
    // 28800)/86400 + 1 = 4; times before August 1 map to 0.
    for (const KLineRecord& b : v) out.emplace_back(test::LocalTime(2006, 8, 1, 0, 0) <= b.time ? static_cast<int>((b.time - test::LocalTime(2006, 8, 1, 0, 0)) / 86400) + 1 : 0, b.close);
    return out;
  };
  using V = std::vector<std::pair<int, float>>;
  // Overwrite and supplement on a shared time.
  std::vector<KLineRecord> s = {ImportedDay(1, 100), ImportedDay(2, 100)}, in = {ImportedDay(2, 200), ImportedDay(3, 200)};
  // On the shared day 2, overwrite takes the imported close of 200 while supplement keeps the
  // stored 100. Day 3 is new either way.
  EXPECT_EQ(closes(MergeImported(s, in, ImportMode::kOverwrite, {})), (V{{1, 100}, {2, 200}, {3, 200}}));
  EXPECT_EQ(closes(MergeImported(s, in, ImportMode::kSupplement, {})), (V{{1, 100}, {2, 100}, {3, 200}}));
  // Range: stored days 3..5 replaced by the imported 4 and 5; imported 6 dropped.
  bool gap = true;
  // Stored days 3 to 5 are removed and imported days 4 and 5 put in. Imported day 6 falls outside
  // the range and is dropped, leaving stored day 6 as it was.
  EXPECT_EQ(closes(MergeImported(stored, {ImportedDay(4, 9), ImportedDay(5, 9), ImportedDay(6, 9)}, ImportMode::kRange, range, &gap)),
            (V{{1, 100}, {2, 100}, {4, 9}, {5, 9}, {6, 100}, {7, 100}, {8, 100}, {9, 100}, {10, 100}}));
  EXPECT_FALSE(gap);
  // Nothing imported inside the range: unchanged.
  EXPECT_EQ(closes(MergeImported(stored, {ImportedDay(9, 9)}, ImportMode::kRange, range)), closes(stored));
  // Range before and after all stored bars.
  std::vector<KLineRecord> late = {ImportedDay(8, 100), ImportedDay(9, 100)}, early = {ImportedDay(1, 100)};
  // When the range lies before every stored bar, the imported block goes first. When it lies after
  // them all, the block goes last.
  EXPECT_EQ(closes(MergeImported(late, {ImportedDay(4, 9)}, ImportMode::kRange, range)), (V{{4, 9}, {8, 100}, {9, 100}}));
  EXPECT_EQ(closes(MergeImported(early, {ImportedDay(4, 9)}, ImportMode::kRange, range)), (V{{1, 100}, {4, 9}}));
  // The gap: the block goes between the stored bars around the range.
  std::vector<KLineRecord> holed = {ImportedDay(1, 100), ImportedDay(2, 100), ImportedDay(8, 100)};
  // No stored bar falls inside the range, so gap is set and the block goes between days 2 and 8.
  EXPECT_EQ(closes(MergeImported(holed, {ImportedDay(4, 9), ImportedDay(5, 9)}, ImportMode::kRange, range, &gap)),
            (V{{1, 100}, {2, 100}, {4, 9}, {5, 9}, {8, 100}}));
  EXPECT_TRUE(gap);
}

TEST_F(DataStore, EachImportModeThroughTheFile) {
  struct Case {
    ImportMode mode;
    std::vector<float> closes;
  };
  const std::string text = "****V1.0  cu0608  2  10  2  ****\r\n20060802 5 6 4 5 0 0\r\n20060804 5 6 4 5 0 0\r\n";
  const DateRange range = DateRange::OfDays(LocalTime(2006, 8, 3, 0, 0), LocalTime(2006, 8, 5, 0, 0));
  // The stored closes are 1, 2, 3 and 8 on their days, and the imported days 2 and 4 close at 5.
  // Overwrite replaces day 2 and adds day 4. Supplement only adds day 4. Range drops stored day 3
  // and ignores imported day 2, which lies outside.
  for (const Case& c : {Case{ImportMode::kOverwrite, {1, 5, 3, 5, 8}}, Case{ImportMode::kSupplement, {1, 2, 3, 5, 8}},
                        Case{ImportMode::kRange, {1, 2, 5, 8}}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The history is rewritten for each mode, so the cases do not build on each other.
    Store(cu, {ImportedDay(1, 1), ImportedDay(2, 2), ImportedDay(3, 3), ImportedDay(8, 8)});
    Import(text, c.mode, range);
    std::vector<float> got;
    for (const KLineRecord& b : Stored(cu)) got.push_back(b.close);
    EXPECT_EQ(got, c.closes);
  }
  // The gap case through the file: no stored bar between the 3rd and the 5th.
  Store(cu, {ImportedDay(1, 1), ImportedDay(2, 2), ImportedDay(8, 8)});
  // With days 3 to 5 empty in the store, the range import counts one gap insert.
  EXPECT_EQ(Import(text, ImportMode::kRange, range).gapInserts, 1);
  std::vector<float> got;
  for (const KLineRecord& b : Stored(cu)) got.push_back(b.close);
  EXPECT_EQ(got, (std::vector<float>{1, 2, 5, 8}));
}

TEST(WriterValuesTest, FirstBarOfTodayInMinuteFiles) {
  const int64_t now = LocalTime(2026, 1, 5, 10, 0);
  std::vector<KLineRecord> bars = {Bar(LocalTime(2026, 1, 4, 14, 0), 1, 1, 1, 1), Bar(LocalTime(2026, 1, 5, 9, 1), 1, 1, 1, 1),
                                   Bar(LocalTime(2026, 1, 5, 9, 2), 1, 1, 1, 1)};
  // For a minute period, lastTime is the first bar of the current day (09:01), not the last bar,
  // and the writer value is 1.
  WriterValues w = WriterValuesFor(bars, kPeriodMin1, now);
  EXPECT_EQ(w.lastTime, static_cast<uint32_t>(bars[1].time));
  EXPECT_EQ(w.writerValue, 1u);
  // For the day period, lastTime is the last bar and the writer value is 0.
  w = WriterValuesFor(bars, kPeriodDay, now);
  EXPECT_EQ(w.lastTime, static_cast<uint32_t>(bars[2].time));
  EXPECT_EQ(w.writerValue, 0u);
  // With 12003 bars, only the last of which is today, a five-minute series gets writer value 2.
  std::vector<KLineRecord> many(12003, bars[0]);
  many[12002] = bars[1];
  EXPECT_EQ(WriterValuesFor(many, kPeriodMin5, now).writerValue, 2u);
}

TEST_F(DataStore, MergedMinuteFileCarriesTheWriterValues) {
  Store(cu, {Bar(LocalTime(2026, 1, 4, 14, 0), 1, 2, 1, 2), Bar(LocalTime(2026, 1, 4, 14, 1), 1, 2, 1, 2)}, kPeriodMin1);
  test::WriteFile(root / "in.TV1", "****V1.0  cu0608  2  3  2  ****\r\n20260105(09:01) 1 2 1 2 0 0\r\n20260105(09:02) 1 2 1 2 0 0\r\n");
  ImportRequest req;
  req.period = kPeriodMin1;
  req.markets = {store.markets[0].get()};
  req.path = root / "in.TV1";
  req.now = LocalTime(2026, 1, 5, 12, 0);
  ASSERT_EQ(ImportHistory(store, req).instrumentsWritten, 1);
  SeriesFile f(Path(cu, kPeriodMin1), kPeriodMin1);
  ASSERT_TRUE(f.Open(true));
  // Two stored bars from January 4 plus two imported from January 5 give 4. lastTime is the first
  // bar on the import's current day.
  EXPECT_EQ(f.header().count, 4u);
  EXPECT_EQ(f.header().lastTime, static_cast<uint32_t>(LocalTime(2026, 1, 5, 9, 1)));
  EXPECT_EQ(f.header().writerValue, 2u);
}

TEST_F(DataStore, AFailedRewriteLeavesTheOldFileWhole) {
  Store(cu, {DayBar(1), DayBar(2)});
  const std::string before = test::ReadFile(Path(cu));
  // The writer's temporary cannot be created: a directory stands in its place.
  std::filesystem::create_directory(Path(cu) + ".hxtmp-" + std::to_string(::getpid()));
  ImportResult r = Import("****V1.0  cu0608  1  10  2  ****\r\n20060805 1 2 1 2 0 0\r\n", ImportMode::kOverwrite);
  EXPECT_TRUE(r.createFailed);
  EXPECT_EQ(test::ReadFile(Path(cu)), before);
  CleanRules rules;
  rules.flags = kCleanTime;
  // Import, cleaning and editor save each go through the same rewrite. All three must fail and
  // leave the old bytes in place.
  EXPECT_EQ(CleanMarkets(store, {store.markets[0].get()}, kPeriodDay, rules, 0).failedPaths.size(), 1u);
  EXPECT_EQ(test::ReadFile(Path(cu)), before);
  EXPECT_FALSE(EditorSave(Path(cu), kPeriodDay, {DayBar(3)}, 0));
  EXPECT_EQ(test::ReadFile(Path(cu)), before);
}

TEST_F(DataStore, AStoppedImportLeavesTheCurrentFileAsItWas) {
  Store(cu, {DayBar(1)});
  const std::string before = test::ReadFile(Path(cu));
  test::WriteFile(root / "in.TVD", "****V1.0  cu0608  2  10  2  ****\r\n20060805 1 2 1 2 0 0\r\n20060806 1 2 1 2 0 0\r\n");
  std::atomic<bool> stop = false;
  ImportRequest req;
  req.markets = {store.markets[0].get()};
  req.path = root / "in.TVD";
  int calls = 0;
  // Each progress call reports a range of 20000. The stop flag is raised on the second call, and
  // the import must report stopped with the file untouched.
  ImportResult r = ImportHistory(store, req, [&](const DataProgress& p) {
    EXPECT_EQ(p.range, 20000);
    if (++calls == 2) stop = true;
  }, &stop);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(test::ReadFile(Path(cu)), before);
}

// ---- cleaning ----

TEST(CleanBarsTest, EachRuleInTurn) {
  const int64_t d7 = LocalTime(2006, 8, 7, 0, 0), d8 = LocalTime(2006, 8, 8, 0, 0), d9 = LocalTime(2006, 8, 9, 0, 0);
  struct Case {
    const char* name;
    unsigned flags;
    std::vector<KLineRecord> bars;
    std::vector<size_t> kept;  // indexes of the input
  };
  KLineRecord good7 = Bar(d7, 100, 110, 90, 100), good8 = Bar(d8, 100, 110, 90, 101), good9 = Bar(d9, 100, 110, 90, 102);
  // An hour after good7 on the same day, so the equal rule sees two bars for one day.
  KLineRecord same7 = Bar(d7 + 3600, 100, 111, 90, 100);
  // In the high-low case only the third bar passes. The limit case drops a high of 60000, above
  // the 50000 limit. The range rule drops August 1 and 3 as whole days but keeps July 31 and
  // August 4. Turning order on together with sort leaves sort without effect.
  const Case cases[] = {
      {"time", kCleanTime, {Bar(0, 1, 1, 1, 1), good7}, {1}},
      {"order", kCleanOrder, {good8, good7, good9}, {0, 2}},
      {"equal: same day", kCleanEqual, {good7, same7, good8}, {0, 2}},
      {"equal: same values", kCleanEqual, {good7, Bar(d8, 100, 110, 90, 100)}, {0}},
      {"negative", kCleanNegative, {Bar(d7, 1, 1, 1, 1, -1, 0), Bar(d8, 1, 1, 1, 1, 0, -1), good9}, {2}},
      {"price", kCleanPrice, {Bar(d7, 0, 1, 1, 1), Bar(d8, 1, 1, 1, -1), good9}, {2}},
      {"highlow", kCleanHighLow, {Bar(d7, 2605, 2600, 2610, 2605), Bar(d8, 100, 250, 100, 100), Bar(d9, 100, 150, 80, 120)}, {2}},
      {"limit", kCleanLimit, {Bar(d7, 100, 60000, 90, 100), good8}, {1}},
      {"range", kCleanRange, {Bar(LocalTime(2006, 7, 31, 0, 0), 1, 1, 1, 1), Bar(LocalTime(2006, 8, 1, 0, 0), 1, 1, 1, 1),
                              Bar(LocalTime(2006, 8, 3, 0, 0), 1, 1, 1, 1), Bar(LocalTime(2006, 8, 4, 0, 0), 1, 1, 1, 1)}, {0, 3}},
      {"sort", kCleanSort, {good9, good7, good8}, {1, 2, 0}},
      {"sort is off while order is on", kCleanSort | kCleanOrder, {good9, good7}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanRules rules;
    rules.flags = c.flags;
    // The limit and drop range are set for every case but only matter when their flag is on.
    rules.priceLimit = 50000;
    rules.drop = DateRange::OfDays(LocalTime(2006, 8, 1, 12, 0), LocalTime(2006, 8, 3, 12, 0));
    CleanedBars r = CleanBars(c.bars, kPeriodDay, rules, 0);
    std::vector<int32_t> want;
    for (size_t i : c.kept) want.push_back(c.bars[i].time);
    EXPECT_EQ(Times(r.kept), want);
  }
}

TEST(CleanBarsTest, ChangeRuleLooksAheadBeforeDropping) {
  auto close = [](int i, float c) { return Bar(LocalTime(2006, 8, 1, 0, 0) + i * 86400, c, c, c, c); };
  CleanRules rules;
  rules.flags = kCleanChange;
  // 700 after 2600 is below 30 %; the next five average 2600, so still out.
  std::vector<KLineRecord> bars = {close(0, 2600), close(1, 700)};
  for (int i = 2; i < 7; ++i) bars.push_back(close(i, 2600));
  EXPECT_EQ(CleanBars(bars, kPeriodDay, rules, 0).kept.size(), 6u);
  // A level shift: the next bars average near 700, so the bar stays.
  for (int i = 2; i < 7; ++i) bars[static_cast<size_t>(i)] = close(i, 700);
  EXPECT_EQ(CleanBars(bars, kPeriodDay, rules, 0).kept.size(), 7u);
  // The last bar has nothing ahead: dropped.
  std::vector<KLineRecord> tail = {close(0, 2600), close(1, 2600), close(2, 9000)};
  EXPECT_EQ(CleanBars(tail, kPeriodDay, rules, 0).kept.size(), 2u);
}

TEST(CleanBarsTest, DefaultsAndTheWriterValueOfTheCurrentSecond) {
  CleanRules rules;
  EXPECT_EQ(rules.flags, 0x002u | 0x004 | 0x008 | 0x010 | 0x020 | 0x040 | 0x400);
  EXPECT_EQ(rules.priceLimit, 50000.0);
  EXPECT_EQ(rules.changeLow, 30);
  EXPECT_EQ(rules.changeHigh, 200);
  const int64_t now = LocalTime(2026, 1, 5, 9, 2);
  std::vector<KLineRecord> bars;
  for (int m = 0; m < 4; ++m) bars.push_back(Bar(LocalTime(2026, 1, 5, 9, m), 100, 110, 90, 100 + m));
  // All four minute bars are kept, including 09:03, which is after now. The writer's lastTime is
  // now itself, with value 2.
  CleanedBars r = CleanBars(bars, kPeriodMin1, rules, now);
  EXPECT_EQ(r.kept.size(), 4u);
  EXPECT_EQ(r.writer.lastTime, static_cast<uint32_t>(now));
  EXPECT_EQ(r.writer.writerValue, 2u);
  r = CleanBars(bars, kPeriodDay, rules, now);
  EXPECT_EQ(r.writer.writerValue, 0u);
}

TEST_F(DataStore, CleaningRewritesEveryHistoryOfTheChosenMarkets) {
  Store(cu, {DayBar(1), DayBar(1), DayBar(2, 2610)});
  Store(meal, {DayBar(1), DayBar(1)});
  std::vector<DataProgress> seen;
  // Only SHFE is cleaned. cu loses its duplicate day 1, while meal in DCE keeps both of its bars.
  CleanResult r = CleanMarkets(store, {store.markets[0].get()}, kPeriodDay, CleanRules{}, 0,
                               [&](const DataProgress& p) { seen.push_back(p); });
  EXPECT_EQ(r.barsDropped, 1);
  EXPECT_EQ(Stored(cu).size(), 2u);
  EXPECT_EQ(Stored(meal).size(), 2u);
  // One progress call comes per SHFE instrument: cu and then al, with al's having position 2 of 2.
  // The label joins the market and instrument names.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].position, 2);
  EXPECT_EQ(seen[1].range, 2);
  EXPECT_EQ(seen[0].label, "SHFE: 沪铜");
}

TEST_F(DataStore, ClearingRemovesFilesAndCachedSeries) {
  Store(cu, {DayBar(1)});
  Store(cu, {DayBar(1)}, kPeriodMin5);
  cu->daySeries = std::make_unique<KLineSeries>(kPeriodDay, 1);
  // Two files are removed: cu's day history and its five-minute history. Cached series are cleared
  // by a separate call.
  EXPECT_EQ(ClearLocalHistory(store), 2);
  EXPECT_FALSE(std::filesystem::exists(Path(cu)));
  ClearCachedSeries(store);
  EXPECT_EQ(cu->daySeries, nullptr);
}

// ---- record editor ----

TEST(EditorTest, Validation) {
  BarFields ok{2006, 8, 8, 9, 35, 1, 1, 1, 1, 0, 0};
  EXPECT_TRUE(ValidBarFields(ok));
  struct Case {
    const char* name;
    void (*spoil)(BarFields&);
  };
  // Each case spoils one field of a valid set. An open of 0.00005 counts as invalid, just like
  // zero or negative prices.
  const Case cases[] = {
      {"year", [](BarFields& f) { f.year = 1980; }},      {"month 0", [](BarFields& f) { f.month = 0; }},
      {"month 13", [](BarFields& f) { f.month = 13; }},   {"day 0", [](BarFields& f) { f.day = 0; }},
      {"day 32", [](BarFields& f) { f.day = 32; }},       {"hour", [](BarFields& f) { f.hour = 24; }},
      {"minute", [](BarFields& f) { f.minute = 60; }},    {"open", [](BarFields& f) { f.open = 0.00005; }},
      {"high", [](BarFields& f) { f.high = 0; }},         {"low", [](BarFields& f) { f.low = -1; }},
      {"close", [](BarFields& f) { f.close = 0; }},       {"volume", [](BarFields& f) { f.volume = -1; }},
      {"interest", [](BarFields& f) { f.openInterest = -0.5; }},
  };
  for (const Case& c : cases) {
    BarFields f = ok;
    c.spoil(f);
    EXPECT_FALSE(ValidBarFields(f)) << c.name;
  }
}

TEST(EditorTest, InsertChangeDeleteAndTheListLine) {
  std::vector<KLineRecord> bars = {DayBar(1), DayBar(3)};
  // An insert returns the index where the bar landed. A bar whose time is already present returns
  // -1 and leaves the existing bar, close 5, in place.
  EXPECT_EQ(EditorInsert(bars, DayBar(2, 5)), 1);
  EXPECT_EQ(EditorInsert(bars, DayBar(2, 7)), -1);
  EXPECT_EQ(bars[1].close, 5);
  EXPECT_EQ(EditorInsert(bars, DayBar(9)), 3);
  // A change keeps the stored bar's time and takes every other field from the given bar.
  ASSERT_TRUE(EditorChange(bars, 1, Bar(0, 1, 2, 3, 4, 5, 6)));
  EXPECT_EQ(bars[1].time, DayBar(2).time);
  EXPECT_EQ(bars[1].seventh, 6);
  // Deleting the last of four bars returns 2, and deleting the first returns 0. That leaves days 2
  // and 3.
  EXPECT_EQ(EditorDelete(bars, 3), 2);
  EXPECT_EQ(EditorDelete(bars, 0), 0);
  EXPECT_EQ(Times(bars), (std::vector<int32_t>{DayBar(2).time, DayBar(3).time}));
  KLineRecord b = Bar(LocalTime(2006, 8, 8, 9, 35), 2600, 2610, 2590, 2605, 1250, 3000);
  // Minute lines show month/day and time, with the prices run together at the given decimals. Day
  // lines show the full date with space-padded columns.
  EXPECT_EQ(EditorLine(b, kPeriodMin1, 2), "08/08(09:35)2600.002610.002590.002605.00    1250    3000");
  EXPECT_EQ(EditorLine(b, kPeriodDay, 0), "2006/08/08    2600   2610   2590   2605    1250    3000");
  BarFields f = FieldsOfBar(b);
  EXPECT_EQ(BarFromFields(f).time, b.time);
}

TEST_F(DataStore, EditorKeepsTheNewest12000MinuteBars) {
  std::vector<KLineRecord> bars;
  for (int i = 0; i < 12500; ++i) bars.push_back(Bar(LocalTime(2006, 1, 1, 0, 0) + 60 * i, 1, 1, 1, 1 + static_cast<float>(i)));
  // A minute file keeps only the newest 12000 of 12500 bars, so the first 500 are lost. A day file
  // keeps all 12500.
  ASSERT_TRUE(EditorSave(Path(cu, kPeriodMin1), kPeriodMin1, bars, 0));
  std::vector<KLineRecord> got = Stored(cu, kPeriodMin1);
  ASSERT_EQ(got.size(), 12000u);
  EXPECT_EQ(got.front().time, bars[500].time);
  EXPECT_EQ(got.back().time, bars.back().time);
  ASSERT_TRUE(EditorSave(Path(cu), kPeriodDay, bars, 0));
  EXPECT_EQ(Stored(cu).size(), 12500u);
}

TEST_F(DataStore, CodeListWithPinyinInitials) {
  // Rows come in the order the instruments were added to SHFE. The initials are taken from the
  // instrument's name.
  std::vector<CodeListRow> rows = CodeList(*store.markets[0]);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].code, "cu0608");
  EXPECT_EQ(rows[0].name, test::kGbCopper);
  EXPECT_EQ(rows[0].initials, "HT");
  EXPECT_EQ(rows[1].code, "al0608");
}

}  // namespace
}  // namespace hx
