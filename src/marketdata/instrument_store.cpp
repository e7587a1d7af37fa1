/*
 * Keeps the store of markets and instruments and moves it between three sources: the server's
 * fixed-size records, the offline table files (Market.dat, one .Mkt file per market, Tavrel.dat of
 * trades), and the live model the rest of the program reads. Server intake builds markets first
 * and instruments after, because an instrument is only accepted when the market its key names
 * exists and has a usable folder name. LoadOffline reads Market.dat, then each market's .Mkt file,
 * rolls each market onto the current session day, and replays saved trades last, so that trades
 * older than the session open are dropped. onDisk_ and damagedFiles_ carry what each file held
 * across load and save, so SaveAll rewrites only changed files and sets damaged ones aside before
 * writing over them.
 */
#include "marketdata/instrument_store.h"

#include <algorithm>

#include "base/archive.h"
#include "base/byte_order.h"
#include "base/file_util.h"
#include "base/gbk.h"
#include "base/local_time.h"

namespace hx {

// Fixed layout of 77 bytes: a 40-byte name at 0, a 21-byte folder code at 40, then four 32-bit
// session times at 61, 65, 69 and 73 (61 + 4 * 4 = 77).
ServerMarketRecord DecodeMarketRecord(const char* p) {
  ServerMarketRecord r;
  r.name = FixedText(p, 40);
  r.dirCode = FixedText(p + 40, 21);
  r.firstOpen = LoadI32(p + 61);
  r.firstClose = LoadI32(p + 65);
  r.secondOpen = LoadI32(p + 69);
  r.secondClose = LoadI32(p + 73);
  return r;
}

// Fixed layout of 47 bytes: key at 0, 10-byte code at 4, 18-byte name at 14, a 16-bit field at 32,
// one decimals byte at 34, then three floats at 35, 39 and 43.
ServerInstrumentRecord DecodeInstrumentRecord(const char* p) {
  ServerInstrumentRecord r;
  r.key = LoadU32(p);
  r.code = FixedText(p + 4, 10);
  r.name = FixedText(p + 14, 18);
  r.aux16 = LoadI16(p + 32);
  r.decimals = static_cast<uint8_t>(p[34]);
  r.prevClose = LoadF32(p + 35);
  r.prevSettle = LoadF32(p + 39);
  r.prevOpenInterest = LoadF32(p + 43);
  return r;
}

// Sixteen bytes: the key, then previous close, previous settlement and previous open interest as
// floats.
PreviousValuesRecord DecodePreviousValuesRecord(const char* p) {
  return PreviousValuesRecord{LoadU32(p), LoadF32(p + 4), LoadF32(p + 8), LoadF32(p + 12)};
}

// The clock defaults to NowSeconds and drives RollSessionDay; tests put their own in its place.
InstrumentStore::InstrumentStore(AppPaths paths) : clock(NowSeconds), paths_(std::move(paths)) {}

InstrumentStore::~InstrumentStore() = default;

// Only the market that the key names is searched, so an instrument listed under another market is
// not found by key.
InstrumentInfo* InstrumentStore::FindByKey(uint32_t key) const {
  size_t index = KeyMarket(key);
  if (index >= static_cast<size_t>(marketCount) || index >= markets.size()) return nullptr;
  for (InstrumentInfo* inst : markets[index]->instruments)
    if (inst->key == key) return inst;
  return nullptr;
}

std::unordered_map<const InstrumentInfo*, MarketInfo*> InstrumentStore::MarketsOfInstruments() const {
  // As MarketOf: the market the key names when it lists the instrument, else
  // the first market that lists it.
  std::unordered_map<const InstrumentInfo*, MarketInfo*> of;
  // n bounds which positions count as an instrument's own market. That entry overwrites any
  // earlier one through operator[], while emplace keeps whichever other market listed the
  // instrument first.
  const size_t n = std::min(markets.size(), static_cast<size_t>(std::max(marketCount, 0)));
  for (size_t i = 0; i < markets.size(); ++i)
    for (const InstrumentInfo* inst : markets[i]->instruments)
      if (i < n && inst->marketIndex() == i)
        of[inst] = markets[i].get();
      else
        of.emplace(inst, markets[i].get());
  return of;
}

InstrumentInfo* InstrumentStore::FindByCode(std::string_view code) const {
  for (const auto& inst : instruments)
    if (inst->Code() == code) return inst.get();
  return nullptr;
}

InstrumentInfo* InstrumentStore::FindByName(std::string_view name) const {
  for (const auto& inst : instruments)
    if (inst->Name() == name) return inst.get();
  return nullptr;
}

MarketInfo* InstrumentStore::FindMarketByDirCode(std::string_view dirCode) const {
  for (const auto& m : markets)
    if (m->dirCode == dirCode) return m.get();
  return nullptr;
}

// Prefers the market named by the instrument's index, and only if that market actually lists the
// instrument. Otherwise it falls back to a linear scan of every market.
MarketInfo* InstrumentStore::MarketOf(const InstrumentInfo& inst) const {
  size_t index = inst.marketIndex();
  if (index < markets.size() && index < static_cast<size_t>(marketCount)) {
    MarketInfo* m = markets[index].get();
    if (std::find(m->instruments.begin(), m->instruments.end(), &inst) != m->instruments.end()) return m;
  }
  for (const auto& m : markets)
    if (std::find(m->instruments.begin(), m->instruments.end(), &inst) != m->instruments.end()) return m.get();
  return nullptr;
}

// Moves the four session times onto the current session and forces open1 <= close1 <= open2 <=
// close2, one day at a time. Example: if the times land on date D as 21:00, 02:30, 09:00 and
// 15:00, close1 < open1, so the last three move to D+1. If now is still before 15:00 on D, all
// four move back a day, giving 21:00 on D-1 to 15:00 on D.
void InstrumentStore::RollSessionDay(MarketInfo& m) {
  constexpr int64_t kDay = 86400;
  int64_t now = clock();
  int64_t oldO1 = m.firstOpen;
  int64_t o1 = OnLocalDate(m.firstOpen, now), c1 = OnLocalDate(m.firstClose, now);
  int64_t o2 = OnLocalDate(m.secondOpen, now), c2 = OnLocalDate(m.secondClose, now);
  if (c1 < o1) c1 += kDay, o2 += kDay, c2 += kDay;
  if (o2 < c1) o2 += kDay, c2 += kDay;
  if (c2 < o2) c2 += kDay;
  if (now < c2 - kDay) o1 -= kDay, c1 -= kDay, o2 -= kDay, c2 -= kDay;
  m.firstOpen = o1;
  m.firstClose = c1;
  m.secondOpen = o2;
  m.secondClose = c2;
  // A new session open discards the minute array and every tick before the new open. The first
  // roll of a fresh market (old open 0) keeps its data.
  if (o1 != oldO1 && oldO1 != 0) {
    for (InstrumentInfo* inst : m.instruments) {
      inst->minutes.reset();
      auto keep = std::find_if(inst->ticks.begin(), inst->ticks.end(),
                               [&](const TickRecord& t) { return t.time >= o1; });
      inst->ticks.erase(inst->ticks.begin(), keep);
    }
  }
}

void InstrumentStore::EnsureMarketDirectory(const MarketInfo& m) const {
  // dirCode comes from the server or a file: it never names a path outside DATA.
  if (!m.dirCode.empty() && IsSafeFileName(m.dirCode)) MakeDir(paths_.dataDir + m.dirCode);
}

// The .Mkt file sits in the system folder, not in the market's data folder.
std::string InstrumentStore::MarketFilePath(const MarketInfo& m) const {
  std::string file = m.dirCode + ".Mkt";
  return IsSafeFileName(file) ? paths_.systemDir + file : std::string();
}

// A record's position i becomes the market's index, since keys name markets by position. A usable
// folder code that is already present is skipped without a new entry.
void InstrumentStore::AddMarketsFromServer(const std::vector<ServerMarketRecord>& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (i >= kMaxServerMarkets || markets.size() >= kMaxServerMarkets) {
      refused.markets += records.size() - i;
      break;
    }
    const ServerMarketRecord& r = records[i];
    // A name that cannot be a folder keeps its place (keys count markets by
    // position) as a market without files, whose instruments are refused.
    const bool usable = IsSafeFileName(r.dirCode);
    if (!usable)
      ++refused.markets;
    else if (FindMarketByDirCode(r.dirCode))
      continue;
    auto m = std::make_unique<MarketInfo>();
    m->index = static_cast<uint8_t>(i);
    m->name = CleanServerText(r.name, 40, false);
    if (usable) m->dirCode = r.dirCode;
    m->firstOpen = r.firstOpen;
    m->firstClose = r.firstClose;
    m->secondOpen = r.secondOpen;
    m->secondClose = r.secondClose;
    RollSessionDay(*m);
    EnsureMarketDirectory(*m);
    markets.push_back(std::move(m));
  }
  // Counts the records up to the limit, including skipped duplicates, so it can exceed
  // markets.size(); every lookup checks both bounds.
  marketCount = static_cast<int>(std::min(records.size(), kMaxServerMarkets));
}

std::unordered_map<uint32_t, InstrumentInfo*> InstrumentStore::KeyIndex() const {
  // One lookup table for a whole list: finding each key in its market's list
  // would make a long list quadratic. The first match wins, as in FindByKey.
  std::unordered_map<uint32_t, InstrumentInfo*> index;
  // Only an instrument whose own index names the market it sits in gets an entry, so a key finds
  // what FindByKey would find.
  index.reserve(instruments.size());
  for (size_t i = 0; i < markets.size() && i < static_cast<size_t>(std::max(marketCount, 0)); ++i)
    for (InstrumentInfo* inst : markets[i]->instruments)
      if (inst->marketIndex() == i) index.emplace(inst->key, inst);
  return index;
}

// Existing keys are updated in place; new keys make new instruments. A new key is refused when its
// market is out of range or has no folder, when its code cannot be a file name, or when the
// instrument limit is reached.
void InstrumentStore::AddInstrumentsFromServer(int32_t serverTime, const std::vector<ServerInstrumentRecord>& records) {
  AdvanceServerTime(serverTime);
  std::unordered_map<uint32_t, InstrumentInfo*> known = KeyIndex();
  for (const ServerInstrumentRecord& r : records) {
    auto found = known.find(r.key);
    InstrumentInfo* inst = found == known.end() ? nullptr : found->second;
    bool created = inst == nullptr;
    if (created) {
      const size_t index = KeyMarket(r.key);
      if (index >= static_cast<size_t>(marketCount) || index >= markets.size() || markets[index]->dirCode.empty() ||
          !IsSafeFileName(r.code) || instruments.size() >= kMaxServerInstruments) {
        ++refused.instruments;
        continue;
      }
      instruments.push_back(std::make_unique<InstrumentInfo>());
      inst = instruments.back().get();
      // Entering a new instrument in the table lets a later duplicate key in the same list update
      // it rather than make a second one.
      known.emplace(r.key, inst);
    } else if (!IsSafeFileName(r.code)) {
      ++refused.instruments;  // keeps the code it has
      continue;
    }
    inst->key = r.key;
    inst->SetCode(r.code);
    inst->SetName(CleanServerText(r.name, 18, false));
    inst->aux16 = r.aux16;
    inst->decimals = r.decimals;
    inst->quote[kFieldPrevClose] = r.prevClose;
    inst->quote[kFieldPrevSettle] = r.prevSettle;
    inst->quote[kFieldPrevOpenInterest] = r.prevOpenInterest;
    if (created) {
      // Only new instruments join their market's list and the option list, so repeated updates
      // never add duplicates.
      markets[inst->marketIndex()]->instruments.push_back(inst);
      if (inst->kind() == kKindOption) optionList.push_back(inst);
    }
  }
  // The option chains, counts and block categories are rebuilt once after the whole list, not once
  // per record.
  if (rebuildOptionChains) rebuildOptionChains(*this);
  instrumentCount = static_cast<int>(instruments.size());
  BuildBlockCategories();
  initDone = true;
}

void InstrumentStore::ApplyPreviousValues(int32_t serverTime, const std::vector<PreviousValuesRecord>& records) {
  AdvanceServerTime(serverTime);
  const std::unordered_map<uint32_t, InstrumentInfo*> known = KeyIndex();
  for (const PreviousValuesRecord& r : records) {
    const auto found = known.find(r.key);
    // An unknown key ends the pass: the records after it are not applied.
    if (found == known.end()) break;
    InstrumentInfo* inst = found->second;
    inst->quote[kFieldPrevClose] = r.prevClose;
    inst->quote[kFieldPrevSettle] = r.prevSettle;
    inst->quote[kFieldPrevOpenInterest] = r.prevOpenInterest;
  }
}

// ---- Off-line files ----

namespace {
// One .Mkt record: 4-byte key, 18-byte name, 16-bit field, 10-byte code, decimals byte (4 + 18 + 2
// + 10 + 1 = 35). The name comes before the code here, unlike in the server record.
constexpr size_t kMktRecordSize = 35;
}

void InstrumentStore::LoadMarketFile(MarketInfo& m, LoadReport& report) {
  std::string path = MarketFilePath(m);
  if (path.empty()) return;
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  // An empty list is cached as what the file holds, so a market that still has no instruments is
  // not written at exit.
  if (rr == ReadResult::kNotFound) {  // a market without instruments
    ArchiveWriter empty;
    empty.Count(0);
    onDisk_[path] = empty.data();
    return;
  }
  if (rr == ReadResult::kError) {
    report.problems.push_back(path + ": cannot be read");
    damagedFiles_.push_back(path);
    return;
  }
  ArchiveReader r(bytes);
  uint32_t n = r.Count(0);
  if (!r.ok()) {
    report.problems.push_back(path + ": damaged instrument count");
    damagedFiles_.push_back(path);
    return;
  }
  // Instruments are added to the model as they are read, so those before a cut stay loaded even
  // though the file is marked damaged.
  for (uint32_t i = 0; i < n; ++i) {
    if (r.remaining() < kMktRecordSize) {
      // Keep the whole records before the cut.
      report.problems.push_back(path + ": holds " + std::to_string(i) + " of " + std::to_string(n) +
                                " instruments; the rest is cut off");
      damagedFiles_.push_back(path);
      return;
    }
    std::string_view rec = r.Bytes(kMktRecordSize);
    auto inst = std::make_unique<InstrumentInfo>();
    inst->key = LoadU32(rec.data());
    inst->SetName(FixedText(rec.data() + 4, 18));
    inst->aux16 = LoadI16(rec.data() + 22);
    inst->SetCode(FixedText(rec.data() + 24, 10));
    inst->decimals = static_cast<uint8_t>(rec[34]);
    if (inst->kind() == kKindOption) optionList.push_back(inst.get());
    m.instruments.push_back(inst.get());
    instruments.push_back(std::move(inst));
  }
  if (!r.AtEnd()) {
    report.problems.push_back(path + ": " + std::to_string(r.remaining()) + " unexpected bytes after the last instrument");
    damagedFiles_.push_back(path);
    return;
  }
  // Only a file read in full is cached; a damaged one has no cached bytes and is always rewritten.
  onDisk_[path] = std::move(bytes);
}

LoadReport InstrumentStore::LoadOffline() {
  LoadReport report;
  // initDone stays false here; only server intake sets it.
  initDone = false;
  std::string path = paths_.systemDir + "Market.dat";
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  if (rr != ReadResult::kOk) {
    report.found = false;
    if (rr == ReadResult::kError) {
      report.unreadable = true;
      report.problems.push_back(path + ": cannot be read");
    }
    loadProblems = report.problems;
    return report;
  }
  ArchiveReader r(bytes);
  int32_t count = r.I32();
  if (!r.ok() || count < 0) {
    report.problems.push_back(path + ": damaged market count");
    damagedFiles_.push_back(path);
    count = 0;
  }
  // Records are read while the file holds them: a count above what follows
  // keeps every whole market before the cut.
  for (int32_t i = 0; i < count; ++i) {
    auto m = std::make_unique<MarketInfo>();
    m->name = r.Text();
    m->dirCode = r.Text();
    m->index = r.U8();
    m->auxText = r.Text();
    m->firstOpen = r.I64();
    m->firstClose = r.I64();
    m->secondOpen = r.I64();
    m->secondClose = r.I64();
    uint32_t nTexts = r.Count(1);
    for (uint32_t t = 0; t < nTexts && r.ok(); ++t) m->texts.push_back(r.Text());
    if (!r.ok()) {
      report.problems.push_back(path + ": market record " + std::to_string(i + 1) + " of " +
                                std::to_string(count) + " is cut off or damaged");
      damagedFiles_.push_back(path);
      break;
    }
    // The .Mkt file is read before the roll so that the roll's clean-up, which only runs when the
    // open moves, applies to its instruments too.
    LoadMarketFile(*m, report);
    RollSessionDay(*m);
    instrumentCount = static_cast<int>(instruments.size());
    EnsureMarketDirectory(*m);
    markets.push_back(std::move(m));
    marketCount = static_cast<int>(markets.size());
  }
  if (r.ok() && !r.AtEnd()) {
    report.problems.push_back(path + ": " + std::to_string(r.remaining()) + " unexpected bytes after the last market");
    damagedFiles_.push_back(path);
  }
  // A damaged Market.dat is not cached, so SaveAll never takes it as unchanged.
  if (std::find(damagedFiles_.begin(), damagedFiles_.end(), path) == damagedFiles_.end()) onDisk_[path] = std::move(bytes);
  BuildBlockCategories();
  // Trades come last: they need the instruments from the .Mkt files and the rolled session opens.
  LoadTradeFile(report);
  loadProblems = report.problems;
  return report;
}

void InstrumentStore::LoadTradeFile(LoadReport& report) {
  std::string path = paths_.dataDir + "Tavrel.dat";
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  if (rr == ReadResult::kNotFound) return;
  if (rr == ReadResult::kError) {
    report.problems.push_back(path + ": cannot be read");
    damagedFiles_.push_back(path);
    return;
  }
  ArchiveReader r(bytes);
  int32_t count = r.I32();
  // A negative count fails the reader, so the loop below never runs.
  if (count < 0) r.Fail();
  // Each entry is read while the file still holds it; whole trades before a
  // cut are kept.
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    uint32_t key = r.U32();
    int32_t n = r.I32();
    if (!r.ok()) break;
    // A tick count larger than the bytes left is cut to the whole ticks that remain. Example: 100
    // bytes left with 32-byte ticks keeps 3, and the file is then marked damaged.
    bool cut = n < 0 || static_cast<size_t>(n) > r.remaining() / kTickRecordSize;
    if (cut) n = n < 0 ? 0 : static_cast<int32_t>(r.remaining() / kTickRecordSize);
    std::string_view trades = r.Bytes(static_cast<size_t>(n) * kTickRecordSize);
    if (cut) r.Fail();
    InstrumentInfo* inst = FindByKey(key);
    if (!inst) continue;
    MarketInfo* m = markets[KeyMarket(key)].get();  // where FindByKey found it
    // Saved tick volumes are running totals; each trade passes only its rise over the previous one
    // to the minute merge.
    float prevVolume = inst->ticks.empty() ? 0.0f : inst->ticks.back().volume;
    for (int32_t k = 0; k < n; ++k) {
      TickRecord t = DecodeTick(trades.data() + static_cast<size_t>(k) * kTickRecordSize);
      // Trades from before the current session's first open are dropped, so a file from an earlier
      // day adds nothing.
      if (!m || t.time < m->firstOpen) continue;
      inst->ticks.push_back(t);
      inst->quoteTime = t.time;
      MergeRealtimeTrade(*inst, m, t.time, t.price, t.volume - prevVolume, t.seventh);
      prevVolume = t.volume;
    }
  }
  if (!r.ok() || !r.AtEnd()) {
    report.problems.push_back(path + ": the trade file is cut off or damaged; the trades before the damage are kept");
    damagedFiles_.push_back(path);
  }
}

// With no cached bytes, the file is read once and cached as the baseline. A file on the damaged
// list is written whatever it holds.
bool InstrumentStore::WriteIfChanged(const std::string& path, std::string_view data) {
  auto held = onDisk_.find(path);
  const bool damaged = std::find(damagedFiles_.begin(), damagedFiles_.end(), path) != damagedFiles_.end();
  if (!damaged) {
    if (held == onDisk_.end()) {
      // Not read in this run (the tables came from a server): the file itself
      // decides, so a session that changed nothing writes nothing.
      std::string bytes;
      if (ReadWholeFile(path, bytes) == ReadResult::kOk) held = onDisk_.emplace(path, std::move(bytes)).first;
    }
    if (held != onDisk_.end() && held->second == data) return true;
  }
  if (!WriteFileAtomic(path, data)) {
    if (held != onDisk_.end()) onDisk_.erase(held);  // what it holds now is unknown
    return false;
  }
  onDisk_[path] = std::string(data);
  return true;
}

bool InstrumentStore::SaveAll() {
  // Files that are set aside leave the damaged list; those that could not be set aside stay on it
  // for the next save.
  failedWrites.clear();
  // A damaged file that cannot be moved aside is not written over.
  std::vector<std::string> kept;
  for (const std::string& path : damagedFiles_)
    if (!SetAsideDamaged(path)) kept.push_back(path);
  damagedFiles_ = kept;
  auto write = [&](const std::string& path, std::string_view data) {
    // A path that is kept is never written, and it is reported as failed.
    if (std::find(kept.begin(), kept.end(), path) == kept.end() && WriteIfChanged(path, data)) return true;
    failedWrites.push_back(path);
    return false;
  };

  ArchiveWriter w;
  w.I32(static_cast<int32_t>(markets.size()));
  for (const auto& m : markets) {
    w.Text(m->name);
    w.Text(m->dirCode);
    w.U8(m->index);
    w.Text(m->auxText);
    w.I64(m->firstOpen);
    w.I64(m->firstClose);
    w.I64(m->secondOpen);
    w.I64(m->secondClose);
    w.Count(static_cast<uint32_t>(m->texts.size()));
    for (const std::string& t : m->texts) w.Text(t);

    std::string mktPath = MarketFilePath(*m);
    // A market whose folder code is unusable still has its record in Market.dat but gets no .Mkt
    // file.
    if (mktPath.empty()) continue;
    ArchiveWriter mw;
    mw.Count(static_cast<uint32_t>(m->instruments.size()));
    for (const InstrumentInfo* inst : m->instruments) {
      std::string& out = mw.data();
      PutU32(out, inst->key);
      PutFixedText(out, std::string(inst->Name()), 18);
      PutU16(out, static_cast<uint16_t>(inst->aux16));
      PutFixedText(out, std::string(inst->Code()), 10);
      PutU8(out, inst->decimals);
    }
    // The .Mkt files are written before Market.dat, and Tavrel.dat last.
    write(mktPath, mw.data());
  }
  write(paths_.systemDir + "Market.dat", w.data());

  std::string trades;
  // Tavrel.dat holds the instrument count, then for each instrument its key, its tick count and
  // the encoded ticks, which is the layout LoadTradeFile reads.
  PutI32(trades, static_cast<int32_t>(instruments.size()));
  for (const auto& inst : instruments) {
    PutU32(trades, inst->key);
    PutI32(trades, static_cast<int32_t>(inst->ticks.size()));
    for (const TickRecord& t : inst->ticks) EncodeTick(trades, t);
  }
  write(paths_.dataDir + "Tavrel.dat", trades);
  return failedWrites.empty();
}

}  // namespace hx
