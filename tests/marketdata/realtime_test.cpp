// The receiving end of the quote stream: watch lists and observers, the
// request filter, and what each data message does to the instrument model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/app_paths.h"
#include "marketdata/instrument_store.h"
#include "marketdata/kline.h"
#include "marketdata/period_series.h"
#include "marketdata/realtime.h"
#include "marketdata/series_file.h"
#include "store_fixtures.h"
#include "stream_messages.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::LocalTime;
using Pairs = std::vector<std::pair<uint32_t, int32_t>>;

// Builds a local timestamp on day d of the one month every test uses, through test::LocalTime.
// Seconds default to zero, so Mar(13, 9, 0) is that day's 09:00:00.
int64_t Mar(int d, int h, int mi, int s = 0) { return LocalTime(2024, 3, d, h, mi, s); }
// Midnight of day d, narrowed to the 32-bit time that bars and history request values carry. For
// example, Day(12) is the time the day-history request expects when the cached day series ends at
// Day(12), Day(13).
int32_t Day(int d) { return static_cast<int32_t>(LocalTime(2024, 3, d, 0, 0)); }

// A type with all bits set that Recorder logs for OnReconnect. This puts reconnects in the same
// event log as data callbacks, so one EXPECT_EQ checks their order.
constexpr uint32_t kReconnectEvent = 0xFFFFFFFF;

// One observer callback as recorded: which recorder got it, the subject pointer passed to it, and
// the message type. The defaulted == lets a whole log be compared with EXPECT_EQ.
struct Event {
  std::string who;
  const void* subject;
  uint32_t type;
  bool operator==(const Event&) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print events in failure
// messages. The type is shown in hex.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.who << ", " << e.subject << ", 0x" << std::hex << e.type << std::dec << "}";
}

// An observer that appends every callback to a log shared with other recorders, so tests can check
// the order in which the hub calls different observers. The DataObserver base takes the hub. The
// tests below show that construction adds the recorder to hub.observers() and destruction removes
// it and its watches.
class Recorder : public DataObserver {
 public:
  Recorder(MarketDataHub& hub, std::string name, std::vector<Event>& log)
      : DataObserver(hub), name_(std::move(name)), log_(log) {}
  // Data callbacks only log. Nothing here looks at the subject, so the pointer is compared as an
  // address.
  void OnData(const void* subject, uint32_t type) override { log_.push_back({name_, subject, type}); }
  void OnReconnect() override {
    log_.push_back({name_, nullptr, kReconnectEvent});
    // The hook runs after the reconnect is logged. This lets a test inspect hub state at the
    // moment each observer is told.
    if (onReconnect) onReconnect();
  }
  // Optional; left empty unless a test sets it.
  std::function<void()> onReconnect;

 private:
  std::string name_;
  // A reference, so the log must outlive the recorder. In the fixture, log is declared before
  // view, so it is built first and destroyed last.
  std::vector<Event>& log_;
};

// Captures outgoing requests in memory instead of sending them. SendKeyList reports 1 for every
// call.
class RecordingSender : public RequestSender {
 public:
  // One request as it would go out: the message type and its (key, value) pairs. In the tests
  // below the value is 0 for plain requests and a bar time for history requests.
  struct KeyList {
    uint16_t type;
    Pairs pairs;
    bool operator==(const KeyList&) const = default;
  };
  // Each call appends one KeyList. A type that is filtered out therefore leaves no entry at all,
  // which is how the tests tell "not sent" from "sent empty".
  int SendKeyList(uint16_t type, const Pairs& pairs) override {
    keyLists.push_back({type, pairs});
    return 1;
  }
  // Each resubscribe is stored as its own key vector, so a count of resubscribes is
  // resubscribes.size().
  void SendResubscribe(const std::vector<uint32_t>& keys) override { resubscribes.push_back(keys); }
  std::vector<KeyList> keyLists;
  std::vector<std::vector<uint32_t>> resubscribes;
};

// Prints the type in hex and the keys in hex, with values in decimal, so a failing request list
// shows its packed instrument keys readably.
void PrintTo(const RecordingSender::KeyList& k, std::ostream* os) {
  *os << "{0x" << std::hex << k.type << std::dec << ",";
  for (const auto& [key, value] : k.pairs) *os << " (0x" << std::hex << key << std::dec << ", " << value << ")";
  *os << "}";
}

// Delegates the comparison to test::SameTick. On failure it prints all eight fields of both ticks
// instead of a bare false.
testing::AssertionResult SameTick(const TickRecord& a, const TickRecord& b) {
  if (test::SameTick(a, b)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "tick {" << a.time << " " << a.price << " " << a.volume << " " << a.seventh
                                     << " " << a.bid << " " << a.ask << " " << a.bidVolume << " " << a.askVolume
                                     << "} != {" << b.time << " " << b.price << " " << b.volume << " " << b.seventh
                                     << " " << b.bid << " " << b.ask << " " << b.bidVolume << " " << b.askVolume << "}";
}

// Compares all eight bar fields exactly, the eighth included. Bars that came off the wire must
// therefore be compared through Received, which zeroes that field.
testing::AssertionResult SameBar(const KLineRecord& a, const KLineRecord& b) {
  if (a.time == b.time && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
      a.volume == b.volume && a.seventh == b.seventh && a.eighth == b.eighth)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "bar {" << a.time << " " << a.open << " " << a.high << " " << a.low << " "
                                     << a.close << " " << a.volume << " " << a.seventh << " " << a.eighth << "} != {"
                                     << b.time << " " << b.open << " " << b.high << " " << b.low << " " << b.close
                                     << " " << b.volume << " " << b.seventh << " " << b.eighth << "}";
}

// Minute points are compared on price, volume and the seventh field only.
testing::AssertionResult SameMinute(const MinuteRecord& a, const MinuteRecord& b) {
  if (a.price == b.price && a.volume == b.volume && a.seventh == b.seventh) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "minute {" << a.price << " " << a.volume << " " << a.seventh << "} != {"
                                     << b.price << " " << b.volume << " " << b.seventh << "}";
}

// A synthetic bar with each field derived from one base, so the fields differ and a mixed-up field
// shows. Base 300 gives open 300, high 302, low 298, close 301, volume 3000 and seventh 30000. The
// eighth field defaults to 0.
KLineRecord Bar(int32_t time, float base, uint32_t eighth = 0) {
  return KLineRecord{time, base, base + 2, base - 2, base + 1, base * 10, base * 100, eighth};
}

// Builds a series whose capacity is exactly the number of bars. count is set only after the copy,
// so an empty input gives count 0.
KLineSeries SeriesOf(int period, const std::vector<KLineRecord>& bars) {
  KLineSeries s(period, static_cast<int32_t>(bars.size()));
  for (size_t i = 0; i < bars.size(); ++i) s.bars[i] = bars[i];
  s.count = static_cast<int32_t>(bars.size());
  return s;
}

// A received bar as the cache holds it: the wire carries no eighth field.
KLineRecord Received(KLineRecord r) {
  // Applied to the expected bar, never to the one under test.
  r.eighth = 0;
  return r;
}

// DL: a day market 09:00-11:30, 13:30-15:00 (241 minute points); SQ: a
// night market 21:00-23:30, 09:00-15:00, both of the trading day 2024-03-13.
class RealtimeHub : public testing::Test {
 protected:
  // Members are built in declaration order: the temporary root, then the store under it, then the
  // hub on that store. The sender is attached before any test can send. DL is added first, so it
  // gets market index 0 and SQ gets index 1.
  RealtimeHub() : store(AppPaths::UnderRoot(root.path())), hub(store) {
    hub.SetSender(&sender);
    // The arguments are first open, first close, second open and second close, all as Mar times.
    dl = &AddMarket("DL", Mar(13, 9, 0), Mar(13, 11, 30), Mar(13, 13, 30), Mar(13, 15, 0));
    // SQ's first session opens on the evening before, so its trading day spans two calendar days.
    // DayHousekeeping later rolls firstOpen forward.
    sq = &AddMarket("SQ", Mar(12, 21, 0), Mar(12, 23, 30), Mar(13, 9, 0), Mar(13, 15, 0));
  }

  // The market's index is its position in store.markets, and AddInstrument puts that index in the
  // top byte of every key. The data directory is created so that series and text files for the
  // market can be written.
  MarketInfo& AddMarket(const std::string& dirCode, int64_t o1, int64_t c1, int64_t o2, int64_t c2) {
    auto m = std::make_unique<MarketInfo>();
    m->index = static_cast<uint8_t>(store.markets.size());
    m->dirCode = dirCode;
    m->firstOpen = o1;
    m->firstClose = c1;
    m->secondOpen = o2;
    m->secondClose = c2;
    // The store's data directory plus the market's dirCode. Series and text writes for the market
    // go under it.
    std::filesystem::create_directories(store.paths().dataDir + dirCode);
    store.markets.push_back(std::move(m));
    // marketCount is kept equal to the vector size by hand.
    store.marketCount = static_cast<int>(store.markets.size());
    return *store.markets.back();
  }

  // Packs the key as market index in bits 24 to 31, kind in bits 16 to 23 and serial in the low 16
  // bits. For example, DL (index 0), kind 0, serial 7 gives 0x00000007, and SQ (index 1), kind 0,
  // serial 5 gives 0x01000005. The ordering tests rely on these numbers.
  InstrumentInfo& AddInstrument(MarketInfo& market, unsigned kind, unsigned serial, const std::string& code) {
    auto inst = std::make_unique<InstrumentInfo>();
    inst->key = (static_cast<uint32_t>(market.index) << 24) | (kind << 16) | serial;
    inst->SetCode(code);
    // The market keeps a non-owning pointer, and the store owns the instrument. References
    // returned from here stay valid while more instruments are added, because only the unique_ptrs
    // move.
    market.instruments.push_back(inst.get());
    store.instruments.push_back(std::move(inst));
    store.instrumentCount = static_cast<int>(store.instruments.size());
    return *store.instruments.back();
  }

  using Consumer = void (MarketDataHub::*)(const char*, size_t);

 public:  // taken by address in case tables
  // Each message in a heap block of exactly its size: a read past its end is
  // an address-sanitizer error.
  void Feed(Consumer consumer, const std::string& bytes) {
    // Copies the bytes into a block of exactly their size. memcpy is skipped for an empty message,
    // and new char[0] still gives a distinct pointer to pass with length 0.
    std::unique_ptr<char[]> block(new char[bytes.size()]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    (hub.*consumer)(block.get(), bytes.size());
  }
  // Thin wrappers, one per MarketDataHub consumer, so case tables can hold a pointer to a fixture
  // member instead of a hub member.
  void Quotes(const std::string& m) { Feed(&MarketDataHub::OnQuotes, m); }
  void Update(const std::string& m) { Feed(&MarketDataHub::OnQuoteUpdate, m); }
  void Ticks(const std::string& d) { Feed(&MarketDataHub::OnTicks, d); }
  void Minutes(const std::string& m) { Feed(&MarketDataHub::OnMinutes, m); }
  void History(const std::string& d) { Feed(&MarketDataHub::OnHistory, d); }

 protected:
  // An ASSERT here returns only from this helper. The calling test then goes on with whatever file
  // state is left.
  void SaveFile(const InstrumentInfo& inst, const KLineSeries& s) {
    // Derives the file path for this instrument's series of the given period. An empty path fails
    // the assertion before anything is saved.
    const std::string path = SeriesPath(store, inst, s.period);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(SaveSeries(path, s));
  }

  test::TempDir root;
  InstrumentStore store;
  // The hub holds the store by the reference given in its constructor, so the store must be
  // declared before it.
  MarketDataHub hub;
  RecordingSender sender;
  std::vector<Event> log;
  // Declared after hub and log, so view registers as the first observer. The ordering tests expect
  // it at the front of hub.observers().
  Recorder view{hub, "view", log};
  MarketInfo* dl = nullptr;
  MarketInfo* sq = nullptr;
};

// ---- Watch lists and observers ----

TEST_F(RealtimeHub, WatchCreatesOneEntryPerInstrumentWhileWatched) {
  // Keys: a is 0x00000007, b is 0x01000005 and c is 0x00010002, in the order they are made.
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& b = AddInstrument(*sq, 0, 5, "cu2406");
  InstrumentInfo& c = AddInstrument(*dl, 1, 2, "m2501");
  Recorder other(hub, "other", log);

  hub.Watch(view, b);
  hub.Watch(view, a);
  hub.Watch(view, a);  // twice: still once
  hub.Watch(other, a);
  hub.Watch(other, c);
  // An observer's own list keeps the order of its Watch calls, b before a, and the repeated Watch
  // of a adds nothing.
  EXPECT_EQ(view.watched(), (std::vector<InstrumentInfo*>{&b, &a}));
  // There are three entries, one per distinct instrument, however many observers watch each one.
  EXPECT_EQ(hub.EntryCount(), 3u);
  // WatchedKeys comes back in ascending key order, not in watch order: 0x7 (a), 0x10002 (c), then
  // 0x01000005 (b).
  EXPECT_EQ(hub.WatchedKeys(), (std::vector<uint32_t>{a.key, c.key, b.key}));
  const SubscriptionEntry* e = hub.EntryOf(a.key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->instrument, &a);
  // An entry lists its observers in the order they started watching it. A fresh entry has every
  // request flag clear.
  EXPECT_EQ(e->observers, (std::vector<DataObserver*>{&view, &other}));
  EXPECT_FALSE(e->quotesRequested || e->dayRequested || e->min1Requested || e->min5Requested ||
               e->minutesRequested || e->ticksRequested);

  // Removing one observer keeps the entry while another still watches. Removing the last one
  // deletes the entry.
  hub.Unwatch(view, a);
  ASSERT_NE(hub.EntryOf(a.key), nullptr);
  EXPECT_EQ(hub.EntryOf(a.key)->observers, std::vector<DataObserver*>{&other});
  EXPECT_EQ(view.watched(), std::vector<InstrumentInfo*>{&b});
  hub.Unwatch(other, a);
  EXPECT_EQ(hub.EntryOf(a.key), nullptr);

  hub.Watch(view, c);
  hub.UnwatchAll(other);  // c stays: view still watches it
  EXPECT_TRUE(other.watched().empty());
  EXPECT_EQ(hub.WatchedKeys(), (std::vector<uint32_t>{c.key, b.key}));
  EXPECT_EQ(hub.EntryOf(c.key)->observers, std::vector<DataObserver*>{&view});
  hub.UnwatchAll(view);
  EXPECT_EQ(hub.EntryCount(), 0u);
  EXPECT_TRUE(view.watched().empty());
}

// The flag lives in the entry, not the instrument. Dropping the last watcher discards the entry,
// so a new Watch starts clear and the same quote request is sent a second time.
TEST_F(RealtimeHub, EntryMadeAgainStartsWithClearFlags) {
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  hub.Watch(view, a);
  hub.RequestData({&a}, kMsgQuotes);
  ASSERT_TRUE(hub.EntryOf(a.key)->quotesRequested);
  hub.Unwatch(view, a);
  hub.Watch(view, a);
  EXPECT_FALSE(hub.EntryOf(a.key)->quotesRequested);
  hub.RequestData({&a}, kMsgQuotes);
  EXPECT_EQ(sender.keyLists.size(), 2u);
}

// Destroying an observer unwatches everything it watched. a, watched only by temp, loses its
// entry, and b keeps view as its sole observer.
TEST_F(RealtimeHub, ObserversJoinOnCreationAndLeaveOnDestruction) {
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& b = AddInstrument(*dl, 0, 8, "m2501");
  EXPECT_EQ(hub.observers(), std::vector<DataObserver*>{&view});
  {
    Recorder temp(hub, "temp", log);
    EXPECT_EQ(hub.observers(), (std::vector<DataObserver*>{&view, &temp}));
    hub.Watch(temp, a);
    hub.Watch(temp, b);
    hub.Watch(view, b);
  }
  EXPECT_EQ(hub.observers(), std::vector<DataObserver*>{&view});
  EXPECT_EQ(hub.EntryOf(a.key), nullptr);
  ASSERT_NE(hub.EntryOf(b.key), nullptr);
  EXPECT_EQ(hub.EntryOf(b.key)->observers, std::vector<DataObserver*>{&view});
  // After temp is gone, only view receives either kind of notification.
  hub.NotifyWatchers(b, kMsgQuotes);
  hub.NotifyAllObservers(nullptr, kMsgNewsPush);
  EXPECT_EQ(log, (std::vector<Event>{{"view", &b, kMsgQuotes}, {"view", nullptr, kMsgNewsPush}}));
}

// Two orders are checked: NotifyWatchers follows the entry's observer list, where third was added
// before view, and NotifyAllObservers follows registration order, view then second then third.
TEST_F(RealtimeHub, NotifyWatchersInWatchOrderAndAllObserversInCreationOrder) {
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& b = AddInstrument(*dl, 0, 8, "m2501");
  Recorder second(hub, "second", log);
  Recorder third(hub, "third", log);
  hub.Watch(third, a);
  hub.Watch(view, a);
  hub.Watch(second, b);

  hub.NotifyWatchers(a, kMsgQuoteUpdate);
  EXPECT_EQ(log, (std::vector<Event>{{"third", &a, kMsgQuoteUpdate}, {"view", &a, kMsgQuoteUpdate}}));

  log.clear();
  const uint32_t newsId = 2403130001u;
  hub.NotifyAllObservers(&newsId, kMsgNewsText);
  EXPECT_EQ(log, (std::vector<Event>{{"view", &newsId, kMsgNewsText},
                                     {"second", &newsId, kMsgNewsText},
                                     {"third", &newsId, kMsgNewsText}}));

  log.clear();
  InstrumentInfo& unwatched = AddInstrument(*dl, 0, 9, "m2505");
  // An instrument without an entry reaches no observer at all.
  hub.NotifyWatchers(unwatched, kMsgQuotes);
  EXPECT_TRUE(log.empty());
}

// Each of these six types sets exactly one request flag, so after the loop all six are set.
TEST_F(RealtimeHub, ReconnectedClearsFlagsBeforeEveryObserverReissues) {
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  Recorder second(hub, "second", log);
  hub.Watch(view, a);
  for (uint16_t type : {kMsgTicks, kMsgMinutes, kMsgQuotes, kMsgHistoryMin1, kMsgHistoryMin5, kMsgHistoryDay})
    hub.RequestData({&a}, type);
  const SubscriptionEntry* e = hub.EntryOf(a.key);
  ASSERT_TRUE(e->quotesRequested && e->dayRequested && e->min1Requested && e->min5Requested &&
              e->minutesRequested && e->ticksRequested);

  // Counts the observers that found every flag already clear when told of the reconnect. A total
  // of 2 shows the flags are reset before the first observer is called, not in between.
  int clearWhenTold = 0;
  auto check = [&] {
    if (!(e->quotesRequested || e->dayRequested || e->min1Requested || e->min5Requested || e->minutesRequested ||
          e->ticksRequested))
      ++clearWhenTold;
  };
  view.onReconnect = check;
  second.onReconnect = check;
  hub.Reconnected();
  EXPECT_EQ(log, (std::vector<Event>{{"view", nullptr, kReconnectEvent}, {"second", nullptr, kReconnectEvent}}));
  EXPECT_EQ(clearWhenTold, 2);

  // With the flags clear, the same quote request goes out again with value 0.
  sender.keyLists.clear();
  hub.RequestData({&a}, kMsgQuotes);
  EXPECT_EQ(sender.keyLists, (std::vector<RecordingSender::KeyList>{{kMsgQuotes, {{a.key, 0}}}}));
}

// ---- The request filter ----

TEST_F(RealtimeHub, PlainRequestsOncePerFlagUntilReset) {
  // Pairs each plain request type with the entry flag it is expected to set.
  struct Case {
    uint16_t type;
    bool SubscriptionEntry::*flag;
  };
  const Case cases[] = {{kMsgTicks, &SubscriptionEntry::ticksRequested},
                        {kMsgMinutes, &SubscriptionEntry::minutesRequested},
                        {kMsgQuotes, &SubscriptionEntry::quotesRequested}};
  // All six flags, used to check that a request sets its own flag and leaves the other five clear.
  bool SubscriptionEntry::*const allFlags[] = {
      &SubscriptionEntry::quotesRequested, &SubscriptionEntry::dayRequested,  &SubscriptionEntry::min1Requested,
      &SubscriptionEntry::min5Requested,   &SubscriptionEntry::minutesRequested, &SubscriptionEntry::ticksRequested};
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& b = AddInstrument(*sq, 0, 5, "cu2406");
  InstrumentInfo& unwatched = AddInstrument(*dl, 0, 8, "m2501");
  InstrumentInfo& late = AddInstrument(*dl, 0, 9, "m2505");
  hub.Watch(view, a);
  hub.Watch(view, b);
  using Sent = std::vector<RecordingSender::KeyList>;
  // Each case starts from clear flags, an empty request log and late unwatched, so the cases do
  // not depend on each other's order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    hub.ResetRequestFlags();
    hub.Unwatch(view, late);
    sender.keyLists.clear();

    // The unwatched instrument is dropped, and the remaining keys keep the caller's order, b
    // before a, not key order.
    hub.RequestData({&b, &unwatched, &a}, c.type);
    EXPECT_EQ(sender.keyLists, (Sent{{c.type, {{b.key, 0}, {a.key, 0}}}}));
    for (InstrumentInfo* inst : {&a, &b})
      for (auto flag : allFlags) EXPECT_EQ(hub.EntryOf(inst->key)->*flag, flag == c.flag);

    // Both instruments are already flagged, so no request is sent and the log stays at one entry.
    hub.RequestData({&a, &b}, c.type);  // already asked for
    EXPECT_EQ(sender.keyLists.size(), 1u);
    hub.Watch(view, late);
    // a is filtered out as already asked for, so only the newly watched late goes out.
    hub.RequestData({&a, &late}, c.type);
    EXPECT_EQ(sender.keyLists.back(), (RecordingSender::KeyList{c.type, {{late.key, 0}}}));

    // After the reset, a goes out again. That makes three requests in each case.
    hub.ResetRequestFlags();
    hub.RequestData({&a}, c.type);
    EXPECT_EQ(sender.keyLists.back(), (RecordingSender::KeyList{c.type, {{a.key, 0}}}));
    EXPECT_EQ(sender.keyLists.size(), 3u);
  }
}

// Covers types outside the six flags: the empty-list filtering and the init request, which is sent
// even with no keys.
TEST_F(RealtimeHub, OtherTypesInitRequestAndEmptyLists) {
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& unwatched = AddInstrument(*dl, 0, 8, "m2501");
  hub.Watch(view, a);
  using Sent = std::vector<RecordingSender::KeyList>;

  // A type without a flag goes out every time, still without unwatched instruments.
  hub.RequestData({&a, &unwatched}, 0x2200);
  hub.RequestData({&a}, 0x2200);
  EXPECT_EQ(sender.keyLists, (Sent{{0x2200, {{a.key, 0}}}, {0x2200, {{a.key, 0}}}}));

  sender.keyLists.clear();
  // An empty list, or one made only of unwatched instruments, sends nothing. No request with zero
  // pairs is sent for a normal type.
  hub.RequestData({}, kMsgQuotes);
  hub.RequestData({&unwatched}, kMsgQuotes);
  EXPECT_TRUE(sender.keyLists.empty());

  // The init request goes out with no pairs even when a watched instrument is passed. It sets no
  // flag, so it is sent every time.
  hub.RequestData({&a}, kMsgInitRequest);
  hub.RequestData({}, kMsgInitRequest);
  EXPECT_EQ(sender.keyLists, (Sent{{kMsgInitRequest, {}}, {kMsgInitRequest, {}}}));
  const SubscriptionEntry* e = hub.EntryOf(a.key);
  EXPECT_FALSE(e->quotesRequested || e->dayRequested || e->min1Requested || e->min5Requested ||
               e->minutesRequested || e->ticksRequested);
}

// A history request loads the cached series from its file if needed. The pair value is the time of
// the series' second-to-last bar, or 0 when the series has fewer than two bars.
TEST_F(RealtimeHub, HistoryRequestsLoadTheCacheAndSendTheSecondToLastBarTime) {
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& unwatched = AddInstrument(*dl, 0, 8, "m2501");
  // Three day bars on disk: Day(11), Day(12) and Day(13).
  SaveFile(a, SeriesOf(kPeriodDay, {Bar(Day(11), 300), Bar(Day(12), 301), Bar(Day(13), 302)}));
  SaveFile(a, SeriesOf(kPeriodMin1, {Bar(static_cast<int32_t>(Mar(13, 9, 1)), 310)}));
  SaveFile(unwatched, SeriesOf(kPeriodDay, {Bar(Day(12), 1), Bar(Day(13), 2)}));
  hub.Watch(view, a);
  using KeyList = RecordingSender::KeyList;
  using Sent = std::vector<KeyList>;

  hub.RequestData({&a, &unwatched}, kMsgHistoryDay);
  // The second-to-last of three bars is Day(12). The unwatched instrument is skipped, and its file
  // is never read.
  EXPECT_EQ(sender.keyLists, (Sent{{kMsgHistoryDay, {{a.key, Day(12)}}}}));
  ASSERT_NE(a.daySeries, nullptr);
  EXPECT_EQ(a.daySeries->count, 3);
  // Only the period that was asked for is loaded. The 1-minute file stays on disk.
  EXPECT_EQ(a.min1Series, nullptr);
  EXPECT_EQ(unwatched.daySeries, nullptr);
  EXPECT_TRUE(hub.EntryOf(a.key)->dayRequested);
  EXPECT_FALSE(hub.EntryOf(a.key)->min1Requested || hub.EntryOf(a.key)->min5Requested);

  hub.RequestData({&a}, 0x4A01);  // the partner type shares the flag
  EXPECT_EQ(sender.keyLists.size(), 1u);

  // Fewer than two bars, or no file at all: time 0.
  hub.RequestData({&a}, kMsgHistoryMin1);
  hub.RequestData({&a}, 0x4501);
  EXPECT_EQ(sender.keyLists, (Sent{{kMsgHistoryDay, {{a.key, Day(12)}}},
                                   {kMsgHistoryMin1, {{a.key, 0}}},
                                   {0x4501, {{a.key, 0}}}}));
  ASSERT_NE(a.min1Series, nullptr);
  EXPECT_EQ(a.min1Series->count, 1);
  ASSERT_NE(a.min5Series, nullptr);
  EXPECT_EQ(a.min5Series->count, 0);
  EXPECT_TRUE(hub.EntryOf(a.key)->min1Requested && hub.EntryOf(a.key)->min5Requested);
  // 0x4301 and kMsgHistoryMin5 find their flags already set by the two requests above, so nothing
  // more is sent.
  hub.RequestData({&a}, 0x4301);
  hub.RequestData({&a}, kMsgHistoryMin5);
  EXPECT_EQ(sender.keyLists.size(), 3u);

  // A series already cached is used as it stands, not read again.
  a.daySeries->Append(Bar(Day(14), 303));
  hub.ResetRequestFlags();
  hub.RequestData({&a}, 0x4A01);
  EXPECT_EQ(sender.keyLists.back(), (KeyList{0x4A01, {{a.key, Day(13)}}}));
  EXPECT_EQ(a.daySeries->count, 4);
}

// ---- Lookup of watched keys ----

TEST_F(RealtimeHub, ElevenRecordsForAnUnwatchedKeyResubscribeOnce) {
  // Keys are a 0x01000005, b 0x00000007 and c 0x00010002. In ascending order that is b, c, a,
  // which is the expected resubscribe list.
  InstrumentInfo& a = AddInstrument(*sq, 0, 5, "cu2406");
  InstrumentInfo& b = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& c = AddInstrument(*dl, 1, 2, "m2501");
  hub.Watch(view, a);
  hub.Watch(view, c);
  hub.Watch(view, b);
  const std::vector<uint32_t> sorted = {b.key, c.key, a.key};

  // Every quote slot gets 1, so each record is complete.
  std::map<int, float> values;
  for (const test::QuoteSlot& s : test::kQuoteSlots) values[s.field] = 1;
  std::string records;
  // Eleven records for a key with no entry. This is the resubscribe threshold this test finds.
  for (int i = 0; i < 11; ++i) records += test::QuoteRecord(0x00000099, 1, values);
  Quotes(test::QuotesMessage(11, records));
  // The eleventh miss sends one resubscribe carrying every watched key in ascending order, then
  // zeroes the miss counter. No observer hears of the unknown records.
  EXPECT_EQ(sender.resubscribes, std::vector<std::vector<uint32_t>>{sorted});
  EXPECT_EQ(hub.missCount(), 0);
  EXPECT_TRUE(log.empty());

  // Watched keys neither count nor reset the misses.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(hub.LookupWatched(0x00000099 + i), nullptr);
  EXPECT_EQ(hub.LookupWatched(b.key), &b);
  EXPECT_EQ(hub.missCount(), 10);
  EXPECT_EQ(sender.resubscribes.size(), 1u);
  // The eleventh miss triggers the second resubscribe and another reset.
  EXPECT_EQ(hub.LookupWatched(0x00000098), nullptr);
  EXPECT_EQ(sender.resubscribes.size(), 2u);
  EXPECT_EQ(hub.missCount(), 0);

  // An empty registry has nothing to resubscribe.
  hub.UnwatchAll(view);
  // b is now a miss too. Eleven misses with nothing watched still zero the counter but send no
  // resubscribe.
  for (int i = 0; i < 11; ++i) hub.LookupWatched(b.key);
  EXPECT_EQ(sender.resubscribes.size(), 2u);
  EXPECT_EQ(hub.missCount(), 0);
}

// ---- Full quotes ----

TEST_F(RealtimeHub, QuotesStoreEveryFieldUnderItsId) {
  // Previous settle and previous open interest are set by hand. The derived fields read them, and
  // the record does not carry them.
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  hub.Watch(view, a);
  a.quote[kFieldPrevSettle] = 100;
  a.quote[kFieldPrevOpenInterest] = 6900;
  // Field id to value. Ids 8, 13 and 14 are last price, volume and open interest, as the update
  // tests' mask bits 5, 10 and 11 show.
  const std::map<int, float> values = {
      {5, 101},    {6, 105},      {7, 99},    {8, 103},    {13, 5000},  {14, 7000}, {21, 102.5f},
      {24, 11},    {22, 102},     {25, 12},   {23, 101.5f}, {26, 13},   {15, 103.5f}, {18, 21},
      {16, 104},   {19, 22},      {17, 104.5f}, {20, 23},  {12, 102.25f}, {28, 110}, {29, 90},
      {30, 150},   {31, 50},      {33, 7},    {44, 2600},  {43, 2300}};
  const int32_t t = static_cast<int32_t>(Mar(13, 10, 0, 30));
  // The first record's key has no entry, so it is skipped and counted as a miss. Only the second
  // record, for a, is applied.
  Quotes(test::QuotesMessage(2, test::QuoteRecord(0x00000099, t + 50, values) + test::QuoteRecord(a.key, t, values)));

  for (const auto& [field, value] : values) EXPECT_EQ(a.quote[field], value) << "field " << field;
  EXPECT_EQ(a.quoteTime, t);
  EXPECT_EQ(store.latestServerTime, t);
  // Derived values follow the new quote.
  EXPECT_FLOAT_EQ(a.quote[kFieldChange], 3);
  // Bid sum is fields 24 + 25 + 26, that is 11 + 12 + 13 = 36. Ask sum is fields 18 + 19 + 20,
  // that is 21 + 22 + 23 = 66.
  EXPECT_FLOAT_EQ(a.quote[kFieldBidSum], 36);
  EXPECT_FLOAT_EQ(a.quote[kFieldAskSum], 66);
  // Open interest 7000 minus previous open interest 6900 gives 100.
  EXPECT_FLOAT_EQ(a.quote[kFieldOiTrend], 100);
  // A copy of field 21's value, 102.5.
  EXPECT_EQ(a.quote[kFieldBidCopy], 102.5f);
  // Untouched: not in the record.
  EXPECT_EQ(a.quote[kFieldPrevClose], 0);
  EXPECT_EQ(a.quote[kFieldAverage], kNoValue);
  EXPECT_EQ(a.quote[kFieldOiChange], kNoValue);
  // A full quote is never a trade.
  EXPECT_TRUE(a.ticks.empty());
  EXPECT_EQ(a.minutes, nullptr);
  EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgQuotes}}));
  // The skipped record's miss remains: a hit on a watched key does not reset the counter.
  EXPECT_EQ(hub.missCount(), 1);

  // The quote time follows the record; the server time only moves forward.
  Quotes(test::QuotesMessage(1, test::QuoteRecord(a.key, t - 100, values)));
  EXPECT_EQ(a.quoteTime, t - 100);
  EXPECT_EQ(store.latestServerTime, t);
}

// ---- Quote updates ----

class RealtimeQuoteUpdate : public RealtimeHub {
 protected:
  // Every test here works on one watched instrument whose book is 100 bid and 101 ask, from
  // SetBook.
  RealtimeQuoteUpdate() : a(AddInstrument(*dl, 0, 7, "m2409")) {
    hub.Watch(view, a);
    SetBook(100, 101);
  }
  // The book before the update: last 100, volume 50, open interest 1000,
  // bid volume 5, ask volume 6, inner 20, outer 25.
  void SetBook(float bid, float ask) {
    // Also clears ticks, minute points and the event log, so a case loop can call it once per case
    // and start clean.
    QuoteSnapshot& q = a.quote;
    q[kFieldLast] = 100;
    q[kFieldVolume] = 50;
    q[kFieldOpenInterest] = 1000;
    q[kFieldBid1] = bid;
    q[kFieldBidVol1] = 5;
    q[kFieldAsk1] = ask;
    q[kFieldAskVol1] = 6;
    q[kFieldInnerVolume] = 20;
    q[kFieldOuterVolume] = 25;
    q[kFieldLastVolume] = 7;
    q[kFieldOiChange] = 8;
    // 09:30, before t, so a test can tell whether an update moved the quote time.
    a.quoteTime = static_cast<int32_t>(Mar(13, 9, 30));
    a.ticks.clear();
    a.minutes.reset();
    log.clear();
  }
  InstrumentInfo& a;
  // 10:00:30 is 60 minutes after DL's 09:00 open, so it falls on minute point 60.
  const int32_t t = static_cast<int32_t>(Mar(13, 10, 0, 30));  // minute point 60
  // Mask bits 5, 10 and 11 name fields 8, 13 and 14: last price, volume and open interest. Values
  // are read in bit order.
  static constexpr uint32_t kLastVolumeOi = (1u << 5) | (1u << 10) | (1u << 11);
};

TEST_F(RealtimeQuoteUpdate, TradeClassifiedAgainstTheOldBook) {
  struct Case {
    const char* name;
    float bid, ask, price, inner, outer;
  };
  // Each case gives the book, the trade price, and how the trade volume of 3 should be split
  // between inner and outer volume.
  const Case cases[] = {
      {"at the bid, last unchanged", 100, 101, 100, 3, 0},
      {"below the bid", 100, 101, 99.5f, 3, 0},
      {"at the ask", 100, 101, 101, 0, 3},
      {"above the ask", 100, 101, 102, 0, 3},
      {"inside the spread", 100, 101, 100.5f, 1.5f, 1.5f},
      {"no ask, a bid", 100, 0, 100.5f, 3, 0},
      {"no ask, no bid", 0, 0, 100.5f, 0, 0},
      {"no bid, an ask", 0, 101, 100.5f, 1.5f, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetBook(c.bid, c.ask);
    // Zeroed so the check below shows the update moved the server time to t.
    store.latestServerTime = 0;
    // Volume 50 to 53 gives a trade volume of 3, and open interest 1000 to 1004 gives a change of
    // 4.
    Update(test::QuoteUpdateMessage(a.key, kLastVolumeOi, t, {c.price, 53, 1004}));

    EXPECT_EQ(a.quote[kFieldLast], c.price);
    EXPECT_EQ(a.quote[kFieldVolume], 53);
    EXPECT_EQ(a.quote[kFieldOpenInterest], 1004);
    EXPECT_EQ(a.quote[kFieldLastVolume], 3);
    EXPECT_EQ(a.quote[kFieldOiChange], 4);
    EXPECT_EQ(a.quote[kFieldInnerVolume], 20 + c.inner);
    EXPECT_EQ(a.quote[kFieldOuterVolume], 25 + c.outer);
    EXPECT_EQ(a.quoteTime, t);
    EXPECT_EQ(store.latestServerTime, t);
    ASSERT_EQ(a.ticks.size(), 1u);
    // The tick carries the book from before the update: bid, ask and their volumes 5 and 6.
    EXPECT_TRUE(SameTick(a.ticks[0], test::Tick(t, c.price, 53, 1004, c.bid, c.ask, 5, 6)));
    ASSERT_NE(a.minutes, nullptr);
    // The minute point takes the trade price, the trade volume of 3 and the new open interest.
    EXPECT_TRUE(SameMinute((*a.minutes)[60], {c.price, 3, 1004}));
    EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgQuoteUpdate}}));
  }
}

TEST_F(RealtimeQuoteUpdate, TradesFillTheMinutePointsAndCachedMinuteBars) {
  // An empty 1-minute cache, so the test can see trades turned into bars. No 5-minute cache
  // exists.
  a.min1Series = std::make_unique<KLineSeries>(kPeriodMin1, 0);
  Update(test::QuoteUpdateMessage(a.key, kLastVolumeOi, t, {100.5f, 53, 1004}));
  // Twenty seconds later, in the same minute: volume 53 to 55 adds 2, and the point and the bar
  // take the later price and open interest.
  Update(test::QuoteUpdateMessage(a.key, kLastVolumeOi, t + 20, {101, 55, 1003}));
  // 14:00:10 is 30 minutes after the 13:30 reopen. Points 0 to 150 cover the morning, so this
  // lands on point 180.
  const int32_t afternoon = static_cast<int32_t>(Mar(13, 14, 0, 10));  // point 150 + 30
  Update(test::QuoteUpdateMessage(a.key, kLastVolumeOi, afternoon, {102, 60, 1010}));
  const int32_t early = static_cast<int32_t>(Mar(13, 8, 59, 0));  // before the session: a tick, no point
  Update(test::QuoteUpdateMessage(a.key, kLastVolumeOi, early, {102.5f, 61, 1011}));

  ASSERT_NE(a.minutes, nullptr);
  ASSERT_EQ(a.minutes->size(), 241u);
  for (size_t i = 0; i < a.minutes->size(); ++i) {
    SCOPED_TRACE(i);
    // Point 60 totals 3 + 2 = 5 at the last price of that minute. Point 180 gets 60 − 55 = 5.
    const MinuteRecord want = i == 60 ? MinuteRecord{101, 5, 1003} : i == 180 ? MinuteRecord{102, 5, 1010} : MinuteRecord{};
    EXPECT_TRUE(SameMinute((*a.minutes)[i], want));
  }
  ASSERT_EQ(a.ticks.size(), 4u);
  EXPECT_TRUE(SameTick(a.ticks[1], test::Tick(t + 20, 101, 55, 1003, 100, 101, 5, 6)));
  // The pre-session trade is still recorded as a tick, with the same unchanged book.
  EXPECT_TRUE(SameTick(a.ticks[3], test::Tick(early, 102.5f, 61, 1011, 100, 101, 5, 6)));
  // The cached 1-minute series takes the trades; no 5-minute cache is made.
  ASSERT_EQ(a.min1Series->count, 2);
  // The trade at 10:00:30 builds the bar stamped 10:01. Open 100.5, high 101, low 100.5 and close
  // 101 come from the two trades. Volume is 5 and the seventh field holds open interest.
  EXPECT_TRUE(SameBar(a.min1Series->bars[0], {static_cast<int32_t>(Mar(13, 10, 1)), 100.5f, 101, 100.5f, 101, 5, 1003, 0}));
  EXPECT_TRUE(SameBar(a.min1Series->bars[1], {static_cast<int32_t>(Mar(13, 14, 1)), 102, 102, 102, 102, 5, 1010, 0}));
  EXPECT_EQ(a.min5Series, nullptr);
  // The quote time follows the latest update, even an earlier one. The server time keeps the
  // maximum, the afternoon trade.
  EXPECT_EQ(a.quoteTime, early);
  EXPECT_EQ(store.latestServerTime, afternoon);
}

TEST_F(RealtimeQuoteUpdate, UpdatesThatRecordNoTrade) {
  struct Case {
    const char* name;
    uint32_t mask;
    std::vector<float> values;
    int n;
    std::map<int, float> fields;  // expected values after the update
    bool trade;                   // trade signalled: quote time and fields 33/34 set
  };
  // In every case below, the quote time moves exactly when the mask has bit 5, the last-price bit,
  // set, whether or not its value arrived.
  const Case cases[] = {
      {"volume falls", kLastVolumeOi, {101, 45, 990}, 3,
       {{kFieldLast, 101}, {kFieldVolume, 45}, {kFieldOpenInterest, 990}, {kFieldLastVolume, -5}, {kFieldOiChange, -10},
        {kFieldInnerVolume, 20}, {kFieldOuterVolume, 25}},
       true},
      {"ask price 2 only", 1u << 13, {104.5f}, 1,
       {{16, 104.5f}, {kFieldLast, 100}, {kFieldLastVolume, 7}, {kFieldOiChange, 8}}, false},
      {"every bit, one value", 0xFFFFFFFF, {98.5f, 1, 2}, 1,
       {{kFieldPrevClose, 98.5f}, {kFieldPrevSettle, kNoValue}, {kFieldLast, 100}, {kFieldVolume, 50},
        {kFieldLastVolume, 0}, {kFieldOiChange, 0}},
       true},
      {"last and volume unchanged", (1u << 5) | (1u << 10), {100, 50}, 2,
       {{kFieldLast, 100}, {kFieldVolume, 50}, {kFieldLastVolume, 0}, {kFieldOiChange, 0}}, true},
      {"n stops before the last price", 0x23, {99.5f, 99.75f, 101}, 2,
       {{kFieldPrevClose, 99.5f}, {kFieldPrevSettle, 99.75f}, {kFieldLast, 100}, {kFieldLastVolume, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetBook(100, 101);
    const int32_t before = a.quoteTime;
    Update(test::QuoteUpdateMessage(a.key, c.mask, t, c.values, c.n));
    for (const auto& [field, value] : c.fields) EXPECT_EQ(a.quote[field], value) << "field " << field;
    EXPECT_EQ(a.quoteTime, c.trade ? t : before);
    EXPECT_TRUE(a.ticks.empty());
    EXPECT_EQ(a.minutes, nullptr);
    EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgQuoteUpdate}}));
  }
}

// The price moves from 100 to 101 with no volume field, so a tick is made with the old volume 50
// and open interest 1000, and inner and outer stay unchanged.
TEST_F(RealtimeQuoteUpdate, LastPriceOnlyIsATradeOfNoVolume) {
  // Bits 0 and 5: previous close, then last price.
  Update(test::QuoteUpdateMessage(a.key, 0x21, t, {99.5f, 101}, 2));
  EXPECT_EQ(a.quote[kFieldPrevClose], 99.5f);
  EXPECT_EQ(a.quote[kFieldLast], 101);
  EXPECT_EQ(a.quote[kFieldLastVolume], 0);
  EXPECT_EQ(a.quote[kFieldInnerVolume], 20);
  EXPECT_EQ(a.quote[kFieldOuterVolume], 25);
  ASSERT_EQ(a.ticks.size(), 1u);
  EXPECT_TRUE(SameTick(a.ticks[0], test::Tick(t, 101, 50, 1000, 100, 101, 5, 6)));
  ASSERT_NE(a.minutes, nullptr);
  EXPECT_TRUE(SameMinute((*a.minutes)[60], {101, 0, 1000}));
}

// Value 200 + bit, so every stored field shows which bit it came from.
TEST_F(RealtimeQuoteUpdate, EveryMaskBitNamesFieldThreePlusBit) {
  std::vector<float> values;
  for (int bit = 0; bit < 32; ++bit) values.push_back(200.0f + static_cast<float>(bit));
  Update(test::QuoteUpdateMessage(a.key, 0xFFFFFFFF, t, values));
  // Ids 3..8 and 12..32 are stored as sent (9..11 are derived, 33/34 come from the trade).
  for (int bit = 0; bit < 30; ++bit) {
    const int field = 3 + bit;
    if (field >= 9 && field <= 11) continue;
    EXPECT_EQ(a.quote[field], values[static_cast<size_t>(bit)]) << "field " << field;
  }
  // Last 205 from bit 5, volume 210 from bit 10 and open interest 211 from bit 11. The differences
  // are taken against the old 50 and 1000.
  EXPECT_EQ(a.quote[kFieldLastVolume], 210 - 50);
  EXPECT_EQ(a.quote[kFieldOiChange], 211 - 1000);
  EXPECT_EQ(a.quote[kFieldOuterVolume], 25 + 160);  // 205 is above the old ask
  // Fields 24 to 26 come from bits 21 to 23. The copy field takes field 21's value, which came
  // from bit 18.
  EXPECT_EQ(a.quote[kFieldBidSum], 221 + 222 + 223);
  EXPECT_EQ(a.quote[kFieldBidCopy], 218);
  ASSERT_EQ(a.ticks.size(), 1u);
  EXPECT_TRUE(SameTick(a.ticks[0], test::Tick(t, 205, 210, 211, 100, 101, 5, 6)));
}

// ---- Ticks and minute points ----

TEST_F(RealtimeHub, TicksReplaceTheTickArray) {
  // A tick message replaces the whole array instead of appending to it.
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& unwatched = AddInstrument(*dl, 0, 8, "m2501");
  hub.Watch(view, a);
  const TickRecord old = test::Tick(Mar(13, 9, 5), 1, 2, 3, 4, 5, 6, 7);
  a.ticks = {old};
  unwatched.ticks = {old};
  const std::vector<TickRecord> sent = {test::Tick(Mar(13, 9, 0, 1), 3000.5f, 10, 500, 3000, 3001, 11, 12),
                                        test::Tick(Mar(13, 9, 0, 7), 3001, 14, 498, 3000.5f, 3001.5f, 13, 15)};
  Ticks(test::TicksData(2, a.key, sent));
  ASSERT_EQ(a.ticks.size(), 2u);
  EXPECT_TRUE(SameTick(a.ticks[0], sent[0]));
  EXPECT_TRUE(SameTick(a.ticks[1], sent[1]));
  EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgTicks}}));

  // A count of 0 empties the array.
  Ticks(test::TicksData(0, a.key, {}));
  EXPECT_TRUE(a.ticks.empty());
  // A key with no entry leaves the array as it was, adds a miss and notifies nobody.
  Ticks(test::TicksData(2, unwatched.key, sent));
  ASSERT_EQ(unwatched.ticks.size(), 1u);
  EXPECT_TRUE(SameTick(unwatched.ticks[0], old));
  EXPECT_EQ(hub.missCount(), 1);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(RealtimeHub, MinutesCreateTheArrayAndFillItsFirstPoints) {
  // The points array is sized from the market's sessions: 241 for DL's day market.
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  hub.Watch(view, a);
  const std::vector<MinuteRecord> first = {{3000, 5, 500}, {3001, 6, 501}, {3002, 7, 502}};
  Minutes(test::MinutesMessage(3, a.key, first));
  ASSERT_NE(a.minutes, nullptr);
  ASSERT_EQ(a.minutes->size(), 241u);
  for (size_t i = 0; i < a.minutes->size(); ++i)
    EXPECT_TRUE(SameMinute((*a.minutes)[i], i < 3 ? first[i] : MinuteRecord{})) << i;
  EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgMinutes}}));

  // Only the first count points change.
  (*a.minutes)[60] = {3100, 9, 600};
  // A count of 2 rewrites points 0 and 1 only. Point 2 and the hand-set point 60 stay.
  Minutes(test::MinutesMessage(2, a.key, {{2990, 1, 490}, {2991, 2, 491}}));
  EXPECT_TRUE(SameMinute((*a.minutes)[0], {2990, 1, 490}));
  EXPECT_TRUE(SameMinute((*a.minutes)[1], {2991, 2, 491}));
  EXPECT_TRUE(SameMinute((*a.minutes)[2], first[2]));
  EXPECT_TRUE(SameMinute((*a.minutes)[60], {3100, 9, 600}));

  // Points beyond the session are ignored.
  std::vector<MinuteRecord> many;
  for (int i = 0; i < 245; ++i) many.push_back({static_cast<float>(4000 + i), 1, static_cast<float>(i)});
  const uint64_t dropped = hub.droppedRecords;
  // The 245 records are clipped to the 241 points. The four extra are neither stored nor counted
  // as dropped.
  Minutes(test::MinutesMessage(245, a.key, many));
  ASSERT_EQ(a.minutes->size(), 241u);
  EXPECT_TRUE(SameMinute((*a.minutes)[240], many[240]));
  EXPECT_TRUE(SameMinute((*a.minutes)[0], many[0]));
  EXPECT_EQ(hub.droppedRecords, dropped);
  EXPECT_EQ(log.size(), 3u);
}

// ---- History replies ----

class RealtimeHistory : public RealtimeHub {
 protected:
  // The stored bars carry a nonzero eighth field, and received bars arrive with eighth 0. A merged
  // series therefore shows which bars came from the file.
  RealtimeHistory() : a(AddInstrument(*dl, 0, 7, "m2409")) {
    hub.Watch(view, a);
    for (int d = 1; d <= 10; ++d) stored.push_back(Bar(Day(d), 300.0f + static_cast<float>(d), 0x40000000u));
  }
  // Received bars from day 9 on: the last two stored days are replaced.
  static std::vector<KLineRecord> Newer(int n) {
    // Bars from Day(9) on, at bases 500 and up. Merging them replaces stored days 9 and 10 and
    // keeps days 1 to 8.
    std::vector<KLineRecord> out;
    for (int i = 0; i < n; ++i) out.push_back(Bar(Day(9 + i), 500.0f + static_cast<float>(i)));
    return out;
  }
  std::string DayPath() const { return SeriesPath(store, a, kPeriodDay); }
  InstrumentInfo& a;
  std::vector<KLineRecord> stored;
};

TEST_F(RealtimeHistory, MergedIntoTheCacheAndRewrittenOnlyForMoreThanFiveBars) {
  struct Case {
    int bars;
    bool option, rewritten;
  };
  // Five bars with the option on, six with it on, six with it off, and forty with it off. Only six
  // with the option on rewrites the file.
  for (const Case c : {Case{5, true, false}, Case{6, true, true}, Case{6, false, false}, Case{40, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.bars << " bars, option " << c.option);
    SaveFile(a, SeriesOf(kPeriodDay, stored));
    a.daySeries.reset();
    // Loads the saved file into a.daySeries so the reply merges into a cache.
    CachedSeries(store, a, kPeriodDay);
    const std::string fileBefore = test::ReadFile(DayPath());
    hub.saveLocalData = c.option;
    log.clear();

    const std::vector<KLineRecord> newer = Newer(c.bars);
    History(test::HistoryData(a.key, static_cast<unsigned>(c.bars), kPeriodDay, newer));
    const KLineSeries& cache = *a.daySeries;
    // Eight stored bars before the first received time, followed by every received bar.
    ASSERT_EQ(cache.count, 8 + c.bars);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(SameBar(cache.bars[static_cast<size_t>(i)], stored[static_cast<size_t>(i)]));
    for (int i = 0; i < c.bars; ++i)
      EXPECT_TRUE(SameBar(cache.bars[static_cast<size_t>(8 + i)], Received(newer[static_cast<size_t>(i)])));
    EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgHistory}}));

    if (c.rewritten) {
      const KLineSeries file = LoadSeries(DayPath(), kPeriodDay, 0);
      ASSERT_EQ(file.count, cache.count);
      for (int i = 0; i < file.count; ++i)
        EXPECT_TRUE(SameBar(file.bars[static_cast<size_t>(i)], cache.bars[static_cast<size_t>(i)]));
    } else {
      EXPECT_EQ(test::ReadFile(DayPath()), fileBefore);
    }
  }
}

// With no cache the reply is written to the file as it stands, replacing the ten stored bars with
// the three received ones, even though three is below the rewrite threshold. Nothing is cached.
TEST_F(RealtimeHistory, WithoutACacheTheReplyGoesOnlyToTheFile) {
  SaveFile(a, SeriesOf(kPeriodDay, stored));
  const std::vector<KLineRecord> newer = Newer(3);
  History(test::HistoryData(a.key, 3, kPeriodDay, newer));
  EXPECT_EQ(a.daySeries, nullptr);
  const KLineSeries file = LoadSeries(DayPath(), kPeriodDay, 0);
  ASSERT_EQ(file.count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBar(file.bars[static_cast<size_t>(i)], Received(newer[static_cast<size_t>(i)])));
  EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgHistory}}));

  // Option off: nothing is written and nothing cached.
  hub.saveLocalData = false;
  const std::string min1Path = SeriesPath(store, a, kPeriodMin1);
  History(test::HistoryData(a.key, 8, kPeriodMin1, Newer(8)));
  EXPECT_FALSE(std::filesystem::exists(min1Path));
  EXPECT_EQ(a.min1Series, nullptr);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(RealtimeHistory, PeriodSelectsTheCacheAndOtherPeriodsAreIgnored) {
  // Four bars at 09:05, 09:10, 09:15 and 09:20. Received bars start at 09:15, so each minute cache
  // keeps its first two.
  auto minuteBars = [](int base) {
    std::vector<KLineRecord> out;
    for (int i = 0; i < 4; ++i) out.push_back(Bar(static_cast<int32_t>(Mar(13, 9, 5 + 5 * i)), static_cast<float>(base + i), 7));
    return out;
  };
  a.min1Series = std::make_unique<KLineSeries>(SeriesOf(kPeriodMin1, minuteBars(100)));
  a.min5Series = std::make_unique<KLineSeries>(SeriesOf(kPeriodMin5, minuteBars(200)));
  a.daySeries = std::make_unique<KLineSeries>(SeriesOf(kPeriodDay, stored));
  std::vector<KLineRecord> received;
  for (int i = 0; i < 6; ++i) received.push_back(Bar(static_cast<int32_t>(Mar(13, 9, 15 + 5 * i)), 900.0f + static_cast<float>(i)));

  // Only the 5-minute cache changes, and its file is written. The 1-minute file is not created by
  // this reply.
  History(test::HistoryData(a.key, 6, kPeriodMin5, received));
  ASSERT_EQ(a.min5Series->count, 2 + 6);
  EXPECT_TRUE(SameBar(a.min5Series->bars[2], Received(received[0])));
  EXPECT_TRUE(SameBar(a.min5Series->bars[7], Received(received[5])));
  EXPECT_EQ(a.min1Series->count, 4);
  EXPECT_EQ(a.daySeries->count, 10);
  EXPECT_TRUE(std::filesystem::exists(SeriesPath(store, a, kPeriodMin5)));
  EXPECT_FALSE(std::filesystem::exists(SeriesPath(store, a, kPeriodMin1)));
  EXPECT_EQ(LoadSeries(SeriesPath(store, a, kPeriodMin5), kPeriodMin5, 0).count, 8);

  History(test::HistoryData(a.key, 6, kPeriodMin1, received));
  ASSERT_EQ(a.min1Series->count, 2 + 6);
  EXPECT_TRUE(SameBar(a.min1Series->bars[2], Received(received[0])));
  EXPECT_EQ(log.size(), 2u);

  log.clear();
  // Periods without a cache slot change nothing and notify nobody. They also leave no day file
  // behind.
  for (int period : {int{kPeriodMin3}, int{kPeriodWeek}, 0}) {
    History(test::HistoryData(a.key, 6, period, received));
    EXPECT_EQ(a.min1Series->count, 8);
    EXPECT_EQ(a.min5Series->count, 8);
    EXPECT_EQ(a.daySeries->count, 10);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(std::filesystem::exists(SeriesPath(store, a, kPeriodDay)));
}

// A directory where the file belongs makes every write of it fail, as a
// full disk or a read-only root would.
TEST_F(RealtimeHistory, FilesThatCannotBeWrittenAreNamedAndWrittenLater) {
  // The day series path and the info-text path for m2409 under DL.
  const std::string dayPath = DayPath(), textPath = root / "DATA/DL/m2409.txt";
  // A directory at each file path makes every write of that path fail.
  for (const std::string& p : {dayPath, textPath}) std::filesystem::create_directories(p + "/in-the-way");
  const std::vector<KLineRecord> newer = Newer(3);
  History(test::HistoryData(a.key, 3, kPeriodDay, newer));
  hub.OnInfoText(a.key, "text", 4);
  const std::vector<std::string> both = {dayPath, textPath};
  // Failed writes are listed in the order they happened: the day series first, then the text.
  EXPECT_EQ(hub.UnwrittenPaths(), both);
  // SaveUnwritten retries each one and returns those that still fail.
  EXPECT_EQ(hub.SaveUnwritten(), both);  // still in the way

  for (const std::string& p : both) std::filesystem::remove_all(p);
  EXPECT_TRUE(hub.SaveUnwritten().empty());
  EXPECT_TRUE(hub.UnwrittenPaths().empty());
  const KLineSeries file = LoadSeries(dayPath, kPeriodDay, 0);
  ASSERT_EQ(file.count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBar(file.bars[static_cast<size_t>(i)], Received(newer[static_cast<size_t>(i)])));
  EXPECT_EQ(test::ReadFile(textPath), "text");

  // A later write of the same file that succeeds settles it as well.
  std::filesystem::remove(dayPath);
  std::filesystem::create_directories(dayPath + "/in-the-way");
  // Failing again puts only the day file back on the list.
  History(test::HistoryData(a.key, 3, kPeriodDay, newer));
  EXPECT_EQ(hub.UnwrittenPaths(), std::vector<std::string>{dayPath});
  std::filesystem::remove_all(dayPath);
  // This write succeeds and takes the path off the list without a call to SaveUnwritten.
  History(test::HistoryData(a.key, 3, kPeriodDay, newer));
  EXPECT_TRUE(hub.UnwrittenPaths().empty());
  EXPECT_EQ(LoadSeries(dayPath, kPeriodDay, 0).count, 3);
}

TEST_F(RealtimeHistory, WhatWaitsForTheDiskIsTheNewestCachedHistory) {
  SaveFile(a, SeriesOf(kPeriodDay, stored));
  a.daySeries.reset();
  CachedSeries(store, a, kPeriodDay);
  std::filesystem::remove(DayPath());
  std::filesystem::create_directories(DayPath() + "/in-the-way");
  // Stored is ten bars: eight are kept and six received.
  History(test::HistoryData(a.key, 6, kPeriodDay, Newer(6)));  // rewritten: more than five bars
  EXPECT_EQ(hub.UnwrittenPaths(), std::vector<std::string>{DayPath()});
  // Two bars more: too few to rewrite the file, but the waiting copy takes them.
  std::vector<KLineRecord> later = {Bar(Day(15), 600.0f), Bar(Day(16), 601.0f)};
  History(test::HistoryData(a.key, 2, kPeriodDay, later));
  // The cache now holds 8 + 6 + 2 = 16 bars. The retry below must write all of them, not the 14
  // present when the write first failed.
  ASSERT_EQ(a.daySeries->count, 8 + 6 + 2);

  std::filesystem::remove_all(DayPath());
  EXPECT_TRUE(hub.SaveUnwritten().empty());
  const KLineSeries file = LoadSeries(DayPath(), kPeriodDay, 0);
  ASSERT_EQ(file.count, a.daySeries->count);
  for (int i = 0; i < file.count; ++i)
    EXPECT_TRUE(SameBar(file.bars[static_cast<size_t>(i)], a.daySeries->bars[static_cast<size_t>(i)]));
}

// ---- Information texts ----

TEST_F(RealtimeHub, InfoTextReplacesTheInstrumentsTextFile) {
  // A code containing a path separator. It gets notifications but no file.
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& odd = AddInstrument(*dl, 0, 8, "x/y");
  InstrumentInfo& unwatched = AddInstrument(*dl, 0, 9, "m2501");
  hub.Watch(view, a);
  hub.Watch(view, odd);
  // Text files are named after the code under DATA/<dirCode>.
  const std::string path = root / "DATA/DL/m2409.txt";

  // Sixteen bytes including an embedded NUL. The explicit length keeps the bytes after it, and the
  // file must hold all 16 exactly.
  const std::string text("\xB6\xB9\xC6\xC9 line\r\n\0tail", 16);
  hub.OnInfoText(a.key, text.data(), text.size());
  EXPECT_EQ(test::ReadFile(path), text);
  // A shorter text replaces the file rather than being merged into it.
  hub.OnInfoText(a.key, "ab", 2);
  EXPECT_EQ(test::ReadFile(path), "ab");
  EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgInfoText}, {"view", &a, kMsgInfoText}}));

  // A snapshot of the whole tree under root, used to show the next two calls create nothing
  // anywhere.
  const std::set<std::string> before = test::TreeOf(root.path());
  log.clear();
  hub.OnInfoText(odd.key, "zz", 2);
  hub.OnInfoText(unwatched.key, "zz", 2);
  EXPECT_EQ(test::TreeOf(root.path()), before);
  // The odd code still notifies its watcher. The unwatched key counts a miss and notifies nobody.
  EXPECT_EQ(log, (std::vector<Event>{{"view", &odd, kMsgInfoText}}));
  EXPECT_EQ(hub.missCount(), 1);
}

// ---- Day housekeeping ----

TEST_F(RealtimeHub, DayHousekeepingWindows) {
  // meal is on DL (day market); copper is on SQ (night market).
  InstrumentInfo& meal = AddInstrument(*dl, 0, 7, "m2409");
  InstrumentInfo& copper = AddInstrument(*sq, 0, 5, "cu2406");
  hub.Watch(view, meal);
  hub.Watch(view, copper);
  const int64_t dlOpen = dl->firstOpen, sqClose = sq->secondClose;
  struct Case {
    const char* name;
    int64_t now;
    bool rolled, dlMinutesFreed;
  };
  // SQ rolls when now is from 301 to 360 seconds after its second close. DL frees its minute
  // points from 599 to 540 seconds before its first open. Each pair of cases tests one edge.
  const Case cases[] = {
      {"C2 + 300", sqClose + 300, false, false},  {"C2 + 301", sqClose + 301, true, false},
      {"C2 + 360", sqClose + 360, true, false},   {"C2 + 361", sqClose + 361, false, false},
      {"O1 - 600", dlOpen - 600, false, false},   {"O1 - 599", dlOpen - 599, false, true},
      {"O1 - 540", dlOpen - 540, false, true},    {"O1 - 539", dlOpen - 539, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored each case, because a roll moves these times.
    sq->firstOpen = Mar(12, 21, 0);
    sq->firstClose = Mar(12, 23, 30);
    sq->secondOpen = Mar(13, 9, 0);
    sq->secondClose = Mar(13, 15, 0);
    for (InstrumentInfo* inst : {&meal, &copper})
      inst->minutes = std::make_unique<std::vector<MinuteRecord>>(3, MinuteRecord{1, 2, 3});
    copper.ticks = {test::Tick(Mar(13, 9, 1), 70000, 5, 100)};
    hub.ResetRequestFlags();
    // Sets quotesRequested on both entries. The checks below see whether housekeeping cleared it.
    hub.RequestData({&meal, &copper}, kMsgQuotes);
    // The store's clock reports the same now that is passed to DayHousekeeping.
    store.clock = [now = c.now] { return now; };

    hub.DayHousekeeping(c.now);
    // Rolling moves the night market's first open to this evening, which
    // frees its minute points and drops the day's trades.
    EXPECT_EQ(sq->firstOpen, c.rolled ? Mar(13, 21, 0) : Mar(12, 21, 0));
    EXPECT_EQ(copper.minutes == nullptr, c.rolled);
    EXPECT_EQ(copper.ticks.empty(), c.rolled);
    EXPECT_EQ(meal.minutes == nullptr, c.dlMinutesFreed);
    const bool reset = c.rolled || c.dlMinutesFreed;
    // Either event clears the request flags of every entry, not only those on the affected market.
    EXPECT_EQ(hub.EntryOf(meal.key)->quotesRequested, !reset);
    EXPECT_EQ(hub.EntryOf(copper.key)->quotesRequested, !reset);
  }
}

// ---- Hostile lengths and counts ----

TEST_F(RealtimeHub, MessagesAreReadOnlyWithinTheirLength) {
  // Every case feeds bytes whose length falls short of what their header announces. The checks are
  // how many records are counted as dropped and how many notifications follow.
  InstrumentInfo& a = AddInstrument(*dl, 0, 7, "m2409");
  hub.Watch(view, a);
  std::map<int, float> values;
  // Each field's value is its slot offset, so every field in the record is distinct.
  for (const test::QuoteSlot& s : test::kQuoteSlots) values[s.field] = static_cast<float>(s.offset);
  const std::string record = test::QuoteRecord(a.key, 1000, values);
  const TickRecord tick = test::Tick(Mar(13, 9, 1), 3000, 1, 2, 3, 4, 5, 6);
  // Drops the first six bytes of a one-tick message, keeping the tick's own bytes to cut into a
  // partial record below.
  const std::string tickBytes = test::TicksData(1, 0, {tick}).substr(6);

  struct Case {
    const char* name;
    void (RealtimeHub::*feed)(const std::string&);
    std::string bytes;
    // Records announced by the count but missing or only partly present.
    uint64_t dropped;  // records counted as dropped
    size_t events;
  };
  const std::string minuteMsg = test::MinutesMessage(4, a.key, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  // The count 0xFFFF is announced, but only two day bars follow.
  const std::string historyData = test::HistoryData(a.key, 0xFFFF, kPeriodDay, {Bar(Day(12), 3000), Bar(Day(13), 3001)});
  // Messages too short for their header drop nothing and notify nobody. Otherwise every complete
  // record is applied, the rest of the count is dropped, and one notification follows.
  const Case cases[] = {
      {"quotes: empty", &RealtimeHub::Quotes, "", 0, 0},
      {"quotes: 13 bytes", &RealtimeHub::Quotes, test::QuotesMessage(1, "").substr(0, 13), 0, 0},
      {"quotes: count 5, none present", &RealtimeHub::Quotes, test::QuotesMessage(5, ""), 5, 0},
      {"quotes: count 3, one and a half present", &RealtimeHub::Quotes,
       test::QuotesMessage(3, record + record.substr(0, 111)), 2, 1},
      {"quotes: count 0x7FFF", &RealtimeHub::Quotes, test::QuotesMessage(0x7FFF, record), 0x7FFE, 1},
      {"update: 25 bytes", &RealtimeHub::Update, test::QuoteUpdateMessage(a.key, 0, 5, {}).substr(0, 25), 0, 0},
      {"ticks: 5 bytes", &RealtimeHub::Ticks, test::TicksData(0, a.key, {}).substr(0, 5), 0, 0},
      {"ticks: count 3, two and a bit present", &RealtimeHub::Ticks,
       test::TicksData(3, a.key, {tick, tick}) + tickBytes.substr(0, 31), 1, 1},
      {"minutes: 17 bytes", &RealtimeHub::Minutes, minuteMsg.substr(0, 17), 0, 0},
      {"minutes: count 4, three and a bit present", &RealtimeHub::Minutes, minuteMsg + "\x01\x02\x03\x04\x05", 1, 1},
      {"history: 9 bytes", &RealtimeHub::History, historyData.substr(0, 9), 0, 0},
      {"history: count 0xFFFF, two and a bit present", &RealtimeHub::History,
       historyData + std::string(27, '\x7F'), 0xFFFF - 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    a.ticks.clear();
    a.minutes.reset();
    // An empty day cache, so the history cases merge into it rather than only writing a file.
    a.daySeries = std::make_unique<KLineSeries>(kPeriodDay, 0);
    a.quote[kFieldOpen] = kNoValue;
    const uint64_t dropped = hub.droppedRecords;
    (this->*c.feed)(c.bytes);
    EXPECT_EQ(hub.droppedRecords - dropped, c.dropped);
    EXPECT_EQ(log.size(), c.events);
    // Every key used is watched, so no case adds a miss.
    EXPECT_EQ(hub.missCount(), 0);
  }
  // What fitted was taken.
  Ticks(test::TicksData(3, a.key, {tick, tick}) + tickBytes.substr(0, 31));
  EXPECT_EQ(a.ticks.size(), 2u);
  Minutes(minuteMsg + "\x01\x02\x03\x04\x05");
  // Three points were written. Point 3 was announced but cut, so it stays empty.
  EXPECT_TRUE(SameMinute((*a.minutes)[2], {3, 3, 3}));
  EXPECT_TRUE(SameMinute((*a.minutes)[3], {}));
  History(historyData + std::string(27, '\x7F'));
  ASSERT_EQ(a.daySeries->count, 2);
  EXPECT_TRUE(SameBar(a.daySeries->bars[1], Bar(Day(13), 3001)));
  Quotes(test::QuotesMessage(3, record + record.substr(0, 111)));
  // The one complete record was applied: kFieldOpen took the value that record carried for it.
  EXPECT_EQ(a.quote[kFieldOpen], 8);
}

TEST_F(RealtimeQuoteUpdate, ValueCountBeyondTheMessageIsCut) {
  // n = 3 with two values present: fields 3 and 4 take them, 5 stays.
  a.quote[kFieldOpen] = 99;
  const uint64_t dropped = hub.droppedRecords;
  // Mask 0x7 names fields 3, 4 and 5, but only two values follow. Fields 3 and 4 take them and
  // field 5 keeps 99.
  Update(test::QuoteUpdateMessage(a.key, 0x7, t, {97.5f, 98.5f}, 3));
  EXPECT_EQ(a.quote[kFieldPrevClose], 97.5f);
  EXPECT_EQ(a.quote[kFieldPrevSettle], 98.5f);
  EXPECT_EQ(a.quote[kFieldOpen], 99);
  EXPECT_GT(hub.droppedRecords, dropped);

  // Every bit announced, no value present: nothing changes, no trade.
  SetBook(100, 101);
  const QuoteSnapshot before = a.quote;
  // All 32 bits announced and 0x7FFF values claimed, with none present. No stored field changes
  // and no tick is made, but the watcher is still told of the update.
  Update(test::QuoteUpdateMessage(a.key, 0xFFFFFFFF, t, {}, 0x7FFF));
  for (int id = 3; id <= 32; ++id) {
    if (id >= 9 && id <= 11) continue;  // derived
    EXPECT_EQ(a.quote[id], before[id]) << "field " << id;
  }
  EXPECT_TRUE(a.ticks.empty());
  EXPECT_EQ(log, (std::vector<Event>{{"view", &a, kMsgQuoteUpdate}}));
}

}  // namespace
}  // namespace hx
