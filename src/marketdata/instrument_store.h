#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/app_paths.h"
#include "marketdata/block.h"
#include "marketdata/instrument.h"
#include "marketdata/period_series.h"

namespace hx {

// One record of the server's market list, instrument list and previous values.
struct ServerMarketRecord {
  std::string name, dirCode;
  int32_t firstOpen = 0, firstClose = 0, secondOpen = 0, secondClose = 0;
};
struct ServerInstrumentRecord {
  uint32_t key = 0;
  std::string code, name;
  int16_t aux16 = 0;
  uint8_t decimals = 0;
  float prevClose = 0, prevSettle = 0, prevOpenInterest = 0;
};
struct PreviousValuesRecord {
  uint32_t key = 0;
  float prevClose = 0, prevSettle = 0, prevOpenInterest = 0;
};
constexpr size_t kMarketRecordSize = 77;
constexpr size_t kInstrumentRecordSize = 47;
constexpr size_t kPreviousValuesRecordSize = 16;
ServerMarketRecord DecodeMarketRecord(const char* p);
ServerInstrumentRecord DecodeInstrumentRecord(const char* p);
PreviousValuesRecord DecodePreviousValuesRecord(const char* p);

// Far above any real exchange list. A market's index is one byte of every
// key, so no key could reach a market past the 256th anyway.
constexpr size_t kMaxServerMarkets = 256;
constexpr size_t kMaxServerInstruments = 200000;

// What a server sent and the store did not take: names that cannot be file
// names, markets and instruments past the bounds, instruments of no market.
struct IntakeRefusals {
  uint64_t markets = 0, instruments = 0;
};

// What a load found wrong; the load keeps everything that was sound.
struct LoadReport {
  bool found = true;                  // false: "Market.dat" is missing or unreadable
  bool unreadable = false;            // it is there but cannot be read
  std::vector<std::string> problems;  // one clear line per damaged file
  bool ok() const { return found && problems.empty(); }
};

class InstrumentStore {
 public:
  explicit InstrumentStore(AppPaths paths);
  ~InstrumentStore();
  InstrumentStore(const InstrumentStore&) = delete;
  InstrumentStore& operator=(const InstrumentStore&) = delete;

  InstrumentInfo* FindByKey(uint32_t key) const;
  // MarketOf for every instrument at once, in one pass over the markets.
  std::unordered_map<const InstrumentInfo*, MarketInfo*> MarketsOfInstruments() const;
  InstrumentInfo* FindByCode(std::string_view code) const;
  InstrumentInfo* FindByName(std::string_view name) const;
  MarketInfo* FindMarketByDirCode(std::string_view dirCode) const;
  MarketInfo* MarketOf(const InstrumentInfo& inst) const;

  void RollSessionDay(MarketInfo& market);
  void AddMarketsFromServer(const std::vector<ServerMarketRecord>& records);
  void AddInstrumentsFromServer(int32_t serverTime, const std::vector<ServerInstrumentRecord>& records);
  void ApplyPreviousValues(int32_t serverTime, const std::vector<PreviousValuesRecord>& records);

  LoadReport LoadOffline();
  std::vector<std::string> loadProblems;  // the last LoadOffline's, for the start-up report
  // Writes "Market.dat", the ".Mkt" files and "Tavrel.dat"; false when one
  // of them could not be written (the others are still written), and
  // `failedWrites` then names them.
  bool SaveAll();
  std::vector<std::string> failedWrites;
  IntakeRefusals refused;

  // Blocks.
  void BuildBlockCategories();
  BlockCategory* FindCategoryByName(std::string_view name);
  Block* FindBlockByName(std::string_view name);
  Block* BlockOfMarket(const InstrumentInfo& inst);
  bool SaveBlock(const Block& block) const;
  std::string BlockFilePath(const Block& block) const;  // the file SaveBlock writes
  bool LoadBlock(Block& block);
  // The user's blocks and "Self.typ"; false when one could not be written,
  // and `failedWrites` then names them.
  bool SaveUserCategory();

  void AdvanceServerTime(int64_t t) {
    if (t > latestServerTime) latestServerTime = t;
  }

  const AppPaths& paths() const { return paths_; }
  std::string MarketFilePath(const MarketInfo& m) const;  // empty when the dirCode is unusable

  // Model.
  std::vector<std::unique_ptr<MarketInfo>> markets;
  int marketCount = 0;
  std::vector<std::unique_ptr<InstrumentInfo>> instruments;
  int instrumentCount = 0;
  std::vector<InstrumentInfo*> optionList;
  std::vector<BlockCategory> blocks;
  bool initDone = false;
  int64_t latestServerTime = 0;

  // Problems met while reading block files (kept for the CLI to report).
  std::vector<std::string> blockProblems;

  // Hooks for later layers; unset ones are skipped.
  std::function<void(InstrumentStore&)> rebuildOptionChains;
  // The clock of the session housekeeping; replaced by tests.
  std::function<int64_t()> clock;

 private:
  void EnsureMarketDirectory(const MarketInfo& m) const;
  void LoadMarketFile(MarketInfo& m, LoadReport& report);
  void LoadTradeFile(LoadReport& report);
  void FillCategoryFromSelfTyp(BlockCategory& cat);

  AppPaths paths_;
  // FindByKey for every key at once.
  std::unordered_map<uint32_t, InstrumentInfo*> KeyIndex() const;
  // Writes `data` unless the file already holds exactly that.
  bool WriteIfChanged(const std::string& path, std::string_view data);

  std::vector<std::string> damagedFiles_;  // set aside before they are rewritten
  // The bytes each table file holds as last read or written: an exit rewrites
  // only what changed (an absent ".Mkt" holds an empty list).
  std::unordered_map<std::string, std::string> onDisk_;
};

}  // namespace hx
