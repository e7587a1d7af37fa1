#pragma once
// The listening socket and the client connections: one thread, poll().
// Live updates, market summaries and the misbehaviour switches live here;
// the replies to requests come from Session.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "accounts.h"
#include "options.h"
#include "random.h"
#include "session.h"
#include "universe.h"

namespace hx::qs {

// The pieces --split-frames sends one by one: the header is always cut, the
// rest goes in random small pieces.
std::vector<std::string> CutIntoPieces(const std::string& frame, Rng& rng);
// The junk --garbage puts between frames: 1..16 bytes without 0xEF, so it can
// neither hold a magic nor start one that ends in the next frame.
std::string GarbageBytes(Rng& rng);

class Server {
 public:
  // clockOffset: seconds added to the real time (--clock).
  Server(const ServerOptions& options, Universe& universe, const Accounts& accounts, int64_t clockOffset = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Listen(std::string& error);
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // Serves until `stop` becomes non-zero.
  void Run(const volatile std::sig_atomic_t& stop);

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    Client(uint64_t idIn, int fdIn, Session sessionIn, uint64_t noise)
        : id(idIn), fd(fdIn), session(std::move(sessionIn)), rng(noise) {}
    uint64_t id;
    int fd;
    Session session;
    Rng rng;  // for split pieces and garbage
    std::deque<std::string> pieces;
    // --hostile output made on demand: ordered streams, and a flood between
    // them. Replies that come while one is under way wait in line; their
    // bytes count towards the read pause like queued ones.
    struct Waiting {
      std::unique_ptr<Producer> producer;
      size_t replyBytes = 0;
    };
    std::deque<Waiting> streams;
    size_t waitingBytes = 0;
    std::unique_ptr<Producer> flood;
    size_t frontOffset = 0;
    size_t pending = 0;  // bytes queued, not yet sent
    int64_t framesQueued = 0;
    bool closeWhenDrained = false;
    bool dead = false;
    Clock::time_point nextPieceAt{};
  };

  void Accept();
  void Read(Client& c);
  void Send(Client& c, Clock::time_point now);
  void Queue(Client& c, std::string frame);
  // Tops the queue up from the client's streams and flood.
  void Fill(Client& c);
  class Sink;
  void PushLive(Clock::time_point now);
  void PushSummary();
  void Close(Client& c, const char* why);
  int64_t Now() const;

  ServerOptions options_;
  SessionOptions sessionOptions_;
  Universe& universe_;
  const Accounts& accounts_;
  int listenFd_ = -1;
  std::string host_;
  uint16_t port_ = 0;
  uint64_t nextId_ = 1;
  std::vector<std::unique_ptr<Client>> clients_;
  Rng liveRng_;
  Clock::time_point nextLive_{};
  Clock::time_point nextSummary_{};
  int64_t clockOffset_ = 0;
};

}  // namespace hx::qs
