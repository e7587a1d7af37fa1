#pragma once
// The wire protocol: framing of the byte stream, dispatch of received
// messages, and the request builders with their sequence counter.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marketdata/realtime.h"
#include "net/news.h"

namespace hx {

class InstrumentStore;
struct InstrumentInfo;

constexpr uint32_t kPacketMagic = 0xFFAFCFEF;
constexpr size_t kPacketHeaderSize = 12;
// No legal message comes near this: the biggest lists travel packed and a
// 65535-bar history is under 2 MiB. A length beyond it is taken as garbage.
constexpr uint32_t kMaxMessageLength = 16u << 20;
// Upper bound for the inflated size a packed reply may announce.
constexpr int32_t kMaxInflatedLength = 64 << 20;
constexpr uint32_t kClientVersion = 0x00005000;

struct PacketHeader {
  uint32_t magic = kPacketMagic;
  uint32_t length = 0;
  uint16_t type = 0;
  uint16_t sequence = 0;
};

// The socket side as the protocol sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool IsConnected() const = 0;
  // Hands one whole message to the socket; returns what the socket answered.
  virtual int Send(const char* data, size_t len) = 0;
};

// Kinds of what a server sent and the terminal did not take.
enum class Refusal { kMarkets, kInstruments, kNewsTexts };
// The user's text for one kind (UTF-8).
std::string RefusalText(Refusal kind, uint64_t count);

// Bounds of the texts a server can make the terminal hold or show.
constexpr size_t kMaxReasonBytes = 1024;    // a login refusal
constexpr size_t kMaxBulletinBytes = 4096;
constexpr size_t kMaxTextLines = 10000;

struct ProtocolHooks {
  std::function<void(int32_t result, const std::string& reason)> loginReply;  // reason GBK
  std::function<void(const std::string& text)> bulletin;                       // GBK
  std::function<void()> repaintStatus;  // the market summary changed
  // The first refusal of its kind in this run; later ones are only counted.
  std::function<void(Refusal kind, uint64_t count)> refused;
};

class Protocol : public RequestSender {
 public:
  Protocol(InstrumentStore& store, MarketDataHub& hub);

  void SetConnection(Connection* c) { connection_ = c; }
  ProtocolHooks hooks;

  // Receiving.
  void FeedReceivedBytes(const char* bytes, size_t n);
  void DispatchMessage(const char* msg, size_t len);
  size_t QueuedBytes() const { return queue_.size() - start_; }
  size_t ReceiveCapacity() const { return queue_.capacity(); }
  uint64_t droppedMessages = 0;  // garbage lengths and replies that could not be read
  uint64_t refusedNewsTexts = 0;  // texts of items not held, or too long
  uint64_t RefusedCount(Refusal kind) const;
  // Tells `hooks.refused` of each kind refused and not yet told; a kind
  // refused while nobody listened is told when someone does.
  void ReportRefusals();

  // Requests; each returns 0 when not connected, else the socket's answer.
  int SendLogin(const std::string& user, const std::string& password, int32_t networkEnvironment);
  int SendInitRequest();
  int SendKeyList(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs) override;
  int SendHistoryRequest(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs);
  void SendResubscribe(const std::vector<uint32_t>& keys) override;
  int SendTextRequest(uint16_t type, int32_t first, int32_t second);
  uint16_t sequence() const { return static_cast<uint16_t>(counter_); }

  // The views' entry points.
  void RequestData(const std::vector<InstrumentInfo*>& instruments, uint16_t type) {
    hub_.RequestData(instruments, type);
  }
  int RequestText(uint16_t type, int32_t first, int32_t second) { return SendTextRequest(type, first, second); }

  // State fed by the server besides market data.
  NewsList news;
  std::vector<std::string> textLines;  // GBK
  bool textLinesReceived = false;
  std::array<std::array<int32_t, 2>, 6> summary{};  // slots of the market summary: A, B

  // Inflates a packed reply (payload from offset 12) into `out`; false when it
  // lies about its sizes or does not inflate to exactly its raw length.
  static bool UnpackReply(const char* msg, size_t len, std::string& out);

 private:
  // The key-list layout with the given (key, value) pairs.
  int SendPairs(uint16_t type, const std::vector<std::pair<uint32_t, int32_t>>& pairs);
  int SendMessage(std::string& msg);
  void OnMarketList(const char* msg, size_t len);
  void OnInstrumentList(const char* data, size_t len);
  void OnPreviousValues(const char* msg, size_t len);
  void OnNewsList(const char* msg, size_t len);
  void OnText(const char* msg, size_t len, uint16_t type);
  void OnTextLines(const char* msg, size_t len);
  void OnMarketSummary(const char* msg, size_t len);

  InstrumentStore& store_;
  MarketDataHub& hub_;
  Connection* connection_ = nullptr;
  uint32_t counter_ = 0;
  std::vector<char> queue_;
  size_t start_ = 0;  // unread bytes begin here
  bool body_ = false;
  size_t required_ = kPacketHeaderSize;
  std::string unpacked_;  // reused for every packed reply
  unsigned reported_ = 0;  // bit per Refusal kind already reported
};

}  // namespace hx
