#pragma once
// The one TCP connection to the quote server, optionally through a SOCKS5
// proxy, driven by the host's event loop.
#include <cstdint>
#include <functional>
#include <string>

#include "base/event_loop.h"
#include "net/protocol.h"

namespace hx {

struct ProxySettings {
  bool enabled = false;
  std::string host;
  int port = 0;
  std::string user, password;  // RFC 1929 when a user is given
};

// Texts of a failed connect, by the socket error numbers the terminal shows.
std::string ConnectErrorText(int socketError);
// Texts of a failed proxy negotiation (1 proxy unreachable, 2 request failed,
// 3 authentication, 4 authentication type not supported).
std::string ProxyErrorText(int code);
// The socket error number of a POSIX errno value.
int SocketErrorOf(int err);

constexpr int kProxyUnreachable = 1;
constexpr int kProxyRequestFailed = 2;
constexpr int kProxyAuthentication = 3;
constexpr int kProxyAuthType = 4;

class SocketConnection : public Connection {
 public:
  SocketConnection(EventLoop& loop, Protocol& protocol);
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // Starts a non-blocking connect; the outcome arrives through OnSocketConnect
  // or OnProxyFailure. Does nothing when already connected.
  void Connect(const std::string& host, int port, const ProxySettings& proxy);
  void Close();

  bool IsConnected() const override { return connected; }
  int Send(const char* data, size_t len) override;

  // While the user answers a box the stream waits in the kernel's buffer:
  // the socket is not read (pauses nest) until the last resume.
  void PauseReading();
  void ResumeReading();
  bool readingPaused() const { return readPauses_ > 0; }

  void OnSocketConnect(int socketError);
  void OnProxyFailure(int code);
  void OnSocketReceive();
  void OnSocketClose();

  bool connected = false;
  bool loggedIn = false;
  std::string message;  // the last failure, taken and cleared by the login session
  // Called when an established connection is lost (the main window's question).
  std::function<void()> onConnectionLost;

 private:
  enum class Phase { kIdle, kConnecting, kProxyGreeting, kProxyAuth, kProxyConnect, kOpen };
  void OnEvents(unsigned events);
  void StartProxy();
  void ReadProxyReply();
  void FlushPending();
  void Watch();
  bool SendRaw(const std::string& bytes);

  EventLoop& loop_;
  Protocol& protocol_;
  int fd_ = -1;
  Phase phase_ = Phase::kIdle;
  std::string host_;
  int port_ = 0;
  ProxySettings proxy_;
  std::string proxyIn_;   // reply bytes of the proxy so far
  std::string pending_;   // bytes the socket did not take at once
  int readPauses_ = 0;
};

// Reading stays paused for the life of this object (a modal box); a null
// connection is allowed.
class ReadingPaused {
 public:
  explicit ReadingPaused(SocketConnection* connection) : connection_(connection) {
    if (connection_) connection_->PauseReading();
  }
  ~ReadingPaused() {
    if (connection_) connection_->ResumeReading();
  }
  ReadingPaused(const ReadingPaused&) = delete;
  ReadingPaused& operator=(const ReadingPaused&) = delete;

 private:
  SocketConnection* connection_;
};

}  // namespace hx
