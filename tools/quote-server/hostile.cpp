/*
 * Builds the malformed or oversized replies for the quote server's hostile modes, as Producers
 * that emit a message in parts. ParseHostileMode turns a "name" or "name:number" option into a
 * HostileMode, checked against kModes. RecordFrame streams a fixed head, count generated records
 * and a tail in pieces of about partSize, so a large message is never held whole. TextFrame,
 * BigFrame and the list builders are built on it, and WholeFrame wraps a ready frame. Flood takes
 * turns among MessageMakers, passing each how many messages it has made, until every one returns
 * null. Drain collects a producer's whole output.
 */
#include "hostile.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "random.h"

namespace hx::qs {
namespace {

// min and max bound the number accepted after the colon.
struct ModeName {
  const char* name;
  HostileMode::Kind kind;
  bool takesValue;
  int64_t min, max;
};

// The text modes' maxima subtract the bytes their messages put around the text. Refusal's 17 is
// the 12-byte header, a 4-byte status and 1 closing zero. The big-frame minimum of 16 +
// kTextLineSize leaves room for one whole line.
const ModeName kModes[] = {
    {"markets", HostileMode::kMarkets, true, 0, kMaxHostileMarkets},
    {"instruments", HostileMode::kInstruments, true, 0, kMaxHostileInstruments},
    {"bad-names", HostileMode::kBadNames, false, 0, 0},
    {"random-frames", HostileMode::kRandomFrames, true, 0, kMaxHostileSeconds},
    {"text-lines", HostileMode::kTextLines, false, 0, 0},
    {"news-push", HostileMode::kNewsPush, false, 0, 0},
    // The message around the text must stay within kMaxHostileFrame.
    {"news-text", HostileMode::kNewsText, true, 0, kMaxHostileFrame - 24},
    {"bulletins", HostileMode::kBulletins, true, 0, kMaxHostileFrame - 29},
    {"refusal", HostileMode::kRefusal, true, 0, kMaxHostileFrame - 17},
    {"big-frame", HostileMode::kBigFrame, true, 16 + kTextLineSize, kMaxHostileFrame},
    {"control-text", HostileMode::kControlText, false, 0, 0},
};

// The header is 12 bytes: magic, length cut to 32 bits, type, and a zero 16-bit field. Callers
// pass the whole message length, header included.
std::string Header(uint16_t type, uint64_t length) {
  std::string h;
  PutU32(h, kMagic);
  PutU32(h, static_cast<uint32_t>(length));
  PutU16(h, type);
  PutU16(h, 0);
  return h;
}

std::string Printf(const char* fmt, unsigned long long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

class RecordFrameImpl : public Producer {
 public:
  RecordFrameImpl(std::string head, uint64_t count, std::function<void(uint64_t, std::string&)> record,
                  std::string tail, size_t partSize)
      : buf_(std::move(head)), count_(count), record_(std::move(record)), tail_(std::move(tail)),
        partSize_(std::max<size_t>(partSize, 1)) {}

  // Adds whole records until the buffer holds at least partSize bytes. Once all records are made
  // and the buffer has room, it adds the tail once. It then hands over at most partSize bytes.
  // Example: head 16, three 100-byte records, empty tail, partSize 200. The first call emits 200
  // and keeps 16. The second adds record 3, emits 116 and returns false.
  bool Next(std::string& out) override {
    started_ = true;
    while (buf_.size() < partSize_ && next_ < count_) record_(next_++, buf_);
    if (buf_.size() < partSize_ && next_ == count_ && !tailDone_) {
      buf_ += tail_;
      tailDone_ = true;
    }
    const size_t n = std::min(partSize_, buf_.size());
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    done_ = tailDone_ && buf_.empty();
    return !done_;
  }
  // Reports a boundary only before the first part and after the last. Another message may be
  // placed only at those points.
  bool AtBoundary() const override { return !started_ || done_; }

 private:
  std::string buf_;
  uint64_t count_;
  uint64_t next_ = 0;
  std::function<void(uint64_t, std::string&)> record_;
  std::string tail_;
  size_t partSize_;
  bool tailDone_ = false, started_ = false, done_ = false;
};

class WholeFrameImpl : public Producer {
 public:
  explicit WholeFrameImpl(std::string frame) : frame_(std::move(frame)) {}
  bool Next(std::string& out) override {
    out += frame_;
    frame_.clear();
    return false;
  }
  bool AtBoundary() const override { return true; }

 private:
  std::string frame_;
};

class FloodImpl : public Producer {
 public:
  explicit FloodImpl(std::vector<MessageMaker> makers) : makers_(std::move(makers)), made_(makers_.size(), 0) {}

  // Appends messages round-robin, one maker after another, until at least kStreamPartBytes bytes
  // have been added in this call. A message in progress carries over to the next call in current_.
  bool Next(std::string& out) override {
    const size_t start = out.size();
    while (out.size() - start < kStreamPartBytes) {
      if (!current_) {
        // A message that took several parts ends its call: the server may
        // put other messages in here.
        if (spanned_) {
          spanned_ = false;
          break;
        }
        // No makers left and no message in progress: the flood is over.
        if (makers_.empty()) return false;
        // Wrapped here because erasing a maker can leave turn_ past the end.
        turn_ %= makers_.size();
        // made_ counts per maker, so each maker is called with 0, 1, 2 and so on.
        current_ = makers_[turn_](made_[turn_]++);
        if (!current_) {  // this one has had its say
          makers_.erase(makers_.begin() + static_cast<ptrdiff_t>(turn_));
          made_.erase(made_.begin() + static_cast<ptrdiff_t>(turn_));
          continue;
        }
        ++turn_;
      }
      if (current_->Next(out))
        spanned_ = true;
      else
        current_.reset();
    }
    // True while a message is unfinished or any maker remains.
    return current_ || !makers_.empty();
  }
  // Other messages may go in only when no message is in progress, or when the current one is
  // between parts.
  bool AtBoundary() const override { return !current_ || current_->AtBoundary(); }

 private:
  std::vector<MessageMaker> makers_;
  std::vector<uint64_t> made_;
  size_t turn_ = 0;
  std::unique_ptr<Producer> current_;
  bool spanned_ = false;  // the current message has taken more than one part
};

// Takes 8 bytes per number, low byte first, then cuts the result to n.
std::string RandomBytes(Rng& rng, size_t n) {
  std::string s;
  s.reserve(n + 8);
  while (s.size() < n) {
    const uint64_t v = rng.Next();
    for (int b = 0; b < 8; ++b) s.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
  }
  s.resize(n);
  return s;
}

std::string TextLine(const std::string& gbk) {
  std::string line;
  // The text is cut on a whole GBK character to one byte less than the line field.
  PutFixedText(line, FitGbk(gbk, kTextLineSize - 1), kTextLineSize);
  return line;
}

// Field order of an instrument record: key, 10-byte code, 18-byte name, a 16-bit value, decimals,
// then three floats. Only the name is fitted with FitGbk.
void PutInstrument(std::string& out, const InstrumentRecord& r) {
  PutU32(out, r.key);
  PutFixedText(out, r.code, 10);
  PutFixedText(out, FitGbk(r.name, 18), 18);
  PutU16(out, static_cast<uint16_t>(r.aux16));
  PutU8(out, r.decimals);
  PutF32(out, r.prevClose);
  PutF32(out, r.prevSettle);
  PutF32(out, r.prevInterest);
}

}  // namespace

const uint16_t kReadTypes[16] = {kMsgLogin,       kMsgBulletin,  kMsgMarketList,     kMsgInstrumentList,
                                 kMsgPreviousValues, kMsgTicks,  kMsgMinutes,        kMsgQuotes,
                                 kMsgHistory,     kMsgQuoteUpdate, kMsgNewsPush,     kMsgMarketSummary,
                                 kMsgNewsList,    kMsgNewsText,  kMsgInfoText,       kMsgTextLines};

// The name is everything before the first colon. Modes without a value reject any colon, even a
// bare "name:". Modes with a value need a whole decimal within [min, max], so "markets:" and
// "markets:5x" fail. out is overwritten before the check.
bool ParseHostileMode(std::string_view text, HostileMode& out, std::string& error) {
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  for (const ModeName& m : kModes) {
    if (name != m.name) continue;
    out = HostileMode{m.kind, 0};
    if (!m.takesValue) {
      if (colon == std::string_view::npos) return true;
      error = "--hostile " + std::string(name) + " takes no value";
      return false;
    }
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    const char* end = value.data() + value.size();
    auto [p, ec] = std::from_chars(value.data(), end, out.value);
    if (value.empty() || ec != std::errc() || p != end || out.value < m.min || out.value > m.max) {
      error = "--hostile " + std::string(name) + ": needs a number from " + std::to_string(m.min) + " to " +
              std::to_string(m.max) + ", as in " + std::string(name) + ":" + std::to_string(std::max<int64_t>(m.min, 1));
      return false;
    }
    return true;
  }
  error = "--hostile: unknown mode: " + std::string(text);
  return false;
}

// Returns the first mode of that kind, or nullptr when there is none.
const HostileMode* HostilePlan::Find(HostileMode::Kind kind) const {
  for (const HostileMode& m : modes)
    if (m.kind == kind) return &m;
  return nullptr;
}

std::unique_ptr<Producer> RecordFrame(std::string head, uint64_t count,
                                      std::function<void(uint64_t i, std::string& out)> record, std::string tail,
                                      size_t partSize) {
  return std::make_unique<RecordFrameImpl>(std::move(head), count, std::move(record), std::move(tail), partSize);
}

// count = ceil(length / pattern size). All records but the last are the whole pattern. The last is
// the remainder, cut on a whole GBK character and padded with spaces, so the text is exactly
// length bytes. Length 10 with a 4-byte pattern gives 4 + 4 + 2. Length 0 gives only the head and
// tail.
std::unique_ptr<Producer> TextFrame(std::string head, uint64_t length, std::string pattern, std::string tail) {
  if (pattern.empty()) pattern = " ";
  const uint64_t size = pattern.size();
  const uint64_t count = (length + size - 1) / size;
  return RecordFrame(std::move(head), count,
                     [pattern = std::move(pattern), length, size, count](uint64_t i, std::string& out) {
                       if (i + 1 < count) {
                         out += pattern;
                         return;
                       }
                       // The last piece ends on a whole character.
                       const size_t rest = static_cast<size_t>(length - (count - 1) * size);
                       std::string piece = FitGbk(pattern, rest);
                       piece.resize(rest, ' ');
                       out += piece;
                     },
                     std::move(tail));
}

std::unique_ptr<Producer> WholeFrame(std::string frame) { return std::make_unique<WholeFrameImpl>(std::move(frame)); }

std::unique_ptr<Producer> Flood(std::vector<MessageMaker> makers) {
  return std::make_unique<FloodImpl>(std::move(makers));
}

// Next appends before it returns, so the bytes of the final call are kept too.
std::string Drain(Producer& p) {
  std::string out;
  while (p.Next(out)) {
  }
  return out;
}

// The Rng is shared, so each call continues the same sequence. A null return, once until has
// passed, makes a Flood drop this maker. About 90% of frames carry 0..512 random bytes, and the
// rest 513..16384.
MessageMaker RandomFrames(uint64_t seed, std::chrono::steady_clock::time_point until) {
  auto rng = std::make_shared<Rng>(std::initializer_list<uint64_t>{seed, 'R', 'F'});
  return [rng, until](uint64_t) -> std::unique_ptr<Producer> {
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    const uint16_t type = kReadTypes[rng->Int(0, 15)];
    const size_t length = static_cast<size_t>(rng->Chance(0.9) ? rng->Int(0, 512) : rng->Int(513, 16384));
    return WholeFrame(Frame(type, RandomBytes(*rng, length)));
  };
}

MessageMaker TextLineFlood() {
  // Each message holds a count of 1 and one text line numbered from 1.
  return [](uint64_t i) {
    std::string p;
    PutI32(p, 1);
    p += TextLine(Utf8ToGbk("滚动消息 第" + std::to_string(i + 1) + " 条"));
    return WholeFrame(Frame(kMsgTextLines, p));
  };
}

MessageMaker NewsPushFlood(int64_t now) {
  const std::tm t = LocalTm(now);
  // The base is year%100 * 10^8 + month * 10^6 + day * 10^4 of now, and the ids count up from base
  // + 1.
  const uint32_t base = static_cast<uint32_t>(t.tm_year % 100) * 100000000u +
                        static_cast<uint32_t>(t.tm_mon + 1) * 1000000u + static_cast<uint32_t>(t.tm_mday) * 10000u;
  return [base](uint64_t i) {
    NewsItem item;
    item.id = base + 1 + static_cast<uint32_t>(i);
    item.first = Utf8ToGbk("快讯");
    item.second = Utf8ToGbk("推送新闻 第" + std::to_string(i + 1) + " 条");
    return WholeFrame(EncodeNewsPush(item));
  };
}

MessageMaker NewsTextFlood(int64_t bytes) {
  const std::string pattern = Utf8ToGbk("这是一条不在新闻列表中的新闻正文。 Unlisted news text. ");
  return [bytes, pattern](uint64_t i) {
    // 24 bytes: the 12-byte header, an id counting up from kUnlistedNewsId, the text length and a
    // zero word.
    std::string head = Header(kMsgNewsText, 24 + static_cast<uint64_t>(bytes));
    PutU32(head, kUnlistedNewsId + static_cast<uint32_t>(i));
    PutI32(head, static_cast<int32_t>(bytes));
    PutU32(head, 0);
    return TextFrame(std::move(head), static_cast<uint64_t>(bytes), pattern, "");
  };
}

MessageMaker BulletinFlood(int64_t bytes) {
  const std::string pattern = Utf8ToGbk("服务器公告：本条公告很长。 Bulletin. ");
  return [bytes, pattern](uint64_t) {
    // A 28-byte head, then the text, then one zero byte.
    std::string head = Header(kMsgBulletin, 29 + static_cast<uint64_t>(bytes));
    head.append(16, '\0');  // bytes 12..27 are not read
    return TextFrame(std::move(head), static_cast<uint64_t>(bytes), pattern, std::string(1, '\0'));
  };
}

// A login reply with status 0. Its text places terminal escape and bell bytes between GBK parts.
std::unique_ptr<Producer> RefusalReply(int64_t bytes) {
  const std::string pattern = Utf8ToGbk("服务器拒绝登录：") + "\x1b]0;pwned\x07" + Utf8ToGbk("账户已被停用") +
                              "\x1b[2J\x1b[31m" + Utf8ToGbk("请联系管理员。") + "\x1b[0m";
  std::string head = Header(kMsgLogin, 17 + static_cast<uint64_t>(bytes));
  PutI32(head, 0);
  return TextFrame(std::move(head), static_cast<uint64_t>(bytes), pattern, std::string(1, '\0'));
}

std::unique_ptr<Producer> BigFrame(int64_t bytes) {
  // Whole lines fill (bytes - 16) / kTextLineSize, and the zero tail pads the message to exactly
  // bytes. A remainder of half a line becomes half a line of zeros.
  const uint64_t count = (static_cast<uint64_t>(bytes) - 16) / kTextLineSize;
  std::string head = Header(kMsgTextLines, static_cast<uint64_t>(bytes));
  PutI32(head, static_cast<int32_t>(count));
  // What the lines leave of the message is zeros, which the reader skips.
  std::string tail(static_cast<size_t>(bytes) - 16 - count * kTextLineSize, '\0');
  return RecordFrame(
      std::move(head), count,
      [](uint64_t i, std::string& out) { out += TextLine(Utf8ToGbk("大报文 第" + std::to_string(i + 1) + " 行")); },
      std::move(tail), kBigFramePieceBytes);
}

// Surrounds escape, bell, backspace and carriage-return bytes with GBK text.
std::string ControlText(std::string_view utf8Before, std::string_view utf8After) {
  return Utf8ToGbk(std::string(utf8Before)) + "\x1b]0;pwned\x07\x1b[2J\x1b[31m\x07\b\b\b\r" +
         Utf8ToGbk(std::string(utf8After)) + "\x1b[0m";
}

// Codes with control bytes, path separators and dot names, starting and ending with a plain code.
std::vector<std::string> BadDirCodes() {
  return {"PLAIN1", "E\x1b[31mS", "NEW\nLINE", "BEL\x07", "DEL\x7f", ".hidden", "..", "a/b", "a\\b", "/", "PLAIN2"};
}

std::vector<std::string> BadCodes() {
  return {"ok2701", "x\x1b[2J", "x\ny", "x\x07", "x\x7f", ".x", "..", "x/y", "x\\y", "/", "ok2702"};
}

// Each market record is a 40-byte name, a 21-byte code and the four session times of sessionsOf,
// numbered from 0.
std::unique_ptr<Producer> ManyMarkets(int64_t count, const MarketRecord& sessionsOf) {
  std::string head = Header(kMsgMarketList, 16 + kMarketRecordSize * static_cast<uint64_t>(count));
  PutI32(head, static_cast<int32_t>(count));
  return RecordFrame(std::move(head), static_cast<uint64_t>(count), [s = sessionsOf](uint64_t i, std::string& out) {
    PutFixedText(out, Printf("Market %06llu", i), 40);
    PutFixedText(out, Printf("M%06llu", i), 21);
    PutI32(out, s.open1);
    PutI32(out, s.close1);
    PutI32(out, s.open2);
    PutI32(out, s.close2);
  }, "");
}

// Takes at most 256 markets. Market m gets the key m << 24 | 1, so the market index sits in the
// top byte.
std::vector<InstrumentRecord> FirstInstrumentsOfManyMarkets(int64_t markets) {
  std::vector<InstrumentRecord> out;
  for (int64_t m = 0; m < std::min<int64_t>(markets, 256); ++m) {
    const auto u = static_cast<unsigned long long>(m);
    out.push_back({static_cast<uint32_t>(m << 24) | 1u, Printf("I%06llu", u), Printf("Inst %06llu", u), 0, 2, 100.0f,
                   100.0f, 0.0f});
  }
  return out;
}

// The raw body is the server time, the count and count instrument records. It is deflated in
// batches of about 60000 bytes, so only the packed output grows. The frame is the header, the
// packed size, the raw size and the packed bytes.
std::string ManyInstruments(int32_t serverTime, int64_t count) {
  // Compressed as the records are made: only the packed bytes are held.
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("zlib deflateInit failed");
  std::string packed, raw;
  char chunk[65536];
  // Compresses raw and clears it. The loop repeats while the output chunk fills completely, or
  // while finishing with input still left.
  auto feed = [&](int flush) {
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      deflate(&z, flush);
      packed.append(chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    raw.clear();
  };
  PutI32(raw, serverTime);
  PutI32(raw, static_cast<int32_t>(count));
  for (int64_t i = 1; i <= count; ++i) {
    const auto u = static_cast<unsigned long long>(i);
    PutInstrument(raw, {static_cast<uint32_t>(i), Printf("X%07llu", u), Printf("Inst %07llu", u), 0, 2, 100.0f,
                        100.0f, 0.0f});
    if (raw.size() >= 60000) feed(Z_NO_FLUSH);
  }
  feed(Z_FINISH);
  // Computed from count rather than measured. It equals the 8 leading bytes plus the records.
  const uint64_t rawLength = 8 + kInstrumentRecordSize * static_cast<uint64_t>(count);
  deflateEnd(&z);
  // 20 is the 12-byte header plus the two 32-bit sizes.
  std::string frame = Header(kMsgInstrumentList, 20 + packed.size());
  PutI32(frame, static_cast<int32_t>(packed.size()));
  PutI32(frame, static_cast<int32_t>(rawLength));
  frame += packed;
  return frame;
}

std::unique_ptr<Producer> ManyPreviousValues(int32_t serverTime, int64_t count) {
  // 20 is the header plus the time and count. Each record is 16 bytes: a key counting from 1, two
  // values of 100 and one of 0.
  std::string head = Header(kMsgPreviousValues, 20 + 16 * static_cast<uint64_t>(count));
  PutI32(head, serverTime);
  PutI32(head, static_cast<int32_t>(count));
  return RecordFrame(std::move(head), static_cast<uint64_t>(count), [](uint64_t i, std::string& out) {
    PutU32(out, static_cast<uint32_t>(i + 1));
    PutF32(out, 100.0f);
    PutF32(out, 100.0f);
    PutF32(out, 0.0f);
  }, "");
}

}  // namespace hx::qs
