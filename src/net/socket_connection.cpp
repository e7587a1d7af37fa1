/*
 * Drives one non-blocking IPv4 TCP socket through the event loop, optionally through a SOCKS5
 * tunnel. Connect resolves the address and starts the connect. OnEvents then moves phase_ from
 * kConnecting through the proxy phases to kOpen. In kOpen it passes received bytes to the protocol
 * and drains pending_ when the socket turns writable. Watch must follow any change to phase_,
 * pending_ or readPauses_, because it alone decides which events the loop reports. Failures land
 * in message.
 */
#include "net/socket_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hx {

// Known errno values map to fixed numbers in the 10000 range used by ConnectErrorText and the
// terminal. Any other value is offset by 10000, so errno 5 becomes 10005 and gets the generic
// text.
int SocketErrorOf(int err) {
  switch (err) {
    case 0: return 0;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETUNREACH: return 10051;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    case ENETDOWN: return 10050;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case EHOSTDOWN: return 10064;
    default: return 10000 + err;
  }
}

// Numbers without a case, such as 11001 for an unresolved name, come back as "OnConnect error: N",
// without the trailing newline the listed texts have.
std::string ConnectErrorText(int e) {
  switch (e) {
    case 10014: return "参数错误！\n";
    case 10022: return "这个套接字已经绑定了一个地址！\n";
    case 10024: return "没有发现可用的文件！\n";
    case 10038: return "The descriptor is a file, not a socket.\n";
    case 10039: return "需要一个目的地址！\n";
    case 10047: return "本套接字不能使用指定的地址家族！\n";
    case 10048: return "指定的地址已被使用！\n";
    case 10049: return "指定的地址是无效地址！\n";
    case 10051: return "The network cannot be reached from this host at this time.\n";
    case 10055: return "No buffer space is available. The socket cannot be connected.\n";
    case 10056: return "套接字已经连接！\n";
    case 10057: return "The socket is not connected.\n";
    case 10060: return "The attempt to connect timed out without establishing a connection. \n";
    case 10061: return "连接被对方主动拒绝！\n";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "OnConnect error: %d", e);
      return buf;
    }
  }
}

std::string ProxyErrorText(int code) {
  switch (code) {
    case kProxyUnreachable: return "Can't connect to proxy server！\n";
    case kProxyRequestFailed: return "Request failed, can't send data！\n";
    case kProxyAuthentication: return "Authentication！\n";
    case kProxyAuthType: return "Authtype unknown or not supported！\n";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "OnProxyOperationFailed: %d", code);
      return buf;
    }
  }
}

namespace {
constexpr int kHostNotFound = 11001;

// Resolves an IPv4 address; false when the name cannot be resolved.
bool Resolve(const std::string& host, int port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty()) return false;
  // A dotted literal is used as is. Other text goes to getaddrinfo, which blocks until the lookup
  // ends, and only its first IPv4 result is kept.
  if (::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return true;
}
}  // namespace

// Registers with the protocol; the destructor unregisters after Close, so protocol_ must outlive
// this object.
SocketConnection::SocketConnection(EventLoop& loop, Protocol& protocol) : loop_(loop), protocol_(protocol) {
  protocol_.SetConnection(this);
}

SocketConnection::~SocketConnection() {
  Close();
  protocol_.SetConnection(nullptr);
}

// With no descriptor this only resets state, and the descriptor is unwatched before it is closed.
// message and readPauses_ are kept, so a pause taken before a reconnect still holds for the new
// socket.
void SocketConnection::Close() {
  if (fd_ >= 0) {
    loop_.UnwatchFd(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  phase_ = Phase::kIdle;
  connected = false;
  pending_.clear();
  proxyIn_.clear();
}

void SocketConnection::Watch() {
  if (fd_ < 0) return;
  // Example: paused with 300 bytes pending, only writable is watched. Paused, connected and with
  // nothing pending gives 0, and the descriptor leaves the loop until ResumeReading, or a Send
  // that queues bytes, calls Watch again.
  unsigned ev = readPauses_ > 0 ? 0u : static_cast<unsigned>(EventLoop::kReadable);
  if (phase_ == Phase::kConnecting || !pending_.empty()) ev |= EventLoop::kWritable;
  // Nothing to wait for: not even a hang-up may wake the loop while paused.
  if (ev == 0) {
    loop_.UnwatchFd(fd_);
    return;
  }
  loop_.WatchFd(fd_, ev, [this](unsigned e) { OnEvents(e); });
}

void SocketConnection::PauseReading() {
  // Nested pauses only count: the first pause and the last resume change the watched events, and a
  // resume without a pause is ignored so the count never goes below 0.
  if (readPauses_++ == 0) Watch();
}

void SocketConnection::ResumeReading() {
  if (readPauses_ == 0) return;
  if (--readPauses_ == 0) Watch();
}

void SocketConnection::Connect(const std::string& host, int port, const ProxySettings& proxy) {
  // During the connect and proxy phases connected is still false, so another Connect then closes
  // that attempt and starts over.
  if (connected) return;
  Close();
  host_ = host;
  port_ = port;
  proxy_ = proxy;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    message = "创建套接字失败！";
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  const bool viaProxy = proxy_.enabled;
  // With a proxy only the proxy's address is resolved here; the target host goes to the proxy
  // inside the SOCKS request.
  if (!Resolve(viaProxy ? proxy_.host : host_, viaProxy ? proxy_.port : port_, addr)) {
    if (viaProxy)
      OnProxyFailure(kProxyUnreachable);
    else
      OnSocketConnect(host_.empty() ? 10049 : kHostNotFound);
    Close();
    return;
  }
  phase_ = Phase::kConnecting;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    // errno is saved first because Close's unwatch and close calls may overwrite it.
    const int err = errno;
    Close();
    if (viaProxy)
      OnProxyFailure(kProxyUnreachable);
    else
      OnSocketConnect(SocketErrorOf(err));
    return;
  }
  Watch();
}

void SocketConnection::OnEvents(unsigned events) {
  if (phase_ == Phase::kConnecting) {
    // Writable, error or readable all mean the non-blocking connect has finished; SO_ERROR tells
    // whether it succeeded.
    if (!(events & (EventLoop::kWritable | EventLoop::kError | EventLoop::kReadable))) return;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      Close();
      if (proxy_.enabled)
        OnProxyFailure(kProxyUnreachable);
      else
        OnSocketConnect(SocketErrorOf(err));
      return;
    }
    if (proxy_.enabled) {
      StartProxy();
    } else {
      phase_ = Phase::kOpen;
      Watch();
      OnSocketConnect(0);
    }
    return;
  }
  // A flush may close the socket on a send error, hence the fd_ check. A pause stops reading even
  // when readable was reported.
  if (events & EventLoop::kWritable) FlushPending();
  if (fd_ < 0 || readPauses_ > 0) return;
  if (events & (EventLoop::kReadable | EventLoop::kError)) {
    if (phase_ == Phase::kOpen)
      OnSocketReceive();
    else
      ReadProxyReply();
  }
}

// Sends the short proxy messages; any send failure, EAGAIN included, reports false rather than
// queuing in pending_.
bool SocketConnection::SendRaw(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void SocketConnection::StartProxy() {
  phase_ = Phase::kProxyGreeting;
  proxyIn_.clear();
  // Offer only what we can do: no authentication, or user/password when given.
  std::string greeting = proxy_.user.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
  if (!SendRaw(greeting)) {
    Close();
    OnProxyFailure(kProxyRequestFailed);
    return;
  }
  Watch();
}

void SocketConnection::ReadProxyReply() {
  char buf[512];
  // Replies may arrive split or together: bytes collect in proxyIn_, and the loop consumes as many
  // complete replies as are there.
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    Close();
    OnProxyFailure(kProxyRequestFailed);
    return;
  }
  proxyIn_.append(buf, static_cast<size_t>(n));
  // Each failure closes first, so fd_ < 0 afterwards tells the loop that negotiation ended.
  auto fail = [&](int code) {
    Close();
    OnProxyFailure(code);
  };
  auto sendConnect = [&]() {
    // An IPv4 literal goes as address type 1 with four bytes, anything else as type 3 with a
    // length byte. The port follows high byte first, e.g. 9200 as 0x23 0xF0.
    std::string req("\x05\x01\x00", 3);
    in_addr ip{};
    if (::inet_pton(AF_INET, host_.c_str(), &ip) == 1) {
      req.push_back('\x01');
      req.append(reinterpret_cast<const char*>(&ip), 4);
    } else {
      if (host_.empty() || host_.size() > 255) return fail(kProxyRequestFailed);
      req.push_back('\x03');
      req.push_back(static_cast<char>(host_.size()));
      req += host_;
    }
    req.push_back(static_cast<char>((port_ >> 8) & 0xFF));
    req.push_back(static_cast<char>(port_ & 0xFF));
    phase_ = Phase::kProxyConnect;
    proxyIn_.clear();
    if (!SendRaw(req)) fail(kProxyRequestFailed);
  };
  for (;;) {
    if (phase_ == Phase::kProxyGreeting) {
      if (proxyIn_.size() < 2) return;
      const unsigned char ver = static_cast<unsigned char>(proxyIn_[0]), method = static_cast<unsigned char>(proxyIn_[1]);
      proxyIn_.erase(0, 2);
      if (ver != 5) return fail(kProxyRequestFailed);
      if (method == 0x00) {
        sendConnect();
      } else if (method == 0x02 && !proxy_.user.empty()) {
        // Username/password request: version 1, then user and password, each with a length byte
        // and cut to 255 bytes.
        std::string auth("\x01", 1);
        auth.push_back(static_cast<char>(std::min<size_t>(proxy_.user.size(), 255)));
        auth += proxy_.user.substr(0, 255);
        auth.push_back(static_cast<char>(std::min<size_t>(proxy_.password.size(), 255)));
        auth += proxy_.password.substr(0, 255);
        phase_ = Phase::kProxyAuth;
        if (!SendRaw(auth)) return fail(kProxyRequestFailed);
      } else if (method == 0x02) {
        // The proxy demands a password but no user was configured.
        return fail(kProxyAuthentication);
      } else {
        return fail(kProxyAuthType);
      }
      // sendConnect may have failed and closed; otherwise the loop goes on to parse a reply
      // already buffered.
      if (fd_ < 0) return;
      continue;
    }
    if (phase_ == Phase::kProxyAuth) {
      if (proxyIn_.size() < 2) return;
      const bool ok = proxyIn_[1] == 0;
      proxyIn_.erase(0, 2);
      if (!ok) return fail(kProxyAuthentication);
      sendConnect();
      if (fd_ < 0) return;
      continue;
    }
    if (phase_ == Phase::kProxyConnect) {
      // VER REP RSV ATYP BND.ADDR BND.PORT
      if (proxyIn_.size() < 5) return;
      if (proxyIn_[0] != 5 || proxyIn_[1] != 0) return fail(kProxyRequestFailed);
      const unsigned char atyp = static_cast<unsigned char>(proxyIn_[3]);
      // Length by address type is 4 header bytes, the address, then 2 port bytes. IPv4 gives 10,
      // IPv6 22, and a domain 7 plus its length byte, e.g. 16 for a 9-byte name.
      size_t need = atyp == 1 ? 10 : atyp == 4 ? 22 : atyp == 3 ? 7 + static_cast<unsigned char>(proxyIn_[4]) : 0;
      if (need == 0) return fail(kProxyRequestFailed);
      if (proxyIn_.size() < need) return;
      std::string rest = proxyIn_.substr(need);
      proxyIn_.clear();
      phase_ = Phase::kOpen;
      Watch();
      // connected is set before the leftover bytes are fed, so the protocol sees an open
      // connection first.
      OnSocketConnect(0);
      // Server bytes that came with the proxy's reply belong to the stream.
      if (!rest.empty()) protocol_.FeedReceivedBytes(rest.data(), rest.size());
      return;
    }
    return;
  }
}

// Returns len once the bytes are sent or queued, and -1 when not open or on a hard error. Example:
// the kernel takes 600 of 1000 bytes, so 400 wait in pending_, writable is watched, and 1000 is
// returned.
int SocketConnection::Send(const char* data, size_t len) {
  if (fd_ < 0 || phase_ != Phase::kOpen) return -1;
  if (!pending_.empty()) {
    // Keep the order of the stream: queue behind what is waiting.
    pending_.append(data, len);
    return static_cast<int>(len);
  }
  size_t sent = 0;
  while (sent < len) {
    ssize_t n = ::send(fd_, data + sent, len - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return -1;
    sent += static_cast<size_t>(n);
  }
  if (sent < len) {
    // A message cut in the middle would break the stream: the rest waits.
    pending_.append(data + sent, len - sent);
    Watch();
  }
  return static_cast<int>(len);
}

void SocketConnection::FlushPending() {
  while (!pending_.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      OnSocketClose();
      return;
    }
    pending_.erase(0, static_cast<size_t>(n));
  }
  // Drops writable interest once pending_ is empty; after a close, fd_ < 0 makes it return at
  // once.
  Watch();
}

void SocketConnection::OnSocketConnect(int socketError) {
  if (socketError == 0)
    connected = true;
  else
    message = ConnectErrorText(socketError);
}

void SocketConnection::OnProxyFailure(int code) { message = ProxyErrorText(code); }

void SocketConnection::OnSocketReceive() {
  char buf[4096];
  // A return of 0 means the peer closed; that, and any error except EAGAIN, EWOULDBLOCK or EINTR,
  // ends the connection.
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n > 0) {
    protocol_.FeedReceivedBytes(buf, static_cast<size_t>(n));
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  OnSocketClose();
}

void SocketConnection::OnSocketClose() {
  // connected is read before Close clears it, so onConnectionLost fires only for an established
  // connection.
  const bool wasUp = connected;
  Close();
  loggedIn = false;
  if (wasUp && onConnectionLost) onConnectionLost();
}

}  // namespace hx
