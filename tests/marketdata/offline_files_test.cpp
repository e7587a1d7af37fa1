// The three files that let the terminal start off-line, read and written back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "marketdata/instrument_store.h"
#include "offline_scenario.h"
#include "store_fixtures.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::LocalTime;
using test::ReadFile;
using test::WriteFile;

// Each test gets a fresh temporary root whose System and DATA directories the constructor creates,
// so the files one test writes never reach another.
class OfflineFiles : public testing::Test {
 protected:
  // The initializer calls root.path(), which works only because root is declared before paths; C++
  // builds members in declaration order, not in the order of this list.
  OfflineFiles() : paths(AppPaths::UnderRoot(root.path())) { paths.CreateDirectories(); }

  // Each call replaces the previous store, so a reference returned by an earlier call dangles
  // afterwards; the tests that call this twice keep each reference inside its own block.
  InstrumentStore& NewStore() {
    store = std::make_unique<InstrumentStore>(paths);
    // The lambda reads sc.now on every call rather than copying it, so the store's notion of the
    // current time is the scenario's 14:30 on 2024-03-13 and never the machine clock; which trades
    // count as today depends on this.
    store->clock = [this] { return sc.now; };
    return *store;
  }
  // The file name is appended with no separator added here, giving the same path that
  // OfflineScenario::WriteAll builds from the root.
  std::string Sys(const std::string& f) const { return paths.systemDir + f; }
  std::string Data(const std::string& f) const { return paths.dataDir + f; }

  test::TempDir root;
  AppPaths paths;
  test::OfflineScenario sc;
  std::unique_ptr<InstrumentStore> store;
};

// Every field a market record carries must come back unchanged; o1, c1, o2 and c2 are the two
// sessions' open and close times.
void ExpectMarket(const MarketInfo& m, const test::MarketDatRecord& r) {
  EXPECT_EQ(m.name, r.name);
  EXPECT_EQ(m.dirCode, r.dirCode);
  EXPECT_EQ(m.index, r.index);
  EXPECT_EQ(m.auxText, r.auxText);
  EXPECT_EQ(m.texts, r.texts);
  EXPECT_EQ(m.firstOpen, r.o1);
  EXPECT_EQ(m.firstClose, r.c1);
  EXPECT_EQ(m.secondOpen, r.o2);
  EXPECT_EQ(m.secondClose, r.c2);
}

void ExpectTicks(const std::vector<TickRecord>& got, const std::vector<TickRecord>& want) {
  // Checked as a fatal assertion first, so the loop never indexes past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(test::SameTick(got[i], want[i])) << "trade " << i;
}

// Minute points that are not zero, by index.
std::map<size_t, std::array<float, 3>> FilledMinutes(const InstrumentInfo& inst) {
  std::map<size_t, std::array<float, 3>> out;
  // A null minute array and an all-zero one both give an empty map, so an expected map of points
  // cannot tell them apart; tests that care check the pointer separately.
  if (!inst.minutes) return out;
  for (size_t i = 0; i < inst.minutes->size(); ++i) {
    const MinuteRecord& r = (*inst.minutes)[i];
    // A point counts as filled when any one of price, volume or seventh is nonzero.
    if (r.price != 0 || r.volume != 0 || r.seventh != 0) out[i] = {r.price, r.volume, r.seventh};
  }
  return out;
}

TEST_F(OfflineFiles, LoadsMarketsInstrumentsBlocksAndTrades) {
  sc.WriteAll(root.path());
  InstrumentStore& s = NewStore();
  // Set beforehand so the later check shows that LoadOffline itself clears the flag.
  s.initDone = true;
  LoadReport report = s.LoadOffline();
  EXPECT_TRUE(report.found);
  // gtest streams the message only when the check fails, and then problems is non-empty, so
  // front() never runs on an empty vector.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_FALSE(s.initDone);

  ASSERT_EQ(s.markets.size(), 2u);
  EXPECT_EQ(s.marketCount, 2);
  ExpectMarket(*s.markets[0], sc.sq);
  ExpectMarket(*s.markets[1], sc.dl);
  // A data directory is made for each market's dirCode during the load.
  EXPECT_TRUE(IsDirectory(Data("SQ")));
  EXPECT_TRUE(IsDirectory(Data("DL")));

  struct Want {
    uint32_t key;
    const char* code;
    std::string name;
    int aux16, decimals;
    const char* initials;
    size_t market;
  };
  // Expected in store order: SQ's two instruments in the order of SQ.Mkt, then DL's two; market is
  // the index into s.markets.
  const Want want[] = {
      {test::kKeyCopper, "cu2406", test::kGbCopper + "2406", 7, 0, "HT2406", 0},
      {test::kKeyOption, "cu2406C700", test::kGbCopperOption + "C70000", -3, 1, "TQQC70000", 0},
      {test::kKeyMeal, "m2409", test::kGbMeal + "2409", 0, 0, "DP2409", 1},
      {test::kKeyMeal4, "m2409-C-30", test::kGbMeal + "2409-C-3000-XY", 258, 2, "DP2409-C-3000-XY", 1},
  };
  ASSERT_EQ(s.instruments.size(), 4u);
  EXPECT_EQ(s.instrumentCount, 4);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].code);
    const InstrumentInfo& inst = *s.instruments[i];
    EXPECT_EQ(inst.key, want[i].key);
    EXPECT_EQ(inst.Code(), want[i].code);
    EXPECT_EQ(inst.Name(), want[i].name);
    EXPECT_EQ(inst.aux16, want[i].aux16);
    EXPECT_EQ(inst.decimals, want[i].decimals);
    EXPECT_STREQ(inst.initials, want[i].initials);
    // FindByKey must return the very object held in s.instruments, not a copy.
    EXPECT_EQ(s.FindByKey(want[i].key), &inst);
    EXPECT_EQ(s.MarketOf(inst), s.markets[want[i].market].get());
  }
  // Only the kind-2 key lands in optionList; the DL instrument of kind 4 does not.
  EXPECT_EQ(s.optionList, std::vector<InstrumentInfo*>{s.instruments[1].get()});

  ASSERT_EQ(s.blocks.size(), 3u);
  EXPECT_EQ(s.blocks[0].name, test::kGbShfe);
  EXPECT_EQ(s.blocks[1].name, test::kGbDce);
  EXPECT_EQ(s.blocks[2].name, test::kGbUser);
  ASSERT_EQ(s.blocks[1].blocks.size(), 1u);
  EXPECT_EQ(s.blocks[1].blocks[0].instruments, s.markets[1]->instruments);

  // Trades: older days, the auction before O1 and unknown keys are gone.
  const InstrumentInfo& copper = *s.instruments[0];
  // Of the six stored copper trades, the one from 2024-03-11 and the 20:59 auction before SQ's
  // 21:00 first open are dropped, leaving copperKept.
  ExpectTicks(copper.ticks, sc.copperKept);
  // The quote time is taken from the newest trade that was kept.
  EXPECT_EQ(copper.quoteTime, sc.copperKept.back().time);
  const InstrumentInfo& meal = *s.instruments[2];
  ExpectTicks(meal.ticks, sc.mealStored);
  EXPECT_EQ(meal.quoteTime, sc.mealStored.back().time);
  // Neither instrument has an entry in Tavrel.dat, so each has no trades, a quote time of 0 and no
  // minute array.
  for (size_t i : {1u, 3u}) {
    EXPECT_TRUE(s.instruments[i]->ticks.empty());
    EXPECT_EQ(s.instruments[i]->quoteTime, 0);
    EXPECT_EQ(s.instruments[i]->minutes, nullptr);
  }

  // Minute points: the volume of a trade is the rise of the cumulative
  // volume since the previous kept trade; the first kept trade counts whole.
  ASSERT_NE(copper.minutes, nullptr);
  // SQ runs 21:00 to 23:30 (150 points, indices 0 to 149) and 09:00 to 15:00, whose 09:00 point is
  // index 150.
  EXPECT_EQ(copper.minutes->size(), 511u);  // 150 + 360 minutes + 1
  using M = std::map<size_t, std::array<float, 3>>;
  // Traced: 21:00:00 counts its whole cumulative 12, and 21:00:40 adds 15 - 12 = 3, so point 0
  // holds volume 15 and the later price and seventh; 21:05:10 adds 20 - 15 = 5 at point 5;
  // 09:01:00 adds 31 - 20 = 11 at index 150 + 1.
  EXPECT_EQ(FilledMinutes(copper), (M{{0, {70010, 15, 102}}, {5, {69990, 5, 101}}, {151, {70100, 11, 99}}}));
  ASSERT_NE(meal.minutes, nullptr);
  EXPECT_EQ(meal.minutes->size(), 241u);
  // DL has 150 morning points from 09:00 and a second session from 13:30 starting at index 150:
  // 09:30:20 gives point 30 with its whole 7, and 14:00 gives point 150 + 30 with 10 - 7 = 3.
  EXPECT_EQ(FilledMinutes(meal), (M{{30, {3000, 7, 500}}, {180, {3010, 3, 498}}}));
}

TEST_F(OfflineFiles, SaveAllWritesBackTheSameBytes) {
  sc.WriteAll(root.path());
  InstrumentStore& s = NewStore();
  ASSERT_TRUE(s.LoadOffline().ok());
  EXPECT_TRUE(s.SaveAll());
  EXPECT_EQ(ReadFile(Sys("Market.dat")), sc.MarketDat());
  EXPECT_EQ(ReadFile(Sys("SQ.Mkt")), sc.SqMkt());
  EXPECT_EQ(ReadFile(Sys("DL.Mkt")), sc.DlMkt());
  // The saved Tavrel.dat lists every instrument in store order, including the two with no trades,
  // and drops the trade of the unknown key and the trades outside the trading day.
  EXPECT_EQ(ReadFile(Data("Tavrel.dat")), sc.TavrelSaved());
  // No path anywhere under the root may contain ".damaged".
  for (const std::string& p : test::TreeOf(root.path()))
    EXPECT_EQ(p.find(".damaged"), std::string::npos) << p;  // nothing was damaged
}

// An exit rewrites what changed only: thousands of markets must not cost one
// rename and sync each, and an empty market without a table file gets none.
TEST_F(OfflineFiles, SaveAllRewritesOnlyChangedTables) {
  sc.WriteAll(root.path());
  // A missing file yields inode 0. A rewrite through a new file and a rename gives a new inode, so
  // an unchanged inode shows that the file was left alone.
  auto inode = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  {
    Bytes b;  // a third market, listing no instruments and with no table file
    b.i32(3);
    test::PutMarketRecord(b, sc.sq);
    test::PutMarketRecord(b, sc.dl);
    // A copy of DL under the dirCode "EM", which has no .Mkt file on disk.
    test::MarketDatRecord empty = sc.dl;
    empty.dirCode = "EM";
    test::PutMarketRecord(b, empty);
    WriteFile(Sys("Market.dat"), b.str());
  }
  // Taken after Market.dat was rewritten with three markets, so the baseline already includes that
  // file.
  const ino_t market = inode(Sys("Market.dat")), sq = inode(Sys("SQ.Mkt")), dl = inode(Sys("DL.Mkt"));
  InstrumentStore& s = NewStore();
  ASSERT_TRUE(s.LoadOffline().ok());
  // Nothing changed since the load, so all three inodes must stay as they were, and the empty
  // market gets no table file.
  ASSERT_TRUE(s.SaveAll());
  EXPECT_EQ(inode(Sys("Market.dat")), market);
  EXPECT_EQ(inode(Sys("SQ.Mkt")), sq);
  EXPECT_EQ(inode(Sys("DL.Mkt")), dl);
  EXPECT_FALSE(std::filesystem::exists(Sys("EM.Mkt")));

  // Renames the first DL instrument, which marks only DL's table as changed.
  s.markets[1]->instruments[0]->SetName("renamed");
  ASSERT_TRUE(s.SaveAll());
  EXPECT_EQ(inode(Sys("SQ.Mkt")), sq);
  EXPECT_NE(inode(Sys("DL.Mkt")), dl);
  EXPECT_NE(ReadFile(Sys("DL.Mkt")).find("renamed"), std::string::npos);
  // Names live in the .Mkt files, so Market.dat still needs no rewrite.
  EXPECT_EQ(inode(Sys("Market.dat")), market);
}

// Market.dat of an older day: the times are re-dated before the trades are
// read, so today's trades and their minute points survive.
TEST_F(OfflineFiles, StaleSessionTimesAreRedatedBeforeTradesAreRead) {
  test::MarketDatRecord sq = sc.sq, dl = sc.dl;
  // Moves both sessions of both markets ten days into the past.
  for (test::MarketDatRecord* m : {&sq, &dl})
    for (int64_t* t : {&m->o1, &m->c1, &m->o2, &m->c2}) *t -= 10 * 86400;
  Bytes b;
  b.i32(2);
  test::PutMarketRecord(b, sq);
  test::PutMarketRecord(b, dl);
  // WriteAll also writes the current Market.dat, so the stale one must be written after it to take
  // its place.
  sc.WriteAll(root.path());
  WriteFile(Sys("Market.dat"), b.str());

  InstrumentStore& s = NewStore();
  ASSERT_TRUE(s.LoadOffline().ok());
  ASSERT_EQ(s.markets.size(), 2u);
  // The loaded session times match the scenario's current ones, so the ten days were added back.
  ExpectMarket(*s.markets[0], sc.sq);
  ExpectMarket(*s.markets[1], sc.dl);
  ExpectTicks(s.instruments[0]->ticks, sc.copperKept);
  EXPECT_NE(s.instruments[0]->minutes, nullptr);
}

TEST_F(OfflineFiles, LongTextPrefixesAndCountEscapes) {
  const std::string name(300, 'N');    // 0xFF + uint16
  const std::string aux(0xFFFE, 'a');  // 0xFF + 0xFFFF + uint32
  const std::string t254(254, 'b'), t255(255, 'c');
  const int64_t o1 = LocalTime(2024, 3, 13, 9, 0), c1 = LocalTime(2024, 3, 13, 11, 30);
  const int64_t o2 = LocalTime(2024, 3, 13, 13, 30), c2 = LocalTime(2024, 3, 13, 15, 0);
  auto marketDat = [&](bool escapedCount) {
    Bytes b;
    // Name length 300 does not fit one byte, so it is written as 0xFF and a u16. For the aux text,
    // 0xFFFE needs 0xFF, then the u16 escape 0xFFFF, then a u32. The u8(0) between "LP" and the
    // aux text is the market index.
    b.i32(1).u8(0xFF).u16(300).raw(name).text("LP").u8(0).u8(0xFF).u16(0xFFFF).u32(0xFFFE).raw(aux);
    b.i64(o1).i64(c1).i64(o2).i64(c2);
    // The text count is written either in its escaped form (0xFFFF and a u32) or in the short form
    // that count() produces.
    if (escapedCount)
      b.u16(0xFFFF).u32(3);
    else
      b.count(3);
    // 254 is the largest length a single byte carries, because 255 is itself the escape, so t255
    // needs 0xFF and a u16.
    b.u8(254).raw(t254).u8(0xFF).u16(255).raw(t255).text("t");
    return b.str();
  };
  // Key 1 (market 0), name "x", aux16 1, code "x1", decimals 0, in the field order of the
  // scenario's records.
  const test::MktRecord rec{0x00000001, "x", 1, "x1", 0};
  Bytes mkt;
  // The .Mkt instrument count is also written in its escaped form.
  mkt.u16(0xFFFF).u32(1);
  test::PutMktRecord(mkt, rec);
  WriteFile(Sys("Market.dat"), marketDat(true));
  WriteFile(Sys("LP.Mkt"), mkt.str());

  InstrumentStore& s = NewStore();
  LoadReport report = s.LoadOffline();
  EXPECT_TRUE(report.ok());
  ASSERT_EQ(s.markets.size(), 1u);
  const MarketInfo& m = *s.markets[0];
  EXPECT_EQ(m.name, name);
  EXPECT_EQ(m.dirCode, "LP");
  EXPECT_EQ(m.auxText, aux);
  EXPECT_EQ(m.texts, (std::vector<std::string>{t254, t255, "t"}));
  ASSERT_EQ(m.instruments.size(), 1u);
  EXPECT_EQ(m.instruments[0]->Code(), "x1");

  // Written back with the shortest prefix for each length.
  ASSERT_TRUE(s.SaveAll());
  // The saved file equals the short-form bytes and no longer the escaped ones written above, so it
  // was rewritten even though no field changed.
  EXPECT_EQ(ReadFile(Sys("Market.dat")), marketDat(false));
  EXPECT_EQ(ReadFile(Sys("LP.Mkt")), test::MktFile({rec}));
  // Tavrel.dat did not exist before the save; it is created with one entry and no trades.
  EXPECT_EQ(ReadFile(Data("Tavrel.dat")), test::TavrelFile({{0x00000001, {}}}));
}

TEST_F(OfflineFiles, MissingFiles) {
  {
    SCOPED_TRACE("no Market.dat");
    InstrumentStore& s = NewStore();
    LoadReport report = s.LoadOffline();
    // With no Market.dat there is nothing to load: found is false and ok() fails.
    EXPECT_FALSE(report.found);
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(s.markets.empty());
    EXPECT_TRUE(s.instruments.empty());
    EXPECT_EQ(s.instrumentCount, 0);
  }
  {
    // Missing DL.Mkt and Tavrel.dat are not failures: DL loads with no instruments, no instrument
    // has trades, and the three blocks are still built.
    SCOPED_TRACE("no DL.Mkt, no Tavrel.dat");
    WriteFile(Sys("Market.dat"), sc.MarketDat());
    WriteFile(Sys("SQ.Mkt"), sc.SqMkt());
    InstrumentStore& s = NewStore();
    LoadReport report = s.LoadOffline();
    EXPECT_TRUE(report.ok());
    ASSERT_EQ(s.markets.size(), 2u);
    EXPECT_EQ(s.markets[0]->instruments.size(), 2u);
    EXPECT_TRUE(s.markets[1]->instruments.empty());
    EXPECT_EQ(s.instrumentCount, 2);
    for (const auto& inst : s.instruments) EXPECT_TRUE(inst->ticks.empty());
    EXPECT_EQ(s.blocks.size(), 3u);
  }
}

// A market with empty name, dirCode and auxText and no texts is the smallest
// record the layout allows (38 bytes).
TEST_F(OfflineFiles, SmallestMarketRecordIsSound) {
  Bytes b;
  b.i32(2);
  for (int i = 0; i < 2; ++i) {
    test::PutMarketRecord(b, {"", "", static_cast<uint8_t>(i), "", LocalTime(2024, 3, 13, 9, 0),
                              LocalTime(2024, 3, 13, 11, 30), LocalTime(2024, 3, 13, 13, 30),
                              LocalTime(2024, 3, 13, 15, 0), {}});
  }
  // 4 bytes for the market count, then per record one length byte each for name, dirCode and
  // auxText, one index byte, four 8-byte times and a 2-byte text count: 3 + 1 + 32 + 2 = 38.
  ASSERT_EQ(b.size(), 4u + 2 * 38);
  WriteFile(Sys("Market.dat"), b.str());
  InstrumentStore& s = NewStore();
  LoadReport report = s.LoadOffline();
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(s.markets.size(), 2u);
}

// dirCodes come from the server and from Market.dat: a dirCode that is not a
// plain file name must never become a path outside DATA and System.
const char* const kUnsafeDirCodes[] = {"../x", "a/b", "..", "."};

// Each new path must be either a directory directly inside DATA or Tavrel.dat in DATA or a plain
// file directly inside System; in TreeOf's listing a trailing '/' marks a directory.
void ExpectOnlyStoreFiles(const std::set<std::string>& before, const std::set<std::string>& after) {
  for (const std::string& p : test::NewPaths(before, after)) {
    const bool dataDir = test::DirectlyInside(p, "DATA/") && p.back() == '/';
    const bool storeFile = p == "DATA/Tavrel.dat" || (test::DirectlyInside(p, "System/") && p.back() != '/');
    EXPECT_TRUE(dataDir || storeFile) << "unexpected " << p;
  }
}

TEST_F(OfflineFiles, UnsafeDirCodeFromTheServerMakesNoPath) {
  // Directories that would let a careless join succeed.
  MakeDir(Data("a"));
  // With DATA/a and System/a present, a plain join of "a/b" would succeed, so a missing file
  // cannot hide an unsafe path.
  MakeDir(Sys("a"));
  const std::set<std::string> before = test::TreeOf(root.path());

  InstrumentStore& s = NewStore();
  std::vector<ServerMarketRecord> list;
  // One market per unsafe dirCode, named "M" followed by the code, plus the safe market "ok" last.
  for (const char* dir : kUnsafeDirCodes) list.push_back({std::string("M") + dir, dir, 0, 0, 0, 0});
  list.push_back({"ok", "ok", 0, 0, 0, 0});
  s.AddMarketsFromServer(list);
  std::vector<ServerInstrumentRecord> insts;
  // The market index goes in the top byte of the key, so instrument i belongs to the i-th market
  // in list.
  for (uint32_t i = 0; i < list.size(); ++i) insts.push_back({(i << 24) | 1u, "c" + std::to_string(i), "n", 0, 0, 0, 0, 0});
  s.AddInstrumentsFromServer(1, insts);
  s.SaveAll();

  const std::set<std::string> after = test::TreeOf(root.path());
  ExpectOnlyStoreFiles(before, after);
  // The safe market still gets its data directory and its table file.
  EXPECT_TRUE(after.count("DATA/ok/"));
  EXPECT_TRUE(after.count("System/ok.Mkt"));
  // None of the unsafe codes may create anything at the root or nested under System/a or DATA/a.
  EXPECT_FALSE(after.count("x/"));
  EXPECT_FALSE(after.count("x.Mkt"));
  EXPECT_FALSE(after.count("DATA/a/b/"));
  EXPECT_FALSE(after.count("System/a/b.Mkt"));
  // The markets themselves are kept.
  EXPECT_EQ(s.markets.size(), list.size());
}

TEST_F(OfflineFiles, UnsafeDirCodeFromMarketDatIsNeverOpened) {
  // Instrument files planted where a joined path would lead.
  const std::string planted = test::MktFile({{0x00000001, "evil", 0, "evil", 0}});
  // Placed where "../x" joined to System would lead, so opening it would load the "evil"
  // instrument.
  WriteFile(root / "x.Mkt", planted);
  WriteFile(Sys("a/b.Mkt"), planted);
  MakeDir(Data("a"));
  Bytes b;
  b.i32(3);
  // Each record gets its own market index, 0 to 2.
  uint8_t index = 0;
  for (const char* dir : {"../x", "a/b", ".."}) {
    test::PutMarketRecord(b, {std::string("M") + dir, dir, index++, "", LocalTime(2024, 3, 13, 9, 0),
                              LocalTime(2024, 3, 13, 11, 30), LocalTime(2024, 3, 13, 13, 30),
                              LocalTime(2024, 3, 13, 15, 0), {}});
  }
  WriteFile(Sys("Market.dat"), b.str());
  const std::set<std::string> before = test::TreeOf(root.path());

  InstrumentStore& s = NewStore();
  s.LoadOffline();
  ASSERT_EQ(s.markets.size(), 3u);
  // No unsafe market loads an instrument, so neither planted file was read.
  for (const auto& m : s.markets) EXPECT_TRUE(m->instruments.empty()) << m->dirCode;
  EXPECT_EQ(s.FindByCode("evil"), nullptr);
  s.SaveAll();

  ExpectOnlyStoreFiles(before, test::TreeOf(root.path()));
  // The planted files stay byte for byte as written, and "../x" made no directory at the root.
  EXPECT_EQ(ReadFile(root / "x.Mkt"), planted);
  EXPECT_EQ(ReadFile(Sys("a/b.Mkt")), planted);
  EXPECT_FALSE(FileExists(root / "x"));
}

}  // namespace
}  // namespace hx
