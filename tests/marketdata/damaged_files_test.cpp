// Damaged off-line files: every cut of a sound file and hostile headers must
// load what is sound, report the damage and keep the user's original file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "marketdata/instrument_store.h"
#include "marketdata/series_file.h"
#include "offline_scenario.h"
#include "store_fixtures.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::InChild;

using Files = std::map<std::string, std::string>;  // path below the root -> bytes

// The result of one load-and-save round. The three counts are taken right after LoadOffline and
// before SaveAll. damagedKept is true only when the aside file exists and matches, byte for byte,
// what was written for the target.
struct Outcome {
  LoadReport report;
  size_t markets = 0, instruments = 0, ticks = 0;
  bool damagedKept = false;  // "<file>.damaged" holds the bytes the load saw
};

// Loads `files` off-line in a fresh root, then saves everything back.
Outcome LoadAndSave(const Files& files, const std::string& target, int64_t now) {
  // Each call gets a fresh root, so no cut or case sees files left behind by another.
  test::TempDir root;
  AppPaths paths = AppPaths::UnderRoot(root.path());
  paths.CreateDirectories();
  for (const auto& [rel, bytes] : files) test::WriteFile(root / rel, bytes);
  Outcome out;
  {
    // The store lives in an inner scope, so it is destroyed before the aside file is checked.
    InstrumentStore store(paths);
    // The clock is pinned to the scenario's time, so which trades count as current does not depend
    // on when the test runs.
    store.clock = [now] { return now; };
    out.report = store.LoadOffline();
    out.markets = store.markets.size();
    out.instruments = store.instruments.size();
    // Ticks are summed over every loaded instrument, so a trade-file test counts every kept trade,
    // not just one instrument's.
    for (const auto& inst : store.instruments) out.ticks += inst->ticks.size();
    // Saving after the load checks that a save does not overwrite or remove the damaged original
    // that was set aside.
    store.SaveAll();
  }
  const std::string aside = root / (target + ".damaged");
  // files.at(target) throws if the target was never part of the input, so callers must name a file
  // they supplied.
  out.damagedKept = FileExists(aside) && test::ReadFile(aside) == files.at(target);
  return out;
}

// Runs every cut of files[target] shorter than the whole file. `sound(len)`
// gives what a load of the first `len` bytes must keep; at a `boundary` the
// cut file may look whole, elsewhere the damage must be reported.
template <typename Sound, typename Count>
void EveryCut(const Files& files, const std::string& target, const std::vector<size_t>& boundaries, int64_t now,
              Sound sound, Count count) {
  const std::string whole = files.at(target);
  std::vector<std::string> wrong;
  // The cut lengths run from 0 (an empty file) up to one byte short of the whole; the full file
  // itself is never loaded here.
  for (size_t len = 0; len < whole.size(); ++len) {
    // Only the target is cut. Every other file keeps its full bytes, so any loss comes from the
    // cut alone.
    Files cut = files;
    cut[target] = whole.substr(0, len);
    Outcome o = LoadAndSave(cut, target, now);
    std::ostringstream why;
    // A mismatch in either direction fails: losing sound records, or inventing records from a
    // partial one.
    if (count(o) != sound(len)) why << " kept " << count(o) << " of the " << sound(len) << " sound records;";
    const bool boundary = std::find(boundaries.begin(), boundaries.end(), len) != boundaries.end();
    // At a record boundary the cut file can be well formed and shorter, so a silent load is
    // allowed only there.
    if (!boundary && o.report.problems.empty()) why << " no problem reported;";
    // Even at a boundary, any reported problem requires the original bytes to have been set aside.
    if (!o.report.problems.empty() && !o.damagedKept) why << " original not kept as .damaged;";
    if (!why.str().empty()) wrong.push_back("cut at " + std::to_string(len) + ":" + why.str());
  }
  std::string summary;
  // At most twelve failures are listed, while the count covers all of them; one EXPECT reports
  // every cut at once.
  for (size_t i = 0; i < wrong.size() && i < 12; ++i) summary += wrong[i] + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << whole.size() << " cuts of " << target
                             << " went wrong, first ones:\n"
                             << summary;
}

class DamagedFiles : public testing::Test {
 protected:
  // With the third SQ instrument, SQ.Mkt has three record ends to cut across instead of fewer. The
  // trade file is absent unless a test adds it.
  DamagedFiles() {
    // Three instruments in SQ to have more than one record boundary.
    sc.sqInstruments.push_back({0x00000003, "third", 0, "cu2409", 0});
    files = {{"System/Market.dat", sc.MarketDat()},
             {"System/SQ.Mkt", sc.SqMkt()},
             {"System/DL.Mkt", sc.DlMkt()}};
  }
  test::OfflineScenario sc;
  Files files;
};

TEST_F(DamagedFiles, EveryCutOfMarketDat) {
  // The header is only the four-byte market count, set to 2.
  Bytes head;
  head.i32(2);
  Bytes first = head;
  test::PutMarketRecord(first, sc.sq);
  // The record counts step from 0 to 1 once the first market record is complete. Since no cut
  // reaches the whole length, 2 is never expected here.
  const size_t afterFirst = first.size(), whole = sc.MarketDat().size();
  EveryCut(
      files, "System/Market.dat", {head.size(), afterFirst}, sc.now,
      [&](size_t len) -> size_t { return len >= whole ? 2 : len >= afterFirst ? 1 : 0; },
      [](const Outcome& o) { return o.markets; });
}

TEST_F(DamagedFiles, EveryCutOfAMarketFile) {
  std::vector<size_t> boundaries;
  // This assumes a 2-byte prefix followed by 35-byte records, giving boundaries at 2, 37, 72 and
  // 107. The lambda below, for example, expects 2 + min(3, 38/35) = 3 instruments at a cut of 40.
  for (size_t k = 0; k <= 3; ++k) boundaries.push_back(2 + 35 * k);
  EveryCut(
      files, "System/SQ.Mkt", boundaries, sc.now,
      // SQ keeps its complete records; DL always has its two.
      [](size_t len) -> size_t { return 2 + (len < 2 ? 0 : std::min<size_t>(3, (len - 2) / 35)); },
      [](const Outcome& o) { return o.instruments; });
}

TEST_F(DamagedFiles, EveryCutOfTheTradeFile) {
  // All trades belong to the current day, so every complete one is kept.
  const std::vector<test::TradeEntry> entries = {
      {test::kKeyCopper, sc.copperKept}, {test::kKeyOption, {}}, {test::kKeyMeal, sc.mealStored}};
  files["DATA/Tavrel.dat"] = test::TavrelFile(entries);
  // The trade file starts with a 4-byte count. Each entry adds an 8-byte key-and-count head and
  // then 32 bytes per trade. So the first trade of the first entry ends at 4 + 8 + 32 = 44, and
  // each entry's end is also a boundary.
  std::vector<size_t> boundaries = {4}, tradeEnds;
  size_t pos = 4;
  for (const test::TradeEntry& e : entries) {
    pos += 8;
    for (size_t k = 0; k < e.ticks.size(); ++k) tradeEnds.push_back(pos += 32);
    boundaries.push_back(pos);
  }
  EveryCut(
      files, "DATA/Tavrel.dat", boundaries, sc.now,
      [&](size_t len) {
        // The sound count at a cut is the number of trades whose last byte lies within it.
        return static_cast<size_t>(std::count_if(tradeEnds.begin(), tradeEnds.end(), [&](size_t end) { return end <= len; }));
      },
      [](const Outcome& o) { return o.ticks; });
}

TEST_F(DamagedFiles, HostileHeaders) {
  Bytes sq, dl;
  test::PutMarketRecord(sq, sc.sq);
  test::PutMarketRecord(dl, sc.dl);
  const std::string records = sq.str() + dl.str();
  Bytes mktRecords;
  for (const test::MktRecord& r : sc.sqInstruments) test::PutMktRecord(mktRecords, r);
  Bytes copper, option, meal;
  // The entry heads written by hand here give copper a count of 4 and meal a count of 2, so the
  // whole trade file holds 6 trades.
  copper.u32(test::kKeyCopper).i32(4);
  for (const TickRecord& t : sc.copperKept) test::PutTick(copper, t);
  option.u32(test::kKeyOption).i32(0);
  meal.u32(test::kKeyMeal).i32(2);
  for (const TickRecord& t : sc.mealStored) test::PutTick(meal, t);
  const std::string trades = copper.str() + option.str() + meal.str();

  struct Case {
    const char* label;
    std::string file, bytes;
    // sound is the minimum that must load and most the maximum that may. A huge count leaves the
    // range open, because the loader may stop at the first bad record.
    size_t sound;  // records that must still be loaded
    size_t most;   // never more than what is there
  };
  // SQ.Mkt results include DL's two instruments. So "bytes after the last instrument" expects 2 +
  // 1 = 3, and a count of 5 expects 2 + 3 = 5. A negative option count must still keep copper's 4
  // trades and allows up to 6.
  const Case cases[] = {
      {"market count above what follows", "System/Market.dat", Bytes().i32(3).raw(records).str(), 2, 2},
      {"huge market count", "System/Market.dat", Bytes().i32(0x7FFFFFFF).raw(records).str(), 0, 2},
      {"negative market count", "System/Market.dat", Bytes().i32(-1).raw(records).str(), 0, 0},
      {"bytes after the last market", "System/Market.dat", Bytes().i32(1).raw(sq.str()).u8(1).u8(2).str(), 1, 1},
      {"huge name length", "System/Market.dat",
       Bytes().i32(1).u8(0xFF).u16(0xFFFF).u32(0xFFFFFFF0u).raw("abc").str(), 0, 0},
      {"huge text count", "System/Market.dat",
       Bytes().i32(1).text("M").text("DL").u8(0).text("").i64(0).i64(0).i64(0).i64(0).u16(0xFFFF).u32(0xFFFFFFFFu).text("t").str(),
       0, 0},
      {"huge instrument count", "System/SQ.Mkt", Bytes().u16(0xFFFF).u32(0xFFFFFFFFu).raw(mktRecords.str()).str(), 2, 5},
      {"instrument count above what follows", "System/SQ.Mkt", Bytes().count(5).raw(mktRecords.str()).str(), 5, 5},
      {"bytes after the last instrument", "System/SQ.Mkt",
       Bytes().count(1).raw(mktRecords.str().substr(0, 35)).raw("xyz").str(), 3, 3},
      {"huge trade-file count", "DATA/Tavrel.dat", Bytes().i32(0x7FFFFFFF).raw(trades).str(), 0, 6},
      {"negative trade-file count", "DATA/Tavrel.dat", Bytes().i32(-5).raw(trades).str(), 0, 0},
      {"negative trade count", "DATA/Tavrel.dat",
       Bytes().i32(3).raw(copper.str()).u32(test::kKeyOption).i32(-1).raw(meal.str()).str(), 4, 6},
      {"huge trade count", "DATA/Tavrel.dat",
       Bytes().i32(1).u32(test::kKeyCopper).i32(0x7FFFFFFF).raw(copper.str().substr(8)).str(), 0, 4},
      {"trade-file count above what follows", "DATA/Tavrel.dat", Bytes().i32(4).raw(trades).str(), 6, 6},
      {"bytes after the last trade", "DATA/Tavrel.dat", Bytes().i32(1).raw(copper.str()).raw("1234567").str(), 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Files f = files;
    f[c.file] = c.bytes;
    Outcome o = LoadAndSave(f, c.file, sc.now);
    // Every hostile header must be reported and its exact bytes set aside, whatever amount of data
    // survived.
    EXPECT_FALSE(o.report.problems.empty());
    EXPECT_TRUE(o.damagedKept);
    // Markets count for Market.dat, instruments (DL's two included) for SQ.Mkt, trades for Tavrel.dat.
    size_t got = c.file == "System/Market.dat" ? o.markets : c.file == "System/SQ.Mkt" ? o.instruments : o.ticks;
    EXPECT_GE(got, c.sound);
    EXPECT_LE(got, c.most);
  }
}

bool IsFifo(const std::string& path) {
  struct stat st {};
  // lstat checks the path itself without following a link. A missing path gives false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO where a data file belongs (nobody writes to it) is refused like a
// damaged file, without waiting, and neither set aside nor replaced: it is
// the user's.
TEST_F(DamagedFiles, AFifoInPlaceOfAFileIsReportedAndLeftAlone) {
  // These three files are added so every kind of data file the loader reads can be swapped for a
  // FIFO in turn.
  files["DATA/Tavrel.dat"] = sc.TavrelIn();
  files["User/Self.typ"] = Bytes().text(test::kGbUser).i32(0).count(1).text("Mine").str();
  files["Block/Mine.Blk"] = Bytes().text("Mine").text("").i32(0).i32(0).count(1).u32(test::kKeyCopper).str();
  for (const char* target : {"DATA/Tavrel.dat", "System/SQ.Mkt", "System/Market.dat", "Block/Mine.Blk", "User/Self.typ"}) {
    SCOPED_TRACE(target);
    test::TempDir root;
    AppPaths paths = AppPaths::UnderRoot(root.path());
    ASSERT_TRUE(paths.CreateDirectories());
    for (const auto& [rel, bytes] : files)
      if (rel != target) test::WriteFile(root / rel, bytes);
    const std::string path = root / target;
    // No process writes to this FIFO, so anything waiting on it for data would hang, not fail.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const int64_t now = sc.now;
    // The load runs through InChild; the lambda returns 0 only if a problem naming the FIFO was
    // reported.
    EXPECT_EQ(InChild([&] {
                InstrumentStore store(paths);
                store.clock = [now] { return now; };
                LoadReport report = store.LoadOffline();
                std::vector<std::string> problems = report.problems;
                // Problems with block files are kept apart from the load report, so both lists are
                // searched.
                problems.insert(problems.end(), store.blockProblems.begin(), store.blockProblems.end());
                const bool named = std::any_of(problems.begin(), problems.end(),
                                               [&](const std::string& p) { return p.rfind(path + ":", 0) == 0; });
                // Both saves run after the failed load, so the checks below also cover the writers
                // leaving the FIFO in place.
                store.SaveAll();
                store.SaveUserCategory();
                return named ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(IsFifo(path));
    EXPECT_FALSE(FileExists(path + ".damaged"));
  }
}

TEST(DamagedHistory, AFifoInPlaceOfAHistoryFileIsRefusedAndLeftAlone) {
  test::TempDir root;
  const std::string path = root / "cu2406.DAY";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_EQ(InChild([&] {
              SeriesFile f(path, kPeriodDay);
              // Each step has its own return code, so a failure shows which one went wrong.
              // Opening for read must fail with the kOther kind of error.
              if (f.Open(true) || f.openError() != SeriesFile::OpenError::kOther) return 1;
              // Opening for write and creating a new file must also both be refused on the FIFO.
              if (f.Open(false) || f.Create()) return 2;
              if (LoadSeries(path, kPeriodDay, 10).count != 0) return 3;
              // A one-bar day series is built so that SaveSeries has real data to try to write
              // over the FIFO.
              KLineSeries day(kPeriodDay, 1);
              day.count = 1;
              day.bars[0].time = static_cast<int32_t>(test::LocalTime(2024, 3, 13, 15, 0));
              return SaveSeries(path, day) ? 4 : 0;
            }),
            0);
  EXPECT_TRUE(IsFifo(path));
  EXPECT_FALSE(FileExists(path + ".damaged"));
}

}  // namespace
}  // namespace hx
