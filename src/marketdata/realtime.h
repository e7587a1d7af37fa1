#pragma once
// The receiving end of the quote stream: who watches which instrument, which
// requests actually go out, and what every data message does to the model.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "marketdata/kline.h"

namespace hx {

class InstrumentStore;
class MarketDataHub;
struct InstrumentInfo;

// A view that consumes market data. It joins its hub's observer list when
// created and leaves it, unwatching everything, when destroyed.
class DataObserver {
 public:
  explicit DataObserver(MarketDataHub& hub);
  virtual ~DataObserver();
  DataObserver(const DataObserver&) = delete;
  DataObserver& operator=(const DataObserver&) = delete;

  // subject: the instrument for instrument data, the news id for news.
  virtual void OnData(const void* subject, uint32_t messageType) = 0;
  virtual void OnReconnect() {}

  const std::vector<InstrumentInfo*>& watched() const { return watched_; }
  MarketDataHub& hub() const { return hub_; }

 private:
  friend class MarketDataHub;
  MarketDataHub& hub_;
  std::vector<InstrumentInfo*> watched_;
};

struct SubscriptionEntry {
  InstrumentInfo* instrument = nullptr;
  bool quotesRequested = false, dayRequested = false, min1Requested = false, min5Requested = false,
       minutesRequested = false, ticksRequested = false;
  std::vector<DataObserver*> observers;  // in the order they were added
};

// What the hub asks of the connection: the request messages it decides to send.
class RequestSender {
 public:
  virtual ~RequestSender() = default;
  // A key-list request of `type` with (key, value) pairs; 0x1000 sends the init request.
  virtual int SendKeyList(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs) = 0;
  virtual void SendResubscribe(const std::vector<uint32_t>& keys) = 0;
};

// Message types of the data stream.
enum MessageType : uint16_t {
  kMsgLogin = 0x0001, kMsgBulletin = 0x0005, kMsgInitRequest = 0x1000, kMsgMarketList = 0x1001,
  kMsgInstrumentList = 0x1002, kMsgPreviousValues = 0x1005, kMsgTicks = 0x2000, kMsgMinutes = 0x2100,
  kMsgQuotes = 0x3000, kMsgHistory = 0x4000, kMsgHistoryMin1 = 0x4300, kMsgHistoryMin5 = 0x4500,
  kMsgHistoryDay = 0x4A00, kMsgQuoteUpdate = 0x8010, kMsgNewsPush = 0x8020, kMsgMarketSummary = 0x8030,
  kMsgNewsList = 0xA011, kMsgNewsText = 0xA012, kMsgInfoText = 0xA020, kMsgTextLines = 0xA030,
  kMsgTextA040 = 0xA040, kMsgResubscribe = 0xF000,
};

class MarketDataHub {
 public:
  explicit MarketDataHub(InstrumentStore& store) : store_(store) {}
  ~MarketDataHub();

  void Watch(DataObserver& o, InstrumentInfo& inst);
  void Unwatch(DataObserver& o, InstrumentInfo& inst);
  void UnwatchAll(DataObserver& o);
  const SubscriptionEntry* EntryOf(uint32_t key) const;
  size_t EntryCount() const { return entries_.size(); }
  std::vector<uint32_t> WatchedKeys() const;

  // The request filter: keeps the instruments whose data of this type was not
  // asked for since the last reset, then sends through `sender`.
  void RequestData(const std::vector<InstrumentInfo*>& instruments, uint16_t type);
  void ResetRequestFlags();
  InstrumentInfo* LookupWatched(uint32_t key);
  int missCount() const { return missCount_; }

  void NotifyWatchers(InstrumentInfo& inst, uint32_t type);
  void NotifyAllObservers(const void* subject, uint32_t type);
  void Reconnected();  // flags reset, then OnReconnect on every observer

  // Consumers; each takes a whole message (or the inflated data of a packed
  // reply) and reads nothing outside it. Records that do not fit are dropped.
  void OnQuotes(const char* msg, size_t len);
  void OnQuoteUpdate(const char* msg, size_t len);
  void OnTicks(const char* data, size_t len);
  void OnMinutes(const char* msg, size_t len);
  void OnHistory(const char* data, size_t len);
  // Writes the instrument's information text file, then notifies.
  void OnInfoText(uint32_t key, const char* text, size_t len);

  // Once a minute: roll the session day after the close, free minute arrays
  // before the open.
  void DayHousekeeping(int64_t now);

  void SetSender(RequestSender* sender) { sender_ = sender; }
  // "客户端保存本地数据": received history goes to the local files.
  bool saveLocalData = true;
  // Records dropped as malformed (counted, never taken as data).
  uint64_t droppedRecords = 0;

  // History and information texts that could not be written stay here, by
  // path, until a later write of the same file succeeds; nothing received is
  // lost to a full disk while the program runs.
  std::vector<std::string> UnwrittenPaths() const;
  // Writes them again; returns the paths still not written.
  std::vector<std::string> SaveUnwritten();

  InstrumentStore& store() { return store_; }
  const std::vector<DataObserver*>& observers() const { return observers_; }

 private:
  friend class DataObserver;
  SubscriptionEntry* Entry(uint32_t key);
  void WriteSeries(const std::string& path, const KLineSeries& series);
  void WriteText(const std::string& path, std::string_view text);

  InstrumentStore& store_;
  RequestSender* sender_ = nullptr;
  std::unordered_map<uint32_t, SubscriptionEntry> entries_;
  std::vector<DataObserver*> observers_;
  int missCount_ = 0;
  std::map<std::string, KLineSeries> unwrittenSeries_;
  std::map<std::string, std::string> unwrittenTexts_;
};

// Where an instrument's information text lives: "<DATA>/<dirCode>/<code>.txt";
// empty when it has no market or the code cannot be a file name.
std::string InfoTextPath(const InstrumentStore& store, const InstrumentInfo& inst);

}  // namespace hx
