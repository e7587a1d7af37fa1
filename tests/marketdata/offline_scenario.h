#pragma once
// A small off-line universe: a night market "SQ" and a day market "DL",
// written by hand in the layouts of "Market.dat", the ".Mkt" files and
// "Tavrel.dat", as they would lie on disk at 14:30 on 2024-03-13.
#include <string>
#include <vector>

#include "store_fixtures.h"
#include "support/temp_dir.h"

namespace hx::test {

constexpr uint32_t kKeyCopper = 0x00000001;  // SQ, kind 0
constexpr uint32_t kKeyOption = 0x00020002;  // SQ, kind 2
constexpr uint32_t kKeyMeal = 0x01000001;    // DL, kind 0
constexpr uint32_t kKeyMeal4 = 0x01040002;   // DL, kind 4
constexpr uint32_t kKeyUnknown = 0x05000009;

struct OfflineScenario {
  int64_t now = LocalTime(2024, 3, 13, 14, 30);
  MarketDatRecord sq, dl;
  std::vector<MktRecord> sqInstruments, dlInstruments;
  // Trades as stored, and those that belong to the current trading day.
  std::vector<TickRecord> copperStored, copperKept, mealStored;
  std::vector<TickRecord> unknownStored;

  OfflineScenario() {
    sq = {kGbShfe, "SQ", 0, "aux",
          LocalTime(2024, 3, 12, 21, 0), LocalTime(2024, 3, 12, 23, 30),
          LocalTime(2024, 3, 13, 9, 0), LocalTime(2024, 3, 13, 15, 0),
          {"t1", "\xD6\xD0"}};
    dl = {kGbDce, "DL", 1, "",
          LocalTime(2024, 3, 13, 9, 0), LocalTime(2024, 3, 13, 11, 30),
          LocalTime(2024, 3, 13, 13, 30), LocalTime(2024, 3, 13, 15, 0),
          {}};
    sqInstruments = {{kKeyCopper, kGbCopper + "2406", 7, "cu2406", 0},
                     {kKeyOption, kGbCopperOption + "C70000", -3, "cu2406C700", 1}};
    dlInstruments = {{kKeyMeal, kGbMeal + "2409", 0, "m2409", 0},
                     {kKeyMeal4, kGbMeal + "2409-C-3000-XY", 258, "m2409-C-30", 2}};
    const TickRecord old = Tick(LocalTime(2024, 3, 11, 22, 0), 69000, 40, 90);
    const TickRecord auction = Tick(LocalTime(2024, 3, 12, 20, 59), 69900, 5, 95);
    copperKept = {Tick(LocalTime(2024, 3, 12, 21, 0, 0), 70000, 12, 100, 69990, 70000, 3, 4),
                  Tick(LocalTime(2024, 3, 12, 21, 0, 40), 70010, 15, 102, 70000, 70010, 1, 2),
                  Tick(LocalTime(2024, 3, 12, 21, 5, 10), 69990, 20, 101, 69980, 69990, 5, 6),
                  Tick(LocalTime(2024, 3, 13, 9, 1, 0), 70100, 31, 99, 70090, 70100, 7, 8)};
    copperStored = {old, auction};
    copperStored.insert(copperStored.end(), copperKept.begin(), copperKept.end());
    mealStored = {Tick(LocalTime(2024, 3, 13, 9, 30, 20), 3000, 7, 500, 2999, 3000, 10, 11),
                  Tick(LocalTime(2024, 3, 13, 14, 0, 0), 3010, 10, 498, 3009, 3010, 12, 13)};
    unknownStored = {Tick(LocalTime(2024, 3, 13, 9, 0), 1, 1, 1), Tick(LocalTime(2024, 3, 13, 9, 1), 2, 2, 2)};
  }

  std::string MarketDat() const {
    Bytes b;
    b.i32(2);
    PutMarketRecord(b, sq);
    PutMarketRecord(b, dl);
    return b.str();
  }
  std::string SqMkt() const { return MktFile(sqInstruments); }
  std::string DlMkt() const { return MktFile(dlInstruments); }
  // Not in store order; with a key the store does not know and no entry
  // for two instruments.
  std::string TavrelIn() const {
    return TavrelFile({{kKeyMeal, mealStored}, {kKeyUnknown, unknownStored}, {kKeyCopper, copperStored}});
  }
  // What a save writes back: every instrument in store order, only the
  // trades of the current trading day.
  std::string TavrelSaved() const {
    return TavrelFile({{kKeyCopper, copperKept}, {kKeyOption, {}}, {kKeyMeal, mealStored}, {kKeyMeal4, {}}});
  }

  void WriteAll(const std::string& root) const {
    WriteFile(root + "System/Market.dat", MarketDat());
    WriteFile(root + "System/SQ.Mkt", SqMkt());
    WriteFile(root + "System/DL.Mkt", DlMkt());
    WriteFile(root + "DATA/Tavrel.dat", TavrelIn());
  }
};

}  // namespace hx::test
