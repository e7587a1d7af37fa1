#pragma once
// Data-stream messages built by hand from the documented byte layouts, so the
// consumers are checked against the layout rather than against their own codecs.
#include <cassert>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "marketdata/instrument.h"
#include "marketdata/kline.h"
#include "store_fixtures.h"
#include "support/bytes.h"

namespace hx::test {

constexpr uint32_t kStreamMagic = 0xFFAFCFEF;

// Header (magic, total length, type, sequence 0) followed by `body`.
inline std::string StreamMessage(uint16_t type, const std::string& body) {
  Bytes b;
  b.u32(kStreamMagic).u32(static_cast<uint32_t>(12 + body.size())).u16(type).u16(0).raw(body);
  return b.str();
}

// Offsets and field ids of the 26 values of a 112-byte full quote record.
struct QuoteSlot {
  int offset, field;
};
inline const std::vector<QuoteSlot> kQuoteSlots = {
    {8, 5},   {12, 6},  {16, 7},  {20, 8},  {24, 13}, {28, 14}, {32, 21}, {36, 24}, {40, 22},
    {44, 25}, {48, 23}, {52, 26}, {56, 15}, {60, 18}, {64, 16}, {68, 19}, {72, 17}, {76, 20},
    {80, 12}, {84, 28}, {88, 29}, {92, 30}, {96, 31}, {100, 33}, {104, 44}, {108, 43}};

// `values` maps every field id of the record to its value.
inline std::string QuoteRecord(uint32_t key, int32_t time, const std::map<int, float>& values) {
  Bytes b;
  b.u32(key).i32(time);
  for (const QuoteSlot& s : kQuoteSlots) {
    assert(b.size() == static_cast<size_t>(s.offset));
    b.f32(values.at(s.field));
  }
  assert(b.size() == 112);
  return b.str();
}

// MsgQuotes: count (int16) at 12, records from 14; `records` may hold more or
// less than `count` records.
inline std::string QuotesMessage(int count, const std::string& records) {
  Bytes b;
  b.u16(static_cast<unsigned>(count) & 0xFFFF).raw(records);
  return StreamMessage(0x3000, b.str());
}

// MsgQuoteUpdate: n at 12, key at 14, mask at 18, time at 22, values from 26.
inline std::string QuoteUpdateMessage(uint32_t key, uint32_t mask, int32_t time, const std::vector<float>& values,
                                      int n = -1) {
  Bytes b;
  b.u16(static_cast<unsigned>(n < 0 ? static_cast<int>(values.size()) : n) & 0xFFFF).u32(key).u32(mask).i32(time);
  for (float v : values) b.f32(v);
  return StreamMessage(0x8010, b.str());
}

// Inflated MsgTicks data: count (int16) at 0, key at 2, ticks from 6.
inline std::string TicksData(int count, uint32_t key, const std::vector<TickRecord>& ticks) {
  Bytes b;
  b.u16(static_cast<unsigned>(count) & 0xFFFF).u32(key);
  for (const TickRecord& t : ticks) PutTick(b, t);
  return b.str();
}

// MsgMinutes: count (int16) at 12, key at 14, 12-byte records from 18.
inline std::string MinutesMessage(int count, uint32_t key, const std::vector<MinuteRecord>& records) {
  Bytes b;
  b.u16(static_cast<unsigned>(count) & 0xFFFF).u32(key);
  for (const MinuteRecord& r : records) b.f32(r.price).f32(r.volume).f32(r.seventh);
  return StreamMessage(0x2100, b.str());
}

// Inflated MsgHistory data: key, 2 unused bytes, count (uint16), period,
// then 28-byte bars without the eighth field.
inline std::string HistoryData(uint32_t key, unsigned count, int period, const std::vector<KLineRecord>& bars) {
  Bytes b;
  b.u32(key).u16(0xBEEF).u16(count).u16(static_cast<unsigned>(period));
  for (const KLineRecord& r : bars) b.i32(r.time).f32(r.open).f32(r.high).f32(r.low).f32(r.close).f32(r.volume).f32(r.seventh);
  return b.str();
}

}  // namespace hx::test
