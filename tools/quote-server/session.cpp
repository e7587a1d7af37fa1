#include "session.h"

#include <algorithm>

#include "base/gbk.h"

namespace hx::qs {

const char* const kBadLoginReason = "用户名或密码错误";

void Session::Receive(std::string_view bytes, int64_t now, std::vector<std::string>& out) {
  framer_.Append(bytes);
  while (auto msg = framer_.Next()) Handle(*msg, now, out);
}

std::vector<std::pair<Instrument*, int32_t>> Session::Instruments(std::string_view msg) {
  std::vector<std::pair<Instrument*, int32_t>> out;
  std::unordered_set<uint32_t> seen;
  for (const KeyValue& kv : ParseKeyList(msg)) {
    if (!seen.insert(kv.key).second) continue;
    if (Instrument* inst = universe_.Find(kv.key)) out.emplace_back(inst, kv.value);
  }
  return out;
}

void Session::Watch(uint32_t key) {
  if (watchSet_.insert(key).second) watch_.push_back(key);
}

void Session::History(std::string_view msg, int16_t period, std::vector<std::string>& out) {
  for (auto [inst, from] : Instruments(msg)) {
    const std::vector<KLineRecord> bars = universe_.Bars(*inst, period);
    auto first = from <= 0 ? bars.begin()
                           : std::lower_bound(bars.begin(), bars.end(), from,
                                              [](const KLineRecord& b, int32_t t) { return b.time < t; });
    if (first == bars.end()) continue;
    for (std::string& m : EncodeHistory(inst->key, period, std::span(first, bars.end()))) out.push_back(std::move(m));
  }
}

void Session::Handle(std::string_view msg, int64_t now, std::vector<std::string>& out) {
  const uint16_t type = MessageType(msg);
  if (type == kMsgLogin) {
    auto login = ParseLogin(msg);
    if (!login || options_.stallLogin) return;
    loggedIn_ = !options_.refuseLogin && accounts_.Check(login->user, login->password);
    if (loggedIn_) {
      user_ = login->user;
      out.push_back(EncodeLoginReply(1, {}));
    } else {
      out.push_back(EncodeLoginReply(0, options_.refuseLogin ? options_.refuseReason : Utf8ToGbk(kBadLoginReason)));
    }
    return;
  }
  if (!loggedIn_) return;

  switch (type) {
    case kMsgInit: {
      const std::vector<InstrumentRecord> records = universe_.InstrumentRecords();
      out.push_back(EncodeMarketList(universe_.MarketRecords()));
      out.push_back(EncodeInstrumentList(static_cast<int32_t>(now), records));
      out.push_back(EncodePreviousValues(static_cast<int32_t>(now), records));
      out.push_back(EncodeBulletin(universe_.Bulletin()));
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
      for (size_t at = 0; at < records.size(); at += kQuotesPerMessage)
        out.push_back(EncodeQuotes(std::span(records).subspan(at, std::min(kQuotesPerMessage, records.size() - at))));
      // The full quote has no place for the average price: an update with it
      // follows, so that a list shows it before the next trade.
      for (const Instrument* inst : traded)
        out.push_back(EncodeQuoteUpdate(inst->key, MaskBit(kAverage), inst->quoteTime, inst->quote));
      break;
    }
    case kMsgTicks:
      for (auto [inst, value] : Instruments(msg)) out.push_back(EncodeTicks(inst->key, inst->ticks));
      break;
    case kMsgMinutes:
      for (auto [inst, value] : Instruments(msg)) out.push_back(EncodeMinutes(inst->key, universe_.Minutes(*inst, now)));
      break;
    case kMsgHistoryMin1:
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
        const auto newest = static_cast<uint32_t>(req->first);
        std::vector<NewsItem> items;
        for (const NewsEntry& e : universe_.news())
          if (e.item.id > newest) items.push_back(e.item);
        out.push_back(EncodeNewsList(static_cast<int32_t>(universe_.news().size()), items));
      }
      break;
    case kMsgNewsText:
      if (auto req = ParseTextRequest(msg))
        if (const NewsEntry* e = universe_.FindNews(static_cast<uint32_t>(req->first)))
          out.push_back(EncodeNewsText(e->item.id, e->text));
      break;
    case kMsgInfoText:
      if (auto req = ParseTextRequest(msg))
        if (const Instrument* inst = universe_.Find(static_cast<uint32_t>(req->first)))
          if (inst->infoTime > req->second) out.push_back(EncodeInfoText(inst->key, inst->info));
      break;
    case kMsgTextLines:
      if (ParseTextRequest(msg)) out.push_back(EncodeTextLines(universe_.TextLines()));
      break;
    case kMsgResubscribe:
      watch_.clear();
      watchSet_.clear();
      for (auto [inst, value] : Instruments(msg)) Watch(inst->key);
      break;
    default:
      break;
  }
}

}  // namespace hx::qs
