/*
 * Tracks which observers watch which instruments, filters outgoing data requests, and applies
 * incoming quote, tick, minute, history and text messages to the instruments, then notifies their
 * watchers. Each watched instrument has one entry, keyed by instrument key, holding its observers
 * and its per-type request flags. Consumers find their instrument through LookupWatched and ignore
 * data for keys that nobody watches. History and text files that fail to write are kept in memory
 * by path until a later write of the same path succeeds.
 */
#include "marketdata/realtime.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/file_util.h"
#include "marketdata/instrument_store.h"
#include "marketdata/quote.h"
#include "marketdata/series_file.h"

namespace hx {

// ---- Observers and the watch list ----

DataObserver::DataObserver(MarketDataHub& hub) : hub_(hub) { hub_.observers_.push_back(this); }

// Unwatching first leaves no subscription entry holding a pointer to the destroyed observer.
DataObserver::~DataObserver() {
  hub_.UnwatchAll(*this);
  std::erase(hub_.observers_, this);
}

MarketDataHub::~MarketDataHub() = default;

// Returns null for an unwatched key. The pointer stays valid until that entry is erased, because
// unordered_map elements do not move on rehash.
SubscriptionEntry* MarketDataHub::Entry(uint32_t key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

const SubscriptionEntry* MarketDataHub::EntryOf(uint32_t key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// Sorted, so the resubscribe list does not depend on the order of the hash table.
std::vector<uint32_t> MarketDataHub::WatchedKeys() const {
  std::vector<uint32_t> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, e] : entries_) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Repeated calls add neither the instrument nor the observer twice. The entry is created on the
// first watch.
void MarketDataHub::Watch(DataObserver& o, InstrumentInfo& inst) {
  if (std::find(o.watched_.begin(), o.watched_.end(), &inst) == o.watched_.end()) o.watched_.push_back(&inst);
  SubscriptionEntry& e = entries_[inst.key];
  e.instrument = &inst;
  if (std::find(e.observers.begin(), e.observers.end(), &o) == e.observers.end()) e.observers.push_back(&o);
}

// The entry is erased when its last observer leaves, so every entry has at least one observer.
void MarketDataHub::Unwatch(DataObserver& o, InstrumentInfo& inst) {
  std::erase(o.watched_, &inst);
  auto it = entries_.find(inst.key);
  if (it == entries_.end()) return;
  std::erase(it->second.observers, &o);
  if (it->second.observers.empty()) entries_.erase(it);
}

// erase returns the next iterator, so the loop stays valid while entries are removed.
void MarketDataHub::UnwatchAll(DataObserver& o) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    std::erase(it->second.observers, &o);
    it = it->second.observers.empty() ? entries_.erase(it) : std::next(it);
  }
  o.watched_.clear();
}

// After a reset, the next RequestData of each type asks again for every watched instrument.
void MarketDataHub::ResetRequestFlags() {
  for (auto& [key, e] : entries_)
    e.quotesRequested = e.dayRequested = e.min1Requested = e.min5Requested = e.minutesRequested =
        e.ticksRequested = false;
}

// Skips null and unwatched instruments and those already requested for this type. For history
// types, the value sent is the time of the second-to-last cached bar. For example, with 100 bars
// it is the time of bar 98, and with fewer than 2 bars it is 0. An init request breaks out before
// any pair is built and is sent with an empty list.
void MarketDataHub::RequestData(const std::vector<InstrumentInfo*>& instruments, uint16_t type) {
  std::vector<std::pair<uint32_t, int32_t>> pairs;
  for (InstrumentInfo* inst : instruments) {
    if (type == kMsgInitRequest) break;
    SubscriptionEntry* e = inst ? Entry(inst->key) : nullptr;
    if (!e) continue;
    bool* flag = nullptr;
    int period = 0;
    switch (type) {
      case kMsgTicks: flag = &e->ticksRequested; break;
      case kMsgMinutes: flag = &e->minutesRequested; break;
      case kMsgQuotes: flag = &e->quotesRequested; break;
      // Both codes of each pair share one flag and one period.
      case 0x4300: case 0x4301: flag = &e->min1Requested, period = kPeriodMin1; break;
      case 0x4500: case 0x4501: flag = &e->min5Requested, period = kPeriodMin5; break;
      case 0x4A00: case 0x4A01: flag = &e->dayRequested, period = kPeriodDay; break;
      default: break;
    }
    if (flag && *flag) continue;
    int32_t value = 0;
    if (period != 0) {
      // The series is loaded before the request so that the server sends only
      // what is newer than the second-to-last stored bar.
      const KLineSeries& s = CachedSeries(store_, *inst, period);
      value = s.count >= 2 ? s.bars[static_cast<size_t>(s.count - 2)].time : 0;
    }
    if (flag) *flag = true;
    pairs.emplace_back(inst->key, value);
  }
  if (!sender_) return;
  if (type == kMsgInitRequest)
    sender_->SendKeyList(type, {});
  else if (!pairs.empty())
    sender_->SendKeyList(type, pairs);
}

// On the 11th miss in a row without a reset of the counter, the full sorted key list is sent again
// when there is a sender and anything is watched, and the counter restarts.
InstrumentInfo* MarketDataHub::LookupWatched(uint32_t key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second.instrument;
  if (++missCount_ > 10) {
    missCount_ = 0;
    if (sender_ && !entries_.empty()) sender_->SendResubscribe(WatchedKeys());
  }
  return nullptr;
}

void MarketDataHub::NotifyWatchers(InstrumentInfo& inst, uint32_t type) {
  auto it = entries_.find(inst.key);
  if (it == entries_.end()) return;
  // A copy: an observer may watch or unwatch while it is told.
  const std::vector<DataObserver*> observers = it->second.observers;
  // Observers are told in the order they were added.
  for (DataObserver* o : observers) o->OnData(&inst, type);
}

// Goes to every observer, whether or not it watches anything.
void MarketDataHub::NotifyAllObservers(const void* subject, uint32_t type) {
  const std::vector<DataObserver*> observers = observers_;
  for (DataObserver* o : observers) o->OnData(subject, type);
}

void MarketDataHub::Reconnected() {
  ResetRequestFlags();
  const std::vector<DataObserver*> observers = observers_;
  for (DataObserver* o : observers) o->OnReconnect();
}

// ---- Consumers ----

namespace {

// Field ids of the 26 values of a full quote record, from offset 8 on.
constexpr int kQuoteRecordFields[26] = {5,  6,  7,  8,  13, 14, 21, 24, 22, 25, 23, 26, 15,
                                        18, 16, 19, 17, 20, 12, 28, 29, 30, 31, 33, 44, 43};
// A record holds the key at offset 0, the time at 4 and 26 floats from 8: 8 + 26*4 = 112 bytes.
constexpr size_t kQuoteRecordSize = 112;
// Three floats per minute record.
constexpr size_t kMinuteRecordSize = 12;
// A bar is a 4-byte time followed by six floats: 4 + 6*4 = 28 bytes.
constexpr size_t kHistoryBarSize = 28;

}  // namespace

// The count is at offset 12 and the records start at 14. For example, len 264 fits (264-14)/112 =
// 2 records, so a count of 5 drops 3.
void MarketDataHub::OnQuotes(const char* msg, size_t len) {
  if (len < 14) return;
  int count = LoadI16(msg + 12);
  if (count < 0) count = 0;
  const size_t fit = (len - 14) / kQuoteRecordSize;
  if (static_cast<size_t>(count) > fit) {
    droppedRecords += static_cast<size_t>(count) - fit;
    count = static_cast<int>(fit);
  }
  for (int i = 0; i < count; ++i) {
    const char* r = msg + 14 + static_cast<size_t>(i) * kQuoteRecordSize;
    InstrumentInfo* inst = LookupWatched(LoadU32(r));
    if (!inst) continue;
    inst->quoteTime = LoadI32(r + 4);
    store_.AdvanceServerTime(inst->quoteTime);
    for (int f = 0; f < 26; ++f) inst->quote[kQuoteRecordFields[f]] = LoadF32(r + 8 + 4 * f);
    UpdateDerivedQuote(*inst);
    NotifyWatchers(*inst, kMsgQuotes);
  }
}

// Layout: count at offset 12, key at 14, field mask at 18, time at 22 and values from 26. Each set
// mask bit, from low to high, takes the next value into field 3+bit. For example, mask 0b101 with
// n=2 fills fields 3 and 5.
void MarketDataHub::OnQuoteUpdate(const char* msg, size_t len) {
  if (len < 26) return;
  int n = LoadI16(msg + 12);
  const uint32_t key = LoadU32(msg + 14), mask = LoadU32(msg + 18);
  const int32_t time = LoadI32(msg + 22);
  // Only the values the message really holds.
  const int fit = static_cast<int>((len - 26) / 4);
  if (n < 0) n = 0;
  if (n > fit) {
    ++droppedRecords;
    n = fit;
  }
  InstrumentInfo* inst = LookupWatched(key);
  if (!inst) return;
  QuoteSnapshot& q = inst->quote;
  const bool trade = (mask & 0x420) != 0;
  // The pre-update values are kept to compute the last volume, the open interest change and the
  // tick's book at the moment of the trade.
  const float oldLast = q[kFieldLast], oldVolume = q[kFieldVolume], oldOi = q[kFieldOpenInterest];
  const float oldBid = q[kFieldBid1], oldBidVol = q[kFieldBidVol1], oldAsk = q[kFieldAsk1],
              oldAskVol = q[kFieldAskVol1];
  const char* value = msg + 26;
  for (int bit = 0, used = 0; bit < 32 && used < n; ++bit) {
    if (!(mask & (1u << bit))) continue;
    q[3 + bit] = LoadF32(value + 4 * used++);
  }
  // Derived values are recomputed before this trade's volume is added to the inner or outer volume
  // below.
  UpdateDerivedQuote(*inst);
  if (trade) {
    inst->quoteTime = time;
    store_.AdvanceServerTime(time);
    const float last = q[kFieldLast], volume = q[kFieldVolume], oi = q[kFieldOpenInterest];
    const float v = volume - oldVolume;
    q[kFieldLastVolume] = v;
    q[kFieldOiChange] = oi - oldOi;
    // A tick is recorded only when the price or volume moved and the volume did not fall.
    if ((last != oldLast || volume != oldVolume) && v >= 0) {
      inst->ticks.push_back(TickRecord{time, last, volume, oi, oldBid, oldAsk, oldBidVol, oldAskVol});
      MergeRealtimeTrade(*inst, store_.MarketOf(*inst), time, last, v, oi);
      // The trade is classified against the book as it was before the update. With no ask but a
      // bid it counts as inner. At or below the bid it is inner, at or above the ask it is outer,
      // and in between it is split, so v = 10 gives 5 to each side.
      if (oldAsk == 0.0f) {
        if (oldBid != 0.0f) q[kFieldInnerVolume] += v;
      } else if (last <= oldBid) {
        q[kFieldInnerVolume] += v;
      } else if (last >= oldAsk) {
        q[kFieldOuterVolume] += v;
      } else {
        q[kFieldInnerVolume] += v / 2;
        q[kFieldOuterVolume] += v / 2;
      }
    }
  }
  NotifyWatchers(*inst, kMsgQuoteUpdate);
}

// The count is at offset 0, the key at 2 and the records from 6. The instrument's whole tick list
// is replaced.
void MarketDataHub::OnTicks(const char* data, size_t len) {
  if (len < 6) return;
  int count = LoadI16(data);
  if (count < 0) count = 0;
  const size_t fit = (len - 6) / kTickRecordSize;
  if (static_cast<size_t>(count) > fit) {
    droppedRecords += static_cast<size_t>(count) - fit;
    count = static_cast<int>(fit);
  }
  InstrumentInfo* inst = LookupWatched(LoadU32(data + 2));
  if (!inst) return;
  inst->ticks.clear();
  inst->ticks.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) inst->ticks.push_back(DecodeTick(data + 6 + static_cast<size_t>(i) * kTickRecordSize));
  NotifyWatchers(*inst, kMsgTicks);
}

void MarketDataHub::OnMinutes(const char* msg, size_t len) {
  if (len < 18) return;
  int count = LoadI16(msg + 12);
  if (count < 0) count = 0;
  const size_t fit = (len - 18) / kMinuteRecordSize;
  if (static_cast<size_t>(count) > fit) {
    droppedRecords += static_cast<size_t>(count) - fit;
    count = static_cast<int>(fit);
  }
  InstrumentInfo* inst = LookupWatched(LoadU32(msg + 14));
  if (!inst) return;
  // A call with zero time, price and volume is used so the minute array exists before filling. If
  // it still does not exist, only the notification goes out.
  if (!inst->minutes) MergeRealtimeTrade(*inst, store_.MarketOf(*inst), 0, 0, 0, 0);
  if (inst->minutes) {
    std::vector<MinuteRecord>& mins = *inst->minutes;
    // Only as many records as both the array and the message hold are copied, and extra records
    // are ignored.
    const size_t n = std::min(mins.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < n; ++i) {
      const char* r = msg + 18 + i * kMinuteRecordSize;
      mins[i] = MinuteRecord{LoadF32(r), LoadF32(r + 4), LoadF32(r + 8)};
    }
  }
  NotifyWatchers(*inst, kMsgMinutes);
}

// The key is at offset 0, the count at 6, the period at 8 and the 28-byte bars from 10. The eighth
// field of each bar is set to 0.
void MarketDataHub::OnHistory(const char* data, size_t len) {
  if (len < 10) return;
  size_t count = LoadU16(data + 6);
  const int period = LoadI16(data + 8);
  const size_t fit = (len - 10) / kHistoryBarSize;
  if (count > fit) {
    droppedRecords += count - fit;
    count = fit;
  }
  InstrumentInfo* inst = LookupWatched(LoadU32(data));
  if (!inst) return;
  KLineSeries received(period, static_cast<int32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const char* r = data + 10 + i * kHistoryBarSize;
    received.bars[i] = KLineRecord{LoadI32(r), LoadF32(r + 4), LoadF32(r + 8), LoadF32(r + 12), LoadF32(r + 16),
                                   LoadF32(r + 20), LoadF32(r + 24), 0};
  }
  received.count = static_cast<int32_t>(count);
  std::unique_ptr<KLineSeries>* cached = period == kPeriodMin1   ? &inst->min1Series
                                         : period == kPeriodMin5 ? &inst->min5Series
                                         : period == kPeriodDay  ? &inst->daySeries
                                                                 : nullptr;
  // Only the three stored periods have caches. Other periods return here without notifying.
  if (!cached) return;
  // When the series is cached, the merged series is written if more than 5 bars came. Otherwise
  // only a copy already waiting for the disk is refreshed. When nothing is cached, the received
  // bars are written as they are and the cache stays empty.
  if (*cached) {
    MergeNewerBars(**cached, received);
    const std::string path = SeriesPath(store_, *inst, period);
    if (count > 5 && saveLocalData)
      WriteSeries(path, **cached);
    else if (auto unwritten = unwrittenSeries_.find(path); unwritten != unwrittenSeries_.end())
      unwritten->second = **cached;  // what waits for the disk is the newest history
  } else if (saveLocalData) {
    WriteSeries(SeriesPath(store_, *inst, period), received);
  }
  NotifyWatchers(*inst, kMsgHistory);
}

std::string InfoTextPath(const InstrumentStore& store, const InstrumentInfo& inst) {
  const MarketInfo* m = store.MarketOf(inst);
  const std::string file = std::string(inst.Code()) + ".txt";
  if (!m || !IsSafeFileName(m->dirCode) || !IsSafeFileName(inst.Code()) || !IsSafeFileName(file)) return {};
  return store.paths().dataDir + m->dirCode + "/" + file;
}

// Watchers are notified even when no path could be named or the write failed.
void MarketDataHub::OnInfoText(uint32_t key, const char* text, size_t len) {
  InstrumentInfo* inst = LookupWatched(key);
  if (!inst) return;
  const std::string path = InfoTextPath(store_, *inst);
  if (!path.empty()) WriteText(path, std::string_view(text, len));
  NotifyWatchers(*inst, kMsgInfoText);
}

// A successful write drops any pending copy. A failed write keeps this series as the one copy for
// the path, replacing an older one.
void MarketDataHub::WriteSeries(const std::string& path, const KLineSeries& series) {
  if (path.empty()) return;  // no file can be named for it: nothing to write
  if (SaveSeries(path, series))
    unwrittenSeries_.erase(path);
  else
    unwrittenSeries_.insert_or_assign(path, series);
}

void MarketDataHub::WriteText(const std::string& path, std::string_view text) {
  if (WriteFileAtomic(path, text))
    unwrittenTexts_.erase(path);
  else
    unwrittenTexts_.insert_or_assign(path, std::string(text));
}

// Series paths come first, then text paths, each in sorted map order.
std::vector<std::string> MarketDataHub::UnwrittenPaths() const {
  std::vector<std::string> paths;
  for (const auto& [path, series] : unwrittenSeries_) paths.push_back(path);
  for (const auto& [path, text] : unwrittenTexts_) paths.push_back(path);
  return paths;
}

// erase_if keeps only the entries whose write failed again.
std::vector<std::string> MarketDataHub::SaveUnwritten() {
  std::erase_if(unwrittenSeries_, [](const auto& entry) { return SaveSeries(entry.first, entry.second); });
  std::erase_if(unwrittenTexts_, [](const auto& entry) { return WriteFileAtomic(entry.first, entry.second); });
  return UnwrittenPaths();
}

// Each action fires only when now falls inside a window 60 wide. The roll happens when now is in
// (secondClose+300, secondClose+360], and minute arrays are freed when now is in (firstOpen-600,
// firstOpen-540]. Both actions reset the request flags, so the data is requested again.
void MarketDataHub::DayHousekeeping(int64_t now) {
  for (auto& m : store_.markets) {
    if (now > m->secondClose + 300 && now <= m->secondClose + 360) {
      store_.RollSessionDay(*m);
      ResetRequestFlags();
    }
    if (now > m->firstOpen - 600 && now <= m->firstOpen - 540) {
      for (InstrumentInfo* inst : m->instruments) inst->minutes.reset();
      ResetRequestFlags();
    }
  }
}

}  // namespace hx
