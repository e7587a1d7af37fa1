// Instrument keys and the three list messages that fill the store at log-in.
#include <sys/stat.h>

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/file_util.h"
#include "marketdata/instrument_store.h"
#include "store_fixtures.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::LocalTime;

// Keys pack three fields: the low 16 bits are the serial, the next 8 the kind and the top 8 the
// market index. For example, 0x0302000A splits into serial 0x000A = 10, kind 0x02 and market 0x03.
// The all-ones key shows that no field spills into its neighbour.
TEST(InstrumentKey, SplitsIntoSerialKindAndMarket) {
  struct Case {
    uint32_t key;
    unsigned serial, kind, market;
  };
  const Case cases[] = {
      {0x0302000Au, 10, 2, 3},
      {0x00010000u, 0, 1, 0},
      {0x12345678u, 0x5678, 0x34, 0x12},
      {0xFFFFFFFFu, 0xFFFF, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key);
    EXPECT_EQ(KeySerial(c.key), c.serial);
    EXPECT_EQ(KeyKind(c.key), c.kind);
    EXPECT_EQ(KeyMarket(c.key), c.market);
    // InstrumentInfo's own accessors must split the key the same way as the free functions.
    InstrumentInfo inst;
    inst.key = c.key;
    EXPECT_EQ(inst.kind(), c.kind);
    EXPECT_EQ(inst.marketIndex(), c.market);
  }
}

// The times are given as clock times on 1970-01-01. The store re-dates them against its clock when
// the list arrives.
ServerMarketRecord MarketRec(const std::string& name, const std::string& dirCode) {
  ServerMarketRecord r;
  r.name = name;
  r.dirCode = dirCode;
  // Times of day as the server sends them: seconds on 1970-01-01 local.
  r.firstOpen = static_cast<int32_t>(LocalTime(1970, 1, 1, 21, 0));
  r.firstClose = static_cast<int32_t>(LocalTime(1970, 1, 1, 23, 30));
  r.secondOpen = static_cast<int32_t>(LocalTime(1970, 1, 1, 9, 0));
  r.secondClose = static_cast<int32_t>(LocalTime(1970, 1, 1, 15, 0));
  return r;
}

// Decimals are fixed at 2. The three trailing floats become the instrument's previous close,
// settle and open interest quotes.
ServerInstrumentRecord InstRec(uint32_t key, const std::string& code, const std::string& name = "n",
                               float prevClose = 1, float prevSettle = 2, float prevOi = 3) {
  ServerInstrumentRecord r;
  r.key = key;
  r.code = code;
  r.name = name;
  r.decimals = 2;
  r.prevClose = prevClose;
  r.prevSettle = prevSettle;
  r.prevOpenInterest = prevOi;
  return r;
}

// The members are initialised in declaration order. root must therefore come before paths, which
// reads root.path(), and paths before store, which is built from it. The clock returns `now`, so
// market dating is the same on every run.
class StoreLists : public testing::Test {
 protected:
  // The directories are created before any test runs, so the store can write its data and system
  // folders.
  StoreLists() : paths(AppPaths::UnderRoot(root.path())), store(paths) {
    paths.CreateDirectories();
    store.clock = [this] { return now; };
  }
  test::TempDir root;
  AppPaths paths;
  InstrumentStore store;
  int64_t now = LocalTime(2024, 3, 13, 16, 0);
};

// The store keeps markets in list order, and each market's index is its position. A market with an
// empty dirCode gets no folder.
TEST_F(StoreLists, MarketListCreatesDatedMarketsWithDirectories) {
  store.AddMarketsFromServer({MarketRec(test::kGbShfe, "SQ"), MarketRec("B", ""), MarketRec("C", "DL")});
  ASSERT_EQ(store.markets.size(), 3u);
  EXPECT_EQ(store.marketCount, 3);
  const MarketInfo& sq = *store.markets[0];
  EXPECT_EQ(sq.name, test::kGbShfe);
  EXPECT_EQ(sq.dirCode, "SQ");
  // The first session (21:00–23:30) falls on the clock's day, 2024-03-13. The second (9:00–15:00)
  // falls on the next day. So a session that starts in the evening trades on into the next
  // morning.
  EXPECT_EQ(sq.firstOpen, LocalTime(2024, 3, 13, 21, 0));
  EXPECT_EQ(sq.firstClose, LocalTime(2024, 3, 13, 23, 30));
  EXPECT_EQ(sq.secondOpen, LocalTime(2024, 3, 14, 9, 0));
  EXPECT_EQ(sq.secondClose, LocalTime(2024, 3, 14, 15, 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.markets[static_cast<size_t>(i)]->index, i);
  EXPECT_TRUE(IsDirectory(paths.dataDir + "SQ"));
  EXPECT_TRUE(IsDirectory(paths.dataDir + "DL"));
  EXPECT_EQ(store.FindMarketByDirCode("DL"), store.markets[2].get());
  EXPECT_EQ(store.FindMarketByDirCode("dl"), nullptr);  // case-sensitive
}

TEST_F(StoreLists, SameMarketListTwiceChangesNothing) {
  const std::vector<ServerMarketRecord> list = {MarketRec("A", "MA"), MarketRec("B", "MB"), MarketRec("C", "MC")};
  store.AddMarketsFromServer(list);
  std::vector<MarketInfo*> first;
  for (const auto& m : store.markets) first.push_back(m.get());
  const int64_t o1 = store.markets[0]->firstOpen;

  now += 3 * 86400;  // a later log-in must not re-create or re-date existing markets
  store.AddMarketsFromServer(list);
  ASSERT_EQ(store.markets.size(), 3u);
  EXPECT_EQ(store.marketCount, 3);
  for (size_t i = 0; i < 3; ++i) {
    // Existing MarketInfo objects are kept, not rebuilt, so pointers held elsewhere stay valid
    // across log-ins.
    EXPECT_EQ(store.markets[i].get(), first[i]);
    EXPECT_EQ(store.markets[i]->index, i);
  }
  EXPECT_EQ(store.markets[0]->firstOpen, o1);

  // A new market takes its position in the list as index and is appended.
  store.AddMarketsFromServer({MarketRec("C", "MC"), MarketRec("D", "MD"), MarketRec("A", "MA"), MarketRec("B", "MB")});
  ASSERT_EQ(store.markets.size(), 4u);
  EXPECT_EQ(store.marketCount, 4);
  EXPECT_EQ(store.markets[3]->dirCode, "MD");
  EXPECT_EQ(store.markets[3]->index, 1);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(store.markets[i]->index, i);
}

// Lookups follow the count of the last list, even when older markets remain.
TEST_F(StoreLists, MarketCountComesFromTheLastList) {
  store.AddMarketsFromServer({MarketRec("A", "MA"), MarketRec("B", "MB"), MarketRec("C", "MC")});
  // The first argument is the server time of the list. Key 0x02000001 belongs to market 2, which
  // is inside a count of 3.
  store.AddInstrumentsFromServer(1, {InstRec(0x02000001, "c")});
  ASSERT_NE(store.FindByKey(0x02000001), nullptr);
  store.AddMarketsFromServer({MarketRec("A", "MA"), MarketRec("B", "MB")});
  EXPECT_EQ(store.markets.size(), 3u);
  EXPECT_EQ(store.marketCount, 2);
  // Market 2 is still stored, but the count is now 2, so a market-2 key no longer resolves.
  EXPECT_EQ(store.FindByKey(0x02000001), nullptr);
}

// An instrument no market can hold would float unreachable (and come again
// with every list): it is refused and counted.
TEST_F(StoreLists, InstrumentOfMarketIndexEqualToMarketCountIsRefused) {
  store.AddMarketsFromServer({MarketRec("A", "MA"), MarketRec("B", "MB"), MarketRec("C", "MC")});
  // Key 0x03000001 names market 3. With 3 markets the valid indexes are 0–2, so it is refused and
  // only "in" is stored.
  store.AddInstrumentsFromServer(100, {InstRec(0x02000001, "in"), InstRec(0x03000001, "out")});
  ASSERT_EQ(store.instruments.size(), 1u);
  EXPECT_EQ(store.instrumentCount, 1);
  EXPECT_EQ(store.refused.instruments, 1u);
  InstrumentInfo* in = store.FindByKey(0x02000001);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->Code(), "in");
  EXPECT_EQ(store.MarketOf(*in), store.markets[2].get());
  EXPECT_EQ(store.FindByCode("out"), nullptr);
}

// Names from the wire become folders and files: only plain names are taken,
// and a server cannot announce more than any exchange list holds.
TEST_F(StoreLists, UnusableNamesAndListsPastTheBoundsAreRefusedAndCounted) {
  // The markets are refused for a control byte in the dirCode (B), a newline (C) and a leading dot
  // (D). The control bytes in A's name are stripped instead, and that is not counted as a refusal.
  store.AddMarketsFromServer({MarketRec("A\x1b]0;x\x07", "MA"), MarketRec("B", "M\x1b[2J"), MarketRec("C", "MC\n"),
                              MarketRec("D", ".hidden"), MarketRec("E", "ME")});
  ASSERT_EQ(store.markets.size(), 5u);  // refused ones keep their place: keys count by position
  EXPECT_EQ(store.refused.markets, 3u);
  EXPECT_EQ(store.markets[0]->name, "A]0;x");
  // A refused market keeps an empty dirCode, so it has no file path and nothing is written for it.
  EXPECT_EQ(store.markets[1]->dirCode, "");
  EXPECT_EQ(store.MarketFilePath(*store.markets[1]), "");
  // Three codes are refused for control bytes or dots, and 0x01000001 is refused because its
  // market (B) was refused. That makes 4 refusals. 0x04000001 lands in market E, and the bell byte
  // is stripped from its name.
  store.AddInstrumentsFromServer(1, {InstRec(0x00000001, "ok"), InstRec(0x00000002, "a\x1b[2J"), InstRec(0x00000003, "b\nc"),
                                     InstRec(0x00000004, "..."), InstRec(0x01000001, "inrefused"),
                                     InstRec(0x04000001, "e1", "n\x07" "ame")});
  EXPECT_EQ(store.instruments.size(), 2u);
  EXPECT_EQ(store.refused.instruments, 4u);
  ASSERT_NE(store.FindByCode("e1"), nullptr);
  EXPECT_EQ(store.FindByCode("e1")->Name(), "name");
  std::vector<std::string> entries;
  // Only the two accepted markets got folders, so no refused name reached the file system.
  for (const auto& e : std::filesystem::directory_iterator(paths.dataDir)) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"MA", "ME"}));

  // 300 markets: the first 256 are taken.
  InstrumentStore big(paths);
  std::vector<ServerMarketRecord> many;
  // Each record gets a distinct dirCode, so none of the refusals come from duplicates.
  for (int i = 0; i < 300; ++i) many.push_back(MarketRec("m", "K" + std::to_string(i)));
  big.AddMarketsFromServer(many);
  EXPECT_EQ(big.markets.size(), kMaxServerMarkets);
  EXPECT_EQ(big.marketCount, static_cast<int>(kMaxServerMarkets));
  EXPECT_EQ(big.refused.markets, 300u - kMaxServerMarkets);

  // 200 010 instruments in one market: the first 200 000 are taken, in linear time.
  std::vector<ServerInstrumentRecord> list;
  // Keys 0 to 200 009 all have a top byte of 0, so every key names market 0. The kind byte varies
  // with the key's upper 16 bits.
  for (uint32_t i = 0; i < kMaxServerInstruments + 10; ++i) list.push_back(InstRec(i, "X" + std::to_string(i)));
  big.AddInstrumentsFromServer(2, list);
  EXPECT_EQ(big.instruments.size(), kMaxServerInstruments);
  EXPECT_EQ(big.refused.instruments, 10u);
  EXPECT_EQ(big.FindByKey(kMaxServerInstruments - 1)->Code(), "X" + std::to_string(kMaxServerInstruments - 1));
  // On a re-send each key is matched to its existing entry, so the size stays at the bound.
  big.AddInstrumentsFromServer(3, list);  // the same list again updates in place
  EXPECT_EQ(big.instruments.size(), kMaxServerInstruments);
  std::vector<PreviousValuesRecord> prev;
  // The fields are in record order: key, previous close, previous settle, previous open interest.
  for (uint32_t i = 0; i < kMaxServerInstruments; ++i) prev.push_back({i, 1.0f * i, 2, 3});
  big.ApplyPreviousValues(4, prev);  // as long a list, in linear time too
  EXPECT_EQ(big.FindByKey(kMaxServerInstruments - 1)->quote[kFieldPrevClose], 1.0f * (kMaxServerInstruments - 1));
}

// A session whose server sent the same tables as last time rewrites none of
// them (on a read-only or full disk it then has nothing to report either).
TEST_F(StoreLists, SameTablesFromTheServerAreNotRewritten) {
  // Each call builds a fresh store over the same folders. This mimics a new session that receives
  // the given tables.
  auto session = [&](const std::string& name) {
    auto s = std::make_unique<InstrumentStore>(paths);
    s->AddMarketsFromServer({MarketRec("A", "MA"), MarketRec("B", "MB")});
    s->AddInstrumentsFromServer(1, {InstRec(0x00000001, "a1", name), InstRec(0x01000001, "b1")});
    return s;
  };
  ASSERT_TRUE(session("n")->SaveAll());
  // A failed stat yields inode 0. A changed inode shows the file was replaced rather than left
  // alone.
  auto inode = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t ma = inode(paths.systemDir + "MA.Mkt"), mb = inode(paths.systemDir + "MB.Mkt"),
              market = inode(paths.systemDir + "Market.dat");
  ASSERT_NE(ma, 0u);
  ASSERT_TRUE(session("n")->SaveAll());
  EXPECT_EQ(inode(paths.systemDir + "MA.Mkt"), ma);
  EXPECT_EQ(inode(paths.systemDir + "MB.Mkt"), mb);
  EXPECT_EQ(inode(paths.systemDir + "Market.dat"), market);
  // Renaming a1 touches only market A's table. MB.Mkt keeps its inode.
  ASSERT_TRUE(session("renamed")->SaveAll());
  EXPECT_NE(inode(paths.systemDir + "MA.Mkt"), ma);
  EXPECT_EQ(inode(paths.systemDir + "MB.Mkt"), mb);
}

TEST_F(StoreLists, InstrumentListFillsAndLaterUpdatesInPlace) {
  store.AddMarketsFromServer({MarketRec("A", "MA"), MarketRec("B", "MB")});
  int chainBuilds = 0;
  // The hook counts how many times the option chains are rebuilt per instrument list.
  store.rebuildOptionChains = [&](InstrumentStore&) { ++chainBuilds; };
  // The kinds are 0, 1, 2, 4 and 2. Both kind-2 keys (0x00020003, 0x01020002) are the options. The
  // first three keys fall in market 0, the last two in market 1.
  store.AddInstrumentsFromServer(
      500, {InstRec(0x00000001, "f1", "a", 10, 11, 12), InstRec(0x00010002, "c1"), InstRec(0x00020003, "o1"),
            InstRec(0x01040001, "k4"), InstRec(0x01020002, "o2", "\xD6\xD0" "b")});
  // The first instrument list marks the store as initialised and records its server time.
  EXPECT_TRUE(store.initDone);
  EXPECT_EQ(store.latestServerTime, 500);
  EXPECT_EQ(chainBuilds, 1);
  EXPECT_EQ(store.instrumentCount, 5);
  EXPECT_FALSE(store.blocks.empty());
  ASSERT_EQ(store.optionList.size(), 2u);
  EXPECT_EQ(store.optionList[0]->Code(), "o1");
  EXPECT_EQ(store.optionList[1]->Code(), "o2");
  // The initials are derived from the instrument's name bytes.
  EXPECT_STREQ(store.optionList[1]->initials, "ZB");
  ASSERT_EQ(store.markets[0]->instruments.size(), 3u);
  EXPECT_EQ(store.markets[1]->instruments[1]->Code(), "o2");

  InstrumentInfo* f1 = store.FindByKey(0x00000001);
  ASSERT_NE(f1, nullptr);
  EXPECT_EQ(f1->quote[kFieldPrevClose], 10);
  EXPECT_EQ(f1->quote[kFieldPrevSettle], 11);
  EXPECT_EQ(f1->quote[kFieldPrevOpenInterest], 12);
  // A live quote is set here to check that a later list does not wipe it.
  f1->quote[kFieldLast] = 10.5f;

  // A second log-in: same key, new texts and previous values, older time.
  store.AddInstrumentsFromServer(400, {InstRec(0x00000001, "f1x", "\xB0\xA1", 20, 21, 22), InstRec(0x00020003, "o1")});
  // The server time only moves forward: 400 does not replace 500.
  EXPECT_EQ(store.latestServerTime, 500);
  EXPECT_EQ(store.instruments.size(), 5u);
  EXPECT_EQ(store.optionList.size(), 2u);
  EXPECT_EQ(store.markets[0]->instruments.size(), 3u);
  // The same object is updated, so there is no duplicate entry in the market's list or in
  // optionList.
  EXPECT_EQ(store.FindByKey(0x00000001), f1);
  EXPECT_EQ(f1->Code(), "f1x");
  EXPECT_EQ(f1->Name(), "\xB0\xA1");
  EXPECT_STREQ(f1->initials, "A");
  EXPECT_EQ(f1->quote[kFieldPrevClose], 20);
  EXPECT_EQ(f1->quote[kFieldPrevSettle], 21);
  EXPECT_EQ(f1->quote[kFieldPrevOpenInterest], 22);
  // The last price set before the second list survives. Only the three previous-value fields were
  // overwritten.
  EXPECT_EQ(f1->quote[kFieldLast], 10.5f);
}

TEST_F(StoreLists, PreviousValuesStopAtFirstUnknownKey) {
  store.AddMarketsFromServer({MarketRec("A", "MA")});
  store.AddInstrumentsFromServer(100, {InstRec(0x00000001, "a", "a", 1, 2, 3), InstRec(0x00000002, "b", "b", 4, 5, 6)});
  // The unknown key 0x99 ends the pass, so b's record after it is never applied.
  store.ApplyPreviousValues(
      200, {{0x00000001, 7, 8, 9}, {0x00000099, 0, 0, 0}, {0x00000002, 17, 18, 19}});
  const InstrumentInfo* a = store.FindByKey(0x00000001);
  const InstrumentInfo* b = store.FindByKey(0x00000002);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->quote[kFieldPrevClose], 7);
  EXPECT_EQ(a->quote[kFieldPrevSettle], 8);
  EXPECT_EQ(a->quote[kFieldPrevOpenInterest], 9);
  EXPECT_EQ(b->quote[kFieldPrevClose], 4);
  EXPECT_EQ(b->quote[kFieldPrevSettle], 5);
  EXPECT_EQ(b->quote[kFieldPrevOpenInterest], 6);
  EXPECT_EQ(store.latestServerTime, 200);
  // An empty list with an older time changes nothing, and the server time stays at 200.
  store.ApplyPreviousValues(150, {});
  EXPECT_EQ(store.latestServerTime, 200);
}

// Decoders read exactly the record: a vector of that size lets ASan see a
// read past it.
std::vector<char> Exact(const Bytes& b) { return std::vector<char>(b.str().begin(), b.str().end()); }

// The record is a 40-byte name field, a 21-byte directory field and four 32-bit signed times. A
// 39-character name and a 20-character code fill their fields up to the last byte.
TEST(ServerRecords, MarketRecordLayout) {
  const std::string name39(39, 'N');
  const std::string dir20 = "ABCDEFGHIJKLMNOPQRST";
  Bytes b;
  b.fixed(name39, 40).fixed(dir20, 21).i32(1000).i32(-2000).i32(3000).i32(0x7FFFFFFF);
  ASSERT_EQ(b.size(), kMarketRecordSize);
  std::vector<char> bytes = Exact(b);
  ServerMarketRecord r = DecodeMarketRecord(bytes.data());
  EXPECT_EQ(r.name, name39);
  EXPECT_EQ(r.dirCode, dir20);
  EXPECT_EQ(r.firstOpen, 1000);
  // A negative value must come back as signed.
  EXPECT_EQ(r.firstClose, -2000);
  EXPECT_EQ(r.secondOpen, 3000);
  EXPECT_EQ(r.secondClose, 0x7FFFFFFF);

  // Short texts padded in their fields must be cut at the end of the text.
  Bytes s;
  s.fixed(test::kGbShfe, 40).fixed("SQ", 21).i32(1).i32(2).i32(3).i32(4);
  bytes = Exact(s);
  r = DecodeMarketRecord(bytes.data());
  EXPECT_EQ(r.name, test::kGbShfe);
  EXPECT_EQ(r.dirCode, "SQ");
}

// The record is a 32-bit key, a 10-byte code, an 18-byte name, a 16-bit field, an 8-bit decimals
// field and three floats.
TEST(ServerRecords, InstrumentRecordLayoutIntoTheStore) {
  // Full-width code and name: no terminator in either field.
  const std::string code10 = "cu2406C700";
  const std::string name18 = test::kGbCopperOption + "C70000-XYZ12";
  ASSERT_EQ(name18.size(), 18u);
  Bytes b;
  // 0xFFFE in the 16-bit field must decode as -2, so the field is read as signed.
  b.u32(0x0302000A).fixed(code10, 10).fixed(name18, 18).u16(0xFFFE).u8(3).f32(1.5f).f32(2.5f).f32(-3.5f);
  // Code and name fill their full widths with no terminator, so the decoder must stop at each
  // field's width.
  ASSERT_EQ(b.size(), kInstrumentRecordSize);
  std::vector<char> bytes = Exact(b);
  ServerInstrumentRecord r = DecodeInstrumentRecord(bytes.data());
  EXPECT_EQ(r.key, 0x0302000Au);
  EXPECT_EQ(r.code, code10);
  EXPECT_EQ(r.name, name18);
  EXPECT_EQ(r.aux16, -2);
  EXPECT_EQ(r.decimals, 3);
  EXPECT_EQ(r.prevClose, 1.5f);
  EXPECT_EQ(r.prevSettle, 2.5f);
  EXPECT_EQ(r.prevOpenInterest, -3.5f);

  test::TempDir root;
  InstrumentStore store(AppPaths::UnderRoot(root.path()));
  store.clock = [] { return LocalTime(2024, 3, 13, 16, 0); };
  // Key 0x0302000A names market 3, so four markets are needed for it to be accepted. Its kind is
  // 2, which puts it on the option list.
  store.AddMarketsFromServer({MarketRec("A", "MA"), MarketRec("B", "MB"), MarketRec("C", "MC"), MarketRec("D", "MD")});
  store.AddInstrumentsFromServer(1, {r});
  InstrumentInfo* inst = store.FindByKey(0x0302000A);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->Code(), code10);
  EXPECT_EQ(inst->Name(), name18);
  EXPECT_EQ(inst->aux16, -2);
  EXPECT_EQ(inst->decimals, 3);
  EXPECT_STREQ(inst->initials, "TQQC70000-XYZ12");
  EXPECT_EQ(store.markets[3]->instruments, std::vector<InstrumentInfo*>{inst});
  EXPECT_EQ(store.optionList, std::vector<InstrumentInfo*>{inst});
}

// The record is a 32-bit key followed by previous close, settle and open interest as floats.
TEST(ServerRecords, PreviousValuesRecordLayout) {
  Bytes b;
  b.u32(0x01000002).f32(10.25f).f32(-1.0e8f).f32(12345.0f);
  ASSERT_EQ(b.size(), kPreviousValuesRecordSize);
  std::vector<char> bytes = Exact(b);
  PreviousValuesRecord r = DecodePreviousValuesRecord(bytes.data());
  EXPECT_EQ(r.key, 0x01000002u);
  EXPECT_EQ(r.prevClose, 10.25f);
  EXPECT_EQ(r.prevSettle, -1.0e8f);
  EXPECT_EQ(r.prevOpenInterest, 12345.0f);
}

}  // namespace
}  // namespace hx
