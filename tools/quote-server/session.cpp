/*
 * Turns one client's request bytes into replies. Receive buffers bytes in the framer and passes
 * each complete message to Handle. Handle answers logins, ignores everything else until a login
 * has succeeded, and otherwise dispatches on the message type to the universe for data. Replies go
 * to a ReplySink, so plain messages, produced streams and a background flood can be queued
 * separately; the vector overloads collect plain messages and drained streams instead. The hostile
 * helpers replace or add to the normal login and init replies when the options ask for them. The
 * watch list records the instruments whose quotes the client requested.
 */
#include "session.h"

#include <algorithm>

#include "base/gbk.h"

namespace hx::qs {

const char* const kBadLoginReason = "用户名或密码错误";

namespace {

// Adapts a caller's vector to the sink interface: a stream is produced to its end at once and kept
// as one string, and a flood is dropped, so the vector holds only the replies that answer
// requests.
class VectorSink : public ReplySink {
 public:
  explicit VectorSink(std::vector<std::string>& out) : out_(out) {}
  void Message(std::string frame) override { out_.push_back(std::move(frame)); }
  void Stream(std::unique_ptr<Producer> producer) override { out_.push_back(Drain(*producer)); }
  void Flood(std::unique_ptr<Producer>) override {}

 private:
  std::vector<std::string>& out_;
};

}  // namespace

void Session::Receive(std::string_view bytes, int64_t now, std::vector<std::string>& out) {
  VectorSink sink(out);
  Receive(bytes, now, sink);
}

void Session::Handle(std::string_view msg, int64_t now, std::vector<std::string>& out) {
  VectorSink sink(out);
  Handle(msg, now, sink);
}

// Several requests arriving in one read are all answered here, in order; a partial request stays
// in the framer until later bytes complete it.
void Session::Receive(std::string_view bytes, int64_t now, ReplySink& out) {
  framer_.Append(bytes);
  while (auto msg = framer_.Next()) Handle(*msg, now, out);
}

// Duplicate keys are removed with the first occurrence kept, so a list naming a key twice yields
// one reply for it. Keys the universe does not know are dropped silently. The value paired with
// each instrument is the request's own number, which history requests use as a start time.
std::vector<std::pair<Instrument*, int32_t>> Session::Instruments(std::string_view msg) {
  std::vector<std::pair<Instrument*, int32_t>> out;
  std::unordered_set<uint32_t> seen;
  for (const KeyValue& kv : ParseKeyList(msg)) {
    if (!seen.insert(kv.key).second) continue;
    if (Instrument* inst = universe_.Find(kv.key)) out.emplace_back(inst, kv.value);
  }
  return out;
}

// watch_ keeps the order in which instruments were first watched and watchSet_ answers membership;
// both change together so they hold the same keys.
void Session::Watch(uint32_t key) {
  if (watchSet_.insert(key).second) watch_.push_back(key);
}

// A non-positive start sends all bars. Otherwise the first bar sent is the earliest whose time is
// at least the start, found by binary search over the time-ordered bars. An instrument with no bar
// that new sends nothing at all, not an empty reply.
void Session::History(std::string_view msg, int16_t period, ReplySink& out) {
  for (auto [inst, from] : Instruments(msg)) {
    const std::vector<KLineRecord> bars = universe_.Bars(*inst, period);
    auto first = from <= 0 ? bars.begin()
                           : std::lower_bound(bars.begin(), bars.end(), from,
                                              [](const KLineRecord& b, int32_t t) { return b.time < t; });
    if (first == bars.end()) continue;
    for (std::string& m : EncodeHistory(inst->key, period, std::span(first, bars.end()))) out.Message(std::move(m));
  }
}

// A login is answered even when the session is already logged in, and its outcome replaces the old
// state, so a failed second login logs the client out. A malformed login, or any login while
// stallLogin is set, gets no reply and leaves the state as it was.
void Session::Handle(std::string_view msg, int64_t now, ReplySink& out) {
  const uint16_t type = MessageType(msg);
  if (type == kMsgLogin) {
    auto login = ParseLogin(msg);
    if (!login || options_.stallLogin) return;
    // The refusal mode overrides the account check: its reply is streamed and the session stays
    // logged out.
    if (const HostileMode* refusal = options_.hostile.Find(HostileMode::kRefusal)) {
      loggedIn_ = false;
      out.Stream(RefusalReply(refusal->value));
      return;
    }
    // refuseLogin rejects every account; otherwise the account list decides.
    loggedIn_ = !options_.refuseLogin && accounts_.Check(login->user, login->password);
    if (loggedIn_) {
      user_ = login->user;
      out.Message(EncodeLoginReply(1, {}));
      HostileLogin(now, out);
    } else {
      // The reason from the options is sent as given, while the default reason is converted from
      // UTF-8 to GBK, the encoding the wire carries.
      out.Message(EncodeLoginReply(0, options_.refuseLogin ? options_.refuseReason : Utf8ToGbk(kBadLoginReason)));
    }
    return;
  }
  if (!loggedIn_) return;

  switch (type) {
    case kMsgInit: {
      // When a hostile list mode or control text is on, HostileInit sends the whole init reply
      // itself and the normal one is skipped.
      if (HostileInit(now, out)) break;
      const std::vector<InstrumentRecord> records = universe_.InstrumentRecords();
      out.Message(EncodeMarketList(universe_.MarketRecords()));
      out.Message(EncodeInstrumentList(static_cast<int32_t>(now), records));
      out.Message(EncodePreviousValues(static_cast<int32_t>(now), records));
      out.Message(EncodeBulletin(universe_.Bulletin()));
      break;
    }
    case kMsgQuotes: {
      std::vector<QuoteRecord> records;
      std::vector<const Instrument*> traded;
      for (auto [inst, value] : Instruments(msg)) {
        Watch(inst->key);
        records.push_back(universe_.Quote(*inst, now));
        if (inst->quote[kVolume] > 0) traded.push_back(inst);
      }
      // Records go out in slices of kQuotesPerMessage: 2500 instruments make three messages of
      // 1000, 1000 and 500 records.
      for (size_t at = 0; at < records.size(); at += kQuotesPerMessage)
        out.Message(EncodeQuotes(std::span(records).subspan(at, std::min(kQuotesPerMessage, records.size() - at))));
      // The full quote has no place for the average price: an update with it
      // follows, so that a list shows it before the next trade.
      for (const Instrument* inst : traded)
        out.Message(EncodeQuoteUpdate(inst->key, MaskBit(kAverage), inst->quoteTime, inst->quote));
      break;
    }
    case kMsgTicks:
      for (auto [inst, value] : Instruments(msg)) out.Message(EncodeTicks(inst->key, inst->ticks));
      break;
    case kMsgMinutes:
      for (auto [inst, value] : Instruments(msg)) out.Message(EncodeMinutes(inst->key, universe_.Minutes(*inst, now)));
      break;
    case kMsgHistoryMin1:
    // Each history type and the number after it get the same reply; only the period differs
    // between the three pairs.
    case kMsgHistoryMin1 + 1:
      History(msg, kPeriodMin1, out);
      break;
    case kMsgHistoryMin5:
    case kMsgHistoryMin5 + 1:
      History(msg, kPeriodMin5, out);
      break;
    case kMsgHistoryDay:
    case kMsgHistoryDay + 1:
      History(msg, kPeriodDay, out);
      break;
    case kMsgNewsList:
      if (auto req = ParseTextRequest(msg)) {
        // News ids grow with their date, so asking for ids above the newest one the client holds
        // returns only later items. The count sent is the universe's total, not the number of
        // items returned.
        const auto newest = static_cast<uint32_t>(req->first);
        std::vector<NewsItem> items;
        for (const NewsEntry& e : universe_.news())
          if (e.item.id > newest) items.push_back(e.item);
        if (Hostile(HostileMode::kControlText))
          for (NewsItem& item : items) {
            item.first = "\x1b[2J" + FitGbk(item.first, 8) + "\x07\b\r";
            item.second = FitGbk(ControlText("要闻", ""), 60) + FitGbk(item.second, 30);
          }
        out.Message(EncodeNewsList(static_cast<int32_t>(universe_.news().size()), items));
      }
      break;
    case kMsgNewsText:
      if (auto req = ParseTextRequest(msg))
        if (const NewsEntry* e = universe_.FindNews(static_cast<uint32_t>(req->first)))
          out.Message(EncodeNewsText(e->item.id, Hostile(HostileMode::kControlText) ? ControlText("正文", "") + e->text
                                                                                     : e->text));
      break;
    case kMsgInfoText:
      if (auto req = ParseTextRequest(msg))
        if (const Instrument* inst = universe_.Find(static_cast<uint32_t>(req->first)))
          if (inst->infoTime > req->second)
            out.Message(EncodeInfoText(
                inst->key, Hostile(HostileMode::kControlText) ? ControlText("资料", "") + inst->info : inst->info));
      break;
    case kMsgTextLines:
      if (ParseTextRequest(msg)) {
        std::vector<std::string> lines = universe_.TextLines();
        if (Hostile(HostileMode::kControlText))
          for (size_t i = 0; i < lines.size(); i += 2)
            lines[i] = FitGbk(ControlText("", "") + lines[i], kTextLineSize - 1);
        out.Message(EncodeTextLines(lines));
      }
      break;
    // Replaces the watch list with the request's keys, in request order; nothing is sent back.
    case kMsgResubscribe:
      watch_.clear();
      watchSet_.clear();
      for (auto [inst, value] : Instruments(msg)) Watch(inst->key);
      break;
    default:
      break;
  }
}

// The big frame is streamed before anything else. Each flood mode in the plan, in the order given,
// adds one message maker, and all makers are combined into a single flood.
void Session::HostileLogin(int64_t now, ReplySink& out) {
  if (const HostileMode* big = options_.hostile.Find(HostileMode::kBigFrame)) out.Stream(BigFrame(big->value));
  std::vector<MessageMaker> makers;
  for (const HostileMode& m : options_.hostile.modes) {
    switch (m.kind) {
      case HostileMode::kRandomFrames:
        // The random frames get a deadline that many seconds after the login, measured on the
        // steady clock.
        makers.push_back(
            RandomFrames(options_.seed, std::chrono::steady_clock::now() + std::chrono::seconds(m.value)));
        break;
      case HostileMode::kTextLines: makers.push_back(TextLineFlood()); break;
      case HostileMode::kNewsPush: makers.push_back(NewsPushFlood(now)); break;
      case HostileMode::kNewsText: makers.push_back(NewsTextFlood(m.value)); break;
      case HostileMode::kBulletins: makers.push_back(BulletinFlood(m.value)); break;
      default: break;
    }
  }
  if (!makers.empty()) out.Flood(hx::qs::Flood(std::move(makers)));
}

// Returns false when no list mode and no control text is set, leaving Handle to send the normal
// init reply. Otherwise it sends the market list, instrument list, previous values and bulletin
// itself, in that order, with a news push last under control text.
bool Session::HostileInit(int64_t now, ReplySink& out) {
  const auto time = static_cast<int32_t>(now);
  const bool control = Hostile(HostileMode::kControlText);
  const std::string bulletin = control ? ControlText("公告：", "行情服务器欢迎您。") : universe_.Bulletin();
  // One list mode shapes the lists: the first one given.
  const HostileMode* list = nullptr;
  for (const HostileMode& m : options_.hostile.modes)
    if (!list && (m.kind == HostileMode::kMarkets || m.kind == HostileMode::kInstruments ||
                  m.kind == HostileMode::kBadNames))
      list = &m;
  if (!list && !control) return false;

  std::vector<MarketRecord> markets = universe_.MarketRecords();
  std::vector<InstrumentRecord> records = universe_.InstrumentRecords();
  if (list && list->kind == HostileMode::kMarkets) {
    // The many-markets mode replaces the instruments with those of FirstInstrumentsOfManyMarkets
    // and streams a market list built from the first real market.
    records = FirstInstrumentsOfManyMarkets(list->value);
    out.Stream(ManyMarkets(list->value, markets.front()));
    out.Message(EncodeInstrumentList(time, records));
    out.Message(EncodePreviousValues(time, records));
  } else if (list && list->kind == HostileMode::kInstruments) {
    out.Message(EncodeMarketList(markets));
    out.Message(ManyInstruments(time, list->value));
    out.Stream(ManyPreviousValues(time, list->value));
  } else {
    if (list) {
      // The universe's own markets and instruments stay and work; the
      // strange names come on top, in new markets and in the first market.
      const std::vector<std::string> dirCodes = BadDirCodes(), codes = BadCodes();
      const MarketRecord sessions = markets.front();
      for (size_t i = 0; i < dirCodes.size(); ++i) {
        // Each added market takes the next market index: with six real markets the first extra one
        // is market 6 and its instrument key is 0x06000001, the market index in the top byte as in
        // the universe's own keys.
        const auto market = static_cast<uint32_t>(markets.size());
        MarketRecord m = sessions;
        m.dirCode = dirCodes[i];
        m.name = Utf8ToGbk("附加市场 " + std::to_string(i + 1));
        markets.push_back(m);
        records.push_back({market << 24 | 1u, "n" + std::to_string(i + 1) + "01", Utf8ToGbk("附加品种"), 0, 2, 100.0f,
                           100.0f, 0.0f});
      }
      // The strange codes get keys from 0x8000 up, whose top byte is 0, the first market's index.
      for (size_t i = 0; i < codes.size(); ++i)
        records.push_back({0x8000u + static_cast<uint32_t>(i), codes[i], Utf8ToGbk("怪名品种"), 0, 2, 100.0f, 100.0f,
                           0.0f});
    }
    out.Message(EncodeMarketList(markets));
    out.Message(EncodeInstrumentList(time, records));
    out.Message(EncodePreviousValues(time, records));
  }
  out.Message(EncodeBulletin(bulletin));
  if (control) {
    NewsItem item;
    // One past the newest news id, so the push does not reuse an existing id; 1 when there is no
    // news.
    item.id = universe_.news().empty() ? 1 : universe_.news().back().item.id + 1;
    item.first = "\x1b]0;pwned\x07" + Utf8ToGbk("快讯");
    item.second = ControlText("推送：", "请注意。");
    out.Message(EncodeNewsPush(item));
  }
  return true;
}

}  // namespace hx::qs
