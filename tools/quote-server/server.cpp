/*
 * Runs a single-threaded poll loop over one listening socket and its clients. Each client owns a
 * Session that reads requests and hands its replies to a Sink. Plain frames become byte pieces in
 * a per-client queue, while Producer streams and a flood are pulled by Fill only while less than
 * kStreamQueueBytes is waiting. Send writes pieces without blocking, optionally cut up, paced and
 * mixed with garbage. Close marks a client dead, and the loop erases dead clients at the end of
 * each round. Live quote updates and market summaries go to logged-in clients whose queue is
 * short.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/gbk.h"
#include "base/local_time.h"

namespace hx::qs {
namespace {

// A client that does not read is not fed without bound: reading its requests
// pauses above the first mark, live pushes skip it above the second.
constexpr size_t kReadPauseBytes = 16u << 20;
// Above a megabyte queued, a client misses live updates and summaries instead of piling them up.
constexpr size_t kLivePauseBytes = 1u << 20;
// Streams and floods are made only while less than this waits for the socket.
constexpr size_t kStreamQueueBytes = 1u << 20;
// The most one Send call writes for a single client before the loop moves on.
constexpr size_t kSendRoundBytes = 4u << 20;
// The receive size used by Read while replies are still waiting.
constexpr size_t kBusyReadBytes = 2048;
constexpr auto kSummaryEvery = std::chrono::seconds(5);
// Poll wakes at least this often, even with no timers due.
constexpr auto kMaxWait = std::chrono::milliseconds(200);

void Log(const char* fmt, auto... args) {
  std::fprintf(stderr, "quote-server: ");
  std::fprintf(stderr, fmt, args...);
  std::fputc('\n', stderr);
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// Cuts a frame so that joining the pieces gives it back. Each piece has a 70% chance of being
// 1..16 bytes long, and otherwise is 17..4096 bytes. The first piece of any frame longer than one
// byte is 1..min(11, size-1) bytes, so it never holds the whole frame: a 20-byte frame always
// arrives as at least two pieces.
std::vector<std::string> CutIntoPieces(const std::string& frame, Rng& rng) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < frame.size()) {
    size_t want = static_cast<size_t>(rng.Chance(0.7) ? rng.Int(1, 16) : rng.Int(17, 4096));
    if (at == 0 && frame.size() > 1) want = static_cast<size_t>(rng.Int(1, static_cast<int>(std::min<size_t>(11, frame.size() - 1))));
    const size_t n = std::min(want, frame.size() - at);
    pieces.push_back(frame.substr(at, n));
    at += n;
  }
  return pieces;
}

// Gives 1..16 bytes, each drawn from 0..0xFE; values from 0xEF upward are moved up by one, so the
// byte 0xEF never appears.
std::string GarbageBytes(Rng& rng) {
  std::string junk(static_cast<size_t>(rng.Int(1, 16)), '\0');
  for (char& b : junk) {
    const int v = rng.Int(0, 0xFE);
    b = static_cast<char>(v >= 0xEF ? v + 1 : v);
  }
  return junk;
}

Server::Server(const ServerOptions& options, Universe& universe, const Accounts& accounts, int64_t clockOffset)
    : options_(options), universe_(universe), accounts_(accounts), liveRng_{options.seed, 'L'},
      clockOffset_(clockOffset) {
  sessionOptions_.refuseLogin = options.refuseLogin;
  // The refusal text is given in UTF-8 and converted to GBK here, once for all sessions.
  sessionOptions_.refuseReason = Utf8ToGbk(options.refuseText);
  sessionOptions_.stallLogin = options.stallLogin;
  sessionOptions_.hostile.modes = options.hostile;
  sessionOptions_.seed = options.seed;
}

// Routes one client's Session replies. Message goes through Queue. Stream and Flood are dropped
// once the client is closing or dead, and a new Flood replaces any earlier one.
class Server::Sink : public ReplySink {
 public:
  Sink(Server& server, Client& client) : server_(server), client_(client) {}
  void Message(std::string frame) override { server_.Queue(client_, std::move(frame)); }
  void Stream(std::unique_ptr<Producer> producer) override {
    if (!client_.closeWhenDrained && !client_.dead) client_.streams.push_back({std::move(producer), 0});
  }
  void Flood(std::unique_ptr<Producer> producer) override {
    if (!client_.closeWhenDrained && !client_.dead) client_.flood = std::move(producer);
  }

 private:
  Server& server_;
  Client& client_;
};

Server::~Server() {
  for (auto& c : clients_) ::close(c->fd);
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool Server::Listen(std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(options_.bind.c_str(), nullptr, &hints, &found); rc != 0 || !found) {
    error = "cannot resolve " + options_.bind + ": " + ::gai_strerror(rc);
    return false;
  }
  sockaddr_in addr{};
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  ::freeaddrinfo(found);
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
      !SetNonBlocking(listenFd_)) {
    error = "cannot listen on " + options_.bind + ":" + std::to_string(options_.port) + ": " + std::strerror(errno);
    return false;
  }
  // The port is read back because --port 0 lets the system choose one.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  host_ = text;
  port_ = ntohs(addr.sin_port);
  return true;
}

// Accepts connections until accept4 fails, which it does once none are pending because the socket
// is non-blocking. Each client gets TCP_NODELAY, so small pieces leave at once, and an rng seeded
// with seed*1000003+id.
void Server::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint64_t id = nextId_++;
    auto c = std::make_unique<Client>(id, fd, Session(universe_, accounts_, sessionOptions_), options_.seed * 1000003u + id);
    Log("client %llu connected from port %u", static_cast<unsigned long long>(id), ntohs(peer.sin_port));
    // With --close-after 0 the connection is closed on its first Send, since its queue starts
    // empty.
    if (options_.closeAfter == 0) c->closeWhenDrained = true;
    clients_.push_back(std::move(c));
  }
}

void Server::Queue(Client& c, std::string frame) {
  if (c.closeWhenDrained || c.dead) return;
  auto push = [&](std::string piece) {
    c.pending += piece.size();
    c.pieces.push_back(std::move(piece));
  };
  // Behind a stream, or in the middle of a flood's message, a frame waits its turn.
  if (!c.streams.empty() || (c.flood && !c.flood->AtBoundary())) {
    c.waitingBytes += frame.size();
    const size_t bytes = frame.size();
    c.streams.push_back({WholeFrame(std::move(frame)), bytes});
  } else {
    // Garbage never comes before the first frame; after that it comes before a frame with a 50%
    // chance.
    if (options_.garbage && c.framesQueued > 0 && c.rng.Chance(0.5)) push(GarbageBytes(c.rng));
    if (options_.splitFrames) {
      for (std::string& piece : CutIntoPieces(frame, c.rng)) push(std::move(piece));
    } else {
      push(std::move(frame));
    }
  }
  ++c.framesQueued;
  // Deferred frames count too. With --close-after 3, the third frame sets closeWhenDrained, and
  // every frame, stream and flood after it is refused.
  if (options_.closeAfter >= 0 && c.framesQueued >= options_.closeAfter) c.closeWhenDrained = true;
}

// Tops the queue up to kStreamQueueBytes in this order: a flood that is partway through a message
// must finish it first, then the streams in order, then the flood may start its next message. The
// part from a last Next call is still queued.
void Server::Fill(Client& c) {
  while (c.pending < kStreamQueueBytes && !c.dead) {
    Producer* from = nullptr;
    bool isFlood = false;
    if (c.flood && !c.flood->AtBoundary()) {
      from = c.flood.get();
      isFlood = true;
    } else if (!c.streams.empty()) {
      from = c.streams.front().producer.get();
    } else if (c.flood) {
      from = c.flood.get();
      isFlood = true;
    } else {
      return;
    }
    std::string part;
    const bool more = from->Next(part);
    if (!more && isFlood) {
      c.flood.reset();
    } else if (!more) {
      // replyBytes is nonzero only for frames that Queue deferred, so only those leave
      // waitingBytes here.
      c.waitingBytes -= c.streams.front().replyBytes;
      c.streams.pop_front();
    }
    if (!part.empty()) {
      c.pending += part.size();
      c.pieces.push_back(std::move(part));
    }
  }
}

void Server::Send(Client& c, Clock::time_point now) {
  Fill(c);
  // A flood to a fast reader would never leave this loop: after a round's
  // worth the server goes back to reading requests and serving the others.
  size_t sent = 0;
  while (!c.pieces.empty() && !c.dead && sent < kSendRoundBytes) {
    if (options_.splitFrames && now < c.nextPieceAt) return;
    const std::string& piece = c.pieces.front();
    const ssize_t n = ::send(c.fd, piece.data() + c.frontOffset, piece.size() - c.frontOffset, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      Close(c, "send failed");
      return;
    }
    c.frontOffset += static_cast<size_t>(n);
    c.pending -= static_cast<size_t>(n);
    sent += static_cast<size_t>(n);
    // Where a send stopped short, frontOffset keeps the place, so the rest of the piece goes out
    // on the next call.
    if (c.frontOffset < piece.size()) return;  // the socket is full
    c.pieces.pop_front();
    c.frontOffset = 0;
    // Refilling after each piece keeps streams and floods producing while the socket can take
    // more.
    Fill(c);
    // Pieces leave one by one with pauses, so the client really reads them apart.
    if (options_.splitFrames && c.rng.Chance(0.5)) {
      c.nextPieceAt = now + std::chrono::milliseconds(1);
      return;
    }
  }
  // The flood is not part of this test, so a flood that is still running does not delay the close.
  if (c.pieces.empty() && c.streams.empty() && c.closeWhenDrained && !c.dead)
    Close(c, "closed after the requested message count");
}

void Server::Read(Client& c) {
  // Every request read is answered at once: while replies wait, a small read
  // keeps the burst of new replies small.
  char buf[65536];
  // A 2048-byte read while replies are pending or streams are queued keeps the burst of new
  // replies small.
  const size_t want = c.pending > 0 || !c.streams.empty() ? kBusyReadBytes : sizeof buf;
  const ssize_t n = ::recv(c.fd, buf, want, 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Close(c, "receive failed");
    return;
  }
  // A zero-byte read is the peer's orderly shutdown.
  if (n == 0) {
    Close(c, "disconnected");
    return;
  }
  const bool wasLoggedIn = c.session.loggedIn();
  Sink sink(*this, c);
  // The session sees the server's shifted clock, not the real one.
  c.session.Receive(std::string_view(buf, static_cast<size_t>(n)), Now(), sink);
  if (c.session.loggedIn() && !wasLoggedIn)
    Log("client %llu logged in as %s", static_cast<unsigned long long>(c.id), GbkToUtf8(c.session.user()).c_str());
}

// Closing twice does nothing. The Client stays in clients_ until Run erases it, so references held
// during the round stay valid.
void Server::Close(Client& c, const char* why) {
  if (c.dead) return;
  c.dead = true;
  ::close(c.fd);
  c.fd = -1;
  Log("client %llu %s", static_cast<unsigned long long>(c.id), why);
}

// The interval is 1/rate seconds, at most one day: rate 20 gives 50 ms. Each tick collects the
// keys watched by every logged-in client, picks one at random, steps its quote, and sends the
// update to the watchers whose queue is under a megabyte. The budget is max(1, rate) ticks per
// call: after a 3 s stall at rate 20, 20 updates go out, and the rest are dropped by the reset
// after the loop.
void Server::PushLive(Clock::time_point now) {
  if (options_.noLive || options_.rate <= 0) return;
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::min(1.0 / options_.rate, 86400.0)));
  // The first call only schedules a tick, one interval ahead.
  if (nextLive_ == Clock::time_point{}) nextLive_ = now + interval;
  // At most one second's worth at once: a stalled loop does not burst.
  for (double budget = std::max(1.0, options_.rate); nextLive_ <= now && budget > 0; budget -= 1) {
    nextLive_ += interval;
    std::vector<uint32_t> keys;
    std::unordered_set<uint32_t> seen;
    for (auto& c : clients_)
      if (!c->dead && c->session.loggedIn())
        for (uint32_t k : c->session.watchList())
          if (seen.insert(k).second) keys.push_back(k);
    if (keys.empty()) continue;
    Instrument* inst = universe_.Find(keys[static_cast<size_t>(liveRng_.Int(0, static_cast<int>(keys.size()) - 1))]);
    if (!inst) continue;
    const int64_t wall = Now();
    const uint32_t mask = universe_.Step(*inst, wall, liveRng_);
    const std::string frame = EncodeQuoteUpdate(inst->key, mask, static_cast<int32_t>(wall), inst->quote);
    for (auto& c : clients_)
      if (!c->dead && c->session.loggedIn() && c->session.Watches(inst->key) && c->pending < kLivePauseBytes)
        Queue(*c, frame);
  }
  if (nextLive_ <= now) nextLive_ = now + interval;
}

// Wall-clock seconds plus the --clock offset.
int64_t Server::Now() const { return NowSeconds() + clockOffset_; }

void Server::PushSummary() {
  if (options_.noLive) return;
  const std::string frame = EncodeMarketSummary(universe_.Summary());
  for (auto& c : clients_)
    if (!c->dead && c->session.loggedIn() && c->pending < kLivePauseBytes) Queue(*c, frame);
}

// Each round: work out the wake time, poll, read, accept, push live updates and any due summary,
// send to each client, then erase the dead ones.
void Server::Run(const volatile std::sig_atomic_t& stop) {
  nextSummary_ = Clock::now() + kSummaryEvery;
  std::vector<pollfd> fds;
  while (!stop) {
    auto now = Clock::now();
    Clock::time_point wake = now + kMaxWait;
    if (!options_.noLive && options_.rate > 0 && nextLive_ != Clock::time_point{}) wake = std::min(wake, nextLive_);
    if (!options_.noLive) wake = std::min(wake, nextSummary_);

    fds.clear();
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& c : clients_) {
      short events = 0;
      // A client stops being read once it has 16 MiB queued or deferred, or once it is closing.
      if (c->pending + c->waitingBytes < kReadPauseBytes && !c->closeWhenDrained) events |= POLLIN;
      if (!c->pieces.empty() || !c->streams.empty() || c->flood) {
        if (options_.splitFrames && c->nextPieceAt > now)
          wake = std::min(wake, c->nextPieceAt);
        else
          events |= POLLOUT;
      }
      fds.push_back({c->fd, events, 0});
    }
    // Rounding up to whole milliseconds keeps a wait of less than a millisecond from becoming a
    // zero-timeout spin.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration::zero()));
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(waitMs.count()));
    if (ready < 0 && errno != EINTR) {
      Log("poll failed: %s", std::strerror(errno));
      return;
    }
    now = Clock::now();
    if (ready > 0) {
      // fds[i] matches clients_[i-1] because Accept only appends after this loop, and nothing is
      // erased until the end of the round.
      for (size_t i = 1; i < fds.size(); ++i) {
        Client& c = *clients_[i - 1];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          // With both POLLIN and POLLHUP set, reading first lets Read handle the last data and
          // then the end of the connection.
          if (fds[i].revents & POLLIN) Read(c);
          else Close(c, "connection lost");
        }
      }
      if (fds[0].revents & POLLIN) Accept();
    }
    PushLive(now);
    if (now >= nextSummary_) {
      PushSummary();
      nextSummary_ = now + kSummaryEvery;
    }
    for (auto& c : clients_)
      if (!c->dead) Send(*c, now);
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->dead; });
  }
}

}  // namespace hx::qs
