#pragma once
// The protocol logic of one client connection, without the socket: bytes in,
// complete reply messages out. Nothing but a login is answered before the
// client has logged in; unknown or malformed requests are ignored.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "accounts.h"
#include "hostile.h"
#include "universe.h"
#include "wire.h"

namespace hx::qs {

struct SessionOptions {
  bool refuseLogin = false;
  std::string refuseReason;  // GBK
  bool stallLogin = false;
  HostilePlan hostile;
  uint64_t seed = 1;  // --seed, for the random frames of --hostile
};

// Where a session's replies go: whole messages, messages made part by part
// (in order with the others), and a flood that fills whatever room the
// connection leaves between them.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void Message(std::string frame) = 0;
  virtual void Stream(std::unique_ptr<Producer> producer) = 0;
  virtual void Flood(std::unique_ptr<Producer> producer) = 0;
};

// Quote replies are cut into messages of this many records.
constexpr size_t kQuotesPerMessage = 1000;
extern const char* const kBadLoginReason;  // UTF-8

class Session {
 public:
  Session(Universe& universe, const Accounts& accounts, const SessionOptions& options)
      : universe_(universe), accounts_(accounts), options_(options) {}

  // Feeds received bytes; appends the replies of every complete request to
  // `out` (streams made whole; a flood is left out).
  void Receive(std::string_view bytes, int64_t now, std::vector<std::string>& out);
  void Handle(std::string_view msg, int64_t now, std::vector<std::string>& out);
  void Receive(std::string_view bytes, int64_t now, ReplySink& out);
  void Handle(std::string_view msg, int64_t now, ReplySink& out);

  bool loggedIn() const { return loggedIn_; }
  const std::string& user() const { return user_; }
  bool Watches(uint32_t key) const { return watchSet_.contains(key); }
  const std::vector<uint32_t>& watchList() const { return watch_; }

 private:
  // The known instruments of a key-list request, each once, with its value.
  std::vector<std::pair<Instrument*, int32_t>> Instruments(std::string_view msg);
  void Watch(uint32_t key);
  void History(std::string_view msg, int16_t period, ReplySink& out);
  // What --hostile changes: the login, the lists of the init reply, the texts.
  void HostileLogin(int64_t now, ReplySink& out);
  bool HostileInit(int64_t now, ReplySink& out);
  bool Hostile(HostileMode::Kind kind) const { return options_.hostile.Has(kind); }

  Universe& universe_;
  const Accounts& accounts_;
  const SessionOptions& options_;
  RequestFramer framer_;
  bool loggedIn_ = false;
  std::string user_;
  std::vector<uint32_t> watch_;
  std::unordered_set<uint32_t> watchSet_;
};

}  // namespace hx::qs
