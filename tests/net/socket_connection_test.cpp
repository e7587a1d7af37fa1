/*
 * Exercises the socket connection against real loopback listeners driven by a poll loop, plus the
 * free functions that turn connect errors, proxy failure codes and errno values into shown text
 * and socket error numbers. The fixture wires a store, market-data hub and protocol together so
 * that bytes read from the socket reach the protocol. The protocol's login replies are recorded as
 * "result reason" strings, and lost connections are counted. Each test starts a connect, accepts
 * it on the listener side, then drives the loop until a condition holds. SOCKS5 tests play the
 * proxy by hand, reading exactly the expected handshake bytes and writing scripted answers.
 */
#include "net/socket_connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/loopback.h"
#include "net/protocol_world.h"

namespace hx {
namespace {

using test::Bytes;
using test::Fd;
using test::kLoopbackBoundMs;
using test::Listener;
using test::LoginReply;
using test::ReadN;
using test::RefusingPort;
using test::WriteAll;

// ---------------------------------------------------------------- texts

TEST(SocketErrorTexts, ConnectErrorsByNumber) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {10014, "参数错误！\n"},
      {10022, "这个套接字已经绑定了一个地址！\n"},
      {10024, "没有发现可用的文件！\n"},
      {10038, "The descriptor is a file, not a socket.\n"},
      {10039, "需要一个目的地址！\n"},
      {10047, "本套接字不能使用指定的地址家族！\n"},
      {10048, "指定的地址已被使用！\n"},
      {10049, "指定的地址是无效地址！\n"},
      {10051, "The network cannot be reached from this host at this time.\n"},
      {10055, "No buffer space is available. The socket cannot be connected.\n"},
      {10056, "套接字已经连接！\n"},
      {10057, "The socket is not connected.\n"},
      {10060, "The attempt to connect timed out without establishing a connection. \n"},
      {10061, "连接被对方主动拒绝！\n"},
      {10065, "OnConnect error: 10065"},
      {11001, "OnConnect error: 11001"},
      {-3, "OnConnect error: -3"},
  };
  // Numbers outside the table fall back to a generic form that appends the number, negative ones
  // included, as the last three cases show.
  for (const auto& c : cases) EXPECT_EQ(ConnectErrorText(c.error), c.text) << c.error;
}

TEST(SocketErrorTexts, ProxyFailuresByCode) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {1, "Can't connect to proxy server！\n"},
      {2, "Request failed, can't send data！\n"},
      {3, "Authentication！\n"},
      {4, "Authtype unknown or not supported！\n"},
      {0, "OnProxyOperationFailed: 0"},
      {5, "OnProxyOperationFailed: 5"},
      {-1, "OnProxyOperationFailed: -1"},
  };
  // Only codes 1 through 4 have texts of their own; 0, 5 and -1 all take the generic numbered
  // form.
  for (const auto& c : cases) EXPECT_EQ(ProxyErrorText(c.code), c.text) << c.code;
}

TEST(SocketErrorNumbers, ErrnoOfTheTextTable) {
  const struct {
    int err, socketError;
  } cases[] = {
      {0, 0},
      {EFAULT, 10014},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {ENOTSOCK, 10038},
      {EDESTADDRREQ, 10039},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETUNREACH, 10051},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
  };
  // Zero maps to zero, so a connect that ended without error shows none; each other errno here
  // maps to a socket number whose text the first table gives.
  for (const auto& c : cases) EXPECT_EQ(SocketErrorOf(c.err), c.socketError) << c.err;
}

// Errors a connect can end with besides the table: the number shown must be
// the socket error the user would look up, not Linux's errno plus 10000.
TEST(SocketErrorNumbers, OtherNetworkErrnosKeepTheirSocketNumbers) {
  const struct {
    int err, socketError;
  } cases[] = {
      {ENETDOWN, 10050}, {ENETRESET, 10052}, {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {EHOSTDOWN, 10064},
  };
  for (const auto& c : cases) EXPECT_EQ(SocketErrorOf(c.err), c.socketError) << c.err;
}

// ---------------------------------------------------------------- fixture

class SocketConnectionTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before paths_ is prepared in it, and
  // each later member can take the ones declared before it.
  SocketConnectionTest() : paths_(test::PreparedPaths(dir_)), store_(paths_), hub_(store_), protocol_(store_, hub_) {
    // The store reads time through test::TestNow instead of the wall clock.
    store_.clock = [] { return test::TestNow(); };
    // Each login reply is recorded as its result number, a space and the reason, so tests compare
    // plain strings such as "1 ok".
    protocol_.hooks.loginReply = [this](int32_t result, const std::string& reason) {
      replies_.push_back(std::to_string(result) + " " + reason);
    };
    // Counts loss reports; tests check it stays 0 for connects that never succeeded.
    conn_.onConnectionLost = [this] { ++lost_; };
  }

  // Runs the loop until the condition holds or kLoopbackBoundMs passes, returning whether it held.
  bool Until(const std::function<bool()>& done) { return loop_.RunUntil(done, kLoopbackBoundMs); }
  // A few rounds of the loop, for checks that something does not happen.
  void Spin() {
    for (int i = 0; i < 5; ++i) loop_.RunOnce(5);
  }
  // Connects without a proxy, accepts the server side and waits for the connected flag, printing
  // the connection's message if that wait fails; the returned peer is the test's end of the
  // stream.
  Fd ConnectDirect(const Listener& server) {
    conn_.Connect("127.0.0.1", server.port(), ProxySettings{});
    Fd peer = server.Accept(loop_);
    EXPECT_TRUE(Until([&] { return conn_.connected; })) << conn_.message;
    return peer;
  }

  test::TempDir dir_;
  AppPaths paths_;
  InstrumentStore store_;
  MarketDataHub hub_;
  Protocol protocol_;
  PollLoop loop_;
  // Declared after loop_ and protocol_, which it is given, so both exist before it is built.
  SocketConnection conn_{loop_, protocol_};
  std::vector<std::string> replies_;
  int lost_ = 0;
};

// ---------------------------------------------------------------- direct

TEST_F(SocketConnectionTest, FailedConnectLeavesItsText) {
  // A port that refuses connections, which yields the refused text in the first case.
  RefusingPort refusing;
  const struct {
    std::string host;
    int port;
    const char* text;
  } cases[] = {
      {"127.0.0.1", refusing.port(), "连接被对方主动拒绝！\n"},
      {"", 0, "指定的地址是无效地址！\n"},  // the empty server list
      {"no-such-host.invalid", 7709, "OnConnect error: 11001"},
  };
  // message is cleared before each case because the wait below ends as soon as it is non-empty; a
  // leftover text would end it at once.
  for (const auto& c : cases) {
    conn_.message.clear();
    conn_.Connect(c.host, c.port, ProxySettings{});
    EXPECT_TRUE(Until([&] { return !conn_.message.empty(); })) << c.host;
    EXPECT_EQ(conn_.message, c.text) << c.host;
    EXPECT_FALSE(conn_.connected) << c.host;
  }
  // None of these connects succeeded, so no loss is reported.
  EXPECT_EQ(lost_, 0);
}

TEST_F(SocketConnectionTest, SuccessfulConnectAndASecondConnectWhileConnectedIsIgnored) {
  Listener server, other;
  Fd peer = ConnectDirect(server);
  ASSERT_TRUE(peer.valid());
  EXPECT_TRUE(conn_.connected);
  EXPECT_TRUE(conn_.IsConnected());
  EXPECT_EQ(conn_.message, "");

  conn_.Connect("127.0.0.1", other.port(), ProxySettings{});
  // The second Connect is ignored while connected: the other listener never sees a connection.
  EXPECT_FALSE(other.ConnectionArrives(loop_));
  EXPECT_TRUE(conn_.connected);
  // Still the first connection that carries the stream.
  WriteAll(peer.get(), LoginReply(1, std::string("ok\0", 3)));
  EXPECT_TRUE(Until([&] { return !replies_.empty(); }));
  EXPECT_EQ(replies_, std::vector<std::string>{"1 ok"});
}

TEST_F(SocketConnectionTest, ReceivedBytesReachTheProtocolInReadsOf4096) {
  Listener server;
  Fd peer = ConnectDirect(server);
  ASSERT_TRUE(peer.valid());
  const std::string reason(11983, 'r');
  const std::string msg = LoginReply(7, reason + '\0');
  // 11983 reason bytes plus the nul make 11984, so LoginReply adds 16 bytes to reach 12000.
  ASSERT_EQ(msg.size(), 12000u);

  // Only 10000 of the 12000 bytes are sent, so the message stays incomplete and sits queued in the
  // protocol.
  WriteAll(peer.get(), msg.substr(0, 10000));
  ASSERT_TRUE(test::Delivered(peer.get()));
  std::vector<size_t> queued;
  for (int i = 0; i < 3; ++i) {
    loop_.RunOnce(1000);
    queued.push_back(protocol_.QueuedBytes());
  }
  // Each loop round reads at most 4096 bytes: 4096, then 8192, then the remaining 1808 for 10000.
  EXPECT_EQ(queued, (std::vector<size_t>{4096, 8192, 10000}));

  // The last 2000 bytes complete the message, after which the protocol's queue is empty.
  WriteAll(peer.get(), msg.substr(10000));
  EXPECT_TRUE(Until([&] { return !replies_.empty(); }));
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0], "7 " + reason.substr(0, kMaxReasonBytes));  // a refusal is shown cut to its bound
  EXPECT_EQ(protocol_.QueuedBytes(), 0u);
}

TEST_F(SocketConnectionTest, PeerCloseAfterConnectingClearsTheFlagsAndReportsTheLoss) {
  Listener server;
  Fd peer = ConnectDirect(server);
  ASSERT_TRUE(peer.valid());
  // Set by hand so the test can see the loss clear it together with connected.
  conn_.loggedIn = true;
  peer.Reset();
  EXPECT_TRUE(Until([&] { return !conn_.connected; }));
  EXPECT_FALSE(conn_.loggedIn);
  EXPECT_EQ(lost_, 1);
  // After the loss Send refuses with -1, as it does with no connection at all.
  EXPECT_EQ(conn_.Send("x", 1), -1);
}

TEST_F(SocketConnectionTest, PausedReadingLeavesTheBytesWithTheKernelUntilResumed) {
  Listener server;
  Fd peer = ConnectDirect(server);
  ASSERT_TRUE(peer.valid());
  {
    // Pauses nest: reading stays paused until the outer one is released, not when the inner one
    // ends.
    ReadingPaused outer(&conn_);
    {
      ReadingPaused inner(&conn_);  // a box over a box
      WriteAll(peer.get(), LoginReply(1, std::string("ok\0", 3)));
      ASSERT_TRUE(test::Delivered(peer.get()));
      Spin();
      EXPECT_TRUE(conn_.readingPaused());
    }
    Spin();
    EXPECT_TRUE(conn_.readingPaused());
    // The reply bytes wait in the kernel's buffer, so neither the protocol's queue nor the reply
    // list sees them.
    EXPECT_TRUE(replies_.empty());
    EXPECT_EQ(protocol_.QueuedBytes(), 0u);
    // A peer that goes away meanwhile is noticed only after the answer.
    peer.Reset();
    Spin();
    // With reading paused the close goes unread, so connected stays true and no loss is counted.
    EXPECT_TRUE(conn_.connected);
    EXPECT_EQ(lost_, 0);
  }
  EXPECT_FALSE(conn_.readingPaused());
  // Once resumed, the buffered reply is read first and the end of stream after it, which then
  // clears connected and reports one loss.
  EXPECT_TRUE(Until([&] { return !replies_.empty() && !conn_.connected; }));
  EXPECT_EQ(replies_, std::vector<std::string>{"1 ok"});
  EXPECT_EQ(lost_, 1);
}

TEST_F(SocketConnectionTest, AConnectMadeWhilePausedIsNotReadUntilResumed) {
  Listener server;
  // Pausing before any connection exists still holds for the connection made next.
  conn_.PauseReading();
  Fd peer = ConnectDirect(server);  // the connect itself completes
  ASSERT_TRUE(peer.valid());
  WriteAll(peer.get(), LoginReply(1, std::string("ok\0", 3)));
  ASSERT_TRUE(test::Delivered(peer.get()));
  Spin();
  EXPECT_TRUE(replies_.empty());
  conn_.ResumeReading();
  // The second resume finds nothing paused and leaves reading active.
  conn_.ResumeReading();  // one resume too many changes nothing
  EXPECT_TRUE(Until([&] { return !replies_.empty(); }));
  EXPECT_FALSE(conn_.readingPaused());
}

TEST_F(SocketConnectionTest, SendWithoutAConnectionIsRefused) {
  EXPECT_EQ(conn_.Send("x", 1), -1);
  // SendLogin returns 0 instead of sending when IsConnected is false.
  EXPECT_EQ(protocol_.SendLogin("u", "p", 0), 0);  // the protocol asks IsConnected first
}

// Takes the third field of the kernel's TCP write-memory setting, the largest send buffer; if the
// file cannot be read it assumes 4 MiB (4 << 20).
size_t LargestSendBuffer() {
  std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
  size_t low = 0, initial = 0, high = 0;
  return f >> low >> initial >> high ? high : size_t{4} << 20;
}

TEST_F(SocketConnectionTest, SendQueuesWhatTheSocketDoesNotTakeAndKeepsTheOrder) {
  Listener server;
  Fd peer = ConnectDirect(server);
  ASSERT_TRUE(peer.valid());

  // More than the socket's largest send buffer and the peer's window hold
  // while it does not read.
  const size_t target = 2 * LargestSendBuffer() + (4u << 20);
  std::string expected;
  for (int i = 0; expected.size() < target; ++i) {
    // Each message starts with its index as four bytes, so any reordering shows in the final
    // comparison.
    std::string m = Bytes().u32(static_cast<uint32_t>(i)).str();
    // Lengths run from 1000 to 3999 bytes so message boundaries fall at varying offsets; for
    // example i = 1 gives 1037.
    const size_t len = 1000 + static_cast<size_t>(i * 37) % 3000;
    for (size_t j = 0; j < len; ++j) m.push_back(static_cast<char>('a' + (i + j) % 26));
    // Send reports the full length even when the socket takes only part, the rest being queued.
    ASSERT_EQ(conn_.Send(m.data(), m.size()), static_cast<int>(m.size())) << i;
    expected += m;
  }
  std::string got;
  ASSERT_TRUE(test::ReadAvailable(peer.get(), got));
  // If the peer already had everything, the queued path was never used and the test would prove
  // nothing.
  ASSERT_LT(got.size(), expected.size()) << "the socket took everything at once: nothing was queued";

  // ReadN drives the loop while reading, letting the connection flush its queue as the peer drains
  // it.
  got += ReadN(loop_, peer.get(), expected.size() - got.size());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the stream arrived out of order";
  EXPECT_TRUE(conn_.connected);
}

// ---------------------------------------------------------------- SOCKS5

std::string Port(int port) { return Bytes().u8(static_cast<unsigned>(port) >> 8).u8(static_cast<unsigned>(port)).str(); }

// Builds enabled proxy settings pointing at a local listener; empty user and password mean no
// authentication is offered.
ProxySettings Proxy(int port, const std::string& user = "", const std::string& password = "") {
  ProxySettings p;
  p.enabled = true;
  p.host = "127.0.0.1";
  p.port = port;
  p.user = user;
  p.password = password;
  return p;
}

TEST_F(SocketConnectionTest, Socks5ConnectsThroughTheProxy) {
  const struct {
    const char* name;
    std::string user, password, host;
    int port;
    std::string request;  // ATYP, address, port the proxy must see
    std::string bound;    // ATYP, BND.ADDR, BND.PORT of the reply
    bool split;           // the reply comes in two pieces
  } cases[] = {
      {"ipv4", "", "", "10.1.2.3", 7709, std::string("\x01\x0A\x01\x02\x03", 5) + Port(7709),
       std::string("\x01\x7F\x00\x00\x01\x9C\x40", 7), false},
      {"host name", "", "", "quotes.example.net", 443, "\x03\x12quotes.example.net" + Port(443),
       "\x03\x0bproxy.local" + Port(1080), true},
      {"user", "trader", "s3cret", "192.168.0.200", 65535, std::string("\x01\xC0\xA8\x00\xC8", 5) + Port(65535),
       "\x04" + std::string(16, '\0') + Port(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketConnection conn(loop_, protocol_);  // a fresh one per case
    replies_.clear();
    Listener proxy;
    conn.Connect(c.host, c.port, Proxy(proxy.port(), c.user, c.password));
    Fd p = proxy.Accept(loop_);
    ASSERT_TRUE(p.valid());

    // Without a user the greeting is SOCKS version 5 offering one method, no authentication; with
    // a user it offers no-auth and username/password, and the proxy picks the latter.
    if (c.user.empty()) {
      EXPECT_EQ(ReadN(loop_, p.get(), 3), std::string("\x05\x01\x00", 3));
      WriteAll(p.get(), std::string("\x05\x00", 2));
    } else {
      EXPECT_EQ(ReadN(loop_, p.get(), 4), std::string("\x05\x02\x00\x02", 4));
      WriteAll(p.get(), std::string("\x05\x02", 2));
      // The username/password sub-negotiation starts with version 1 and carries the user and the
      // password; the proxy answers success.
      const std::string auth = Bytes().u8(1).text(c.user).text(c.password).str();
      EXPECT_EQ(ReadN(loop_, p.get(), auth.size()), auth);
      WriteAll(p.get(), std::string("\x01\x00", 2));
    }
    // A CONNECT request for the target, whose address type and encoding depend on whether the host
    // is an IPv4 address or a name.
    const std::string request = std::string("\x05\x01\x00", 3) + c.request;
    EXPECT_EQ(ReadN(loop_, p.get(), request.size()), request);
    Spin();
    // The request alone must not mark the connection connected; the proxy's reply is still due.
    EXPECT_FALSE(conn.connected) << "connected before the proxy answered";

    // The server's first message rides in the same segment as the reply.
    const std::string reply = std::string("\x05\x00\x00", 3) + c.bound + LoginReply(1, std::string("hi\0", 3));
    if (c.split) {
      // Five bytes stop inside the reply's bound address, so the connection must wait for the rest
      // before treating the tunnel as open.
      WriteAll(p.get(), reply.substr(0, 5));
      Spin();
      EXPECT_FALSE(conn.connected) << "connected on half a reply";
      WriteAll(p.get(), reply.substr(5));
    } else {
      WriteAll(p.get(), reply);
    }
    // The login reply written together with the proxy reply must reach the protocol, not be
    // swallowed with the handshake.
    EXPECT_TRUE(Until([&] { return conn.connected && !replies_.empty(); }));
    EXPECT_EQ(conn.message, "");
    EXPECT_EQ(replies_, std::vector<std::string>{"1 hi"});

    // The tunnel carries the client's messages too.
    EXPECT_EQ(protocol_.SendInitRequest(), 22);
    // SendInitRequest reports 22 bytes, and the proxy reads those same 22 bytes through the
    // tunnel; bytes 8 and 9 are compared with a fixed value.
    EXPECT_EQ(ReadN(loop_, p.get(), 22).substr(8, 2), std::string("\x00\x10", 2));
  }
}

TEST_F(SocketConnectionTest, Socks5FailuresLeaveTheirText) {
  // A well-formed success reply, used to build the case in which only the version byte is wrong.
  const std::string connectOk = std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10);
  const struct {
    const char* name;
    bool reachable;
    std::string user;
    std::string methodReply;
    std::string authReply;     // empty: no authentication step
    std::string connectReply;  // empty: the request is never reached
    const char* text;
  } cases[] = {
      {"proxy down", false, "", "", "", "", "Can't connect to proxy server！\n"},
      {"not socks5", true, "", std::string("\x04\x00", 2), "", "", "Request failed, can't send data！\n"},
      {"refused", true, "", std::string("\x05\x00", 2), "", std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10),
       "Request failed, can't send data！\n"},
      {"reply not socks5", true, "", std::string("\x05\x00", 2), "", "\x04" + connectOk.substr(1),
       "Request failed, can't send data！\n"},
      {"wants a password we lack", true, "", std::string("\x05\x02", 2), "", "", "Authentication！\n"},
      {"password rejected", true, "trader", std::string("\x05\x02", 2), std::string("\x01\x01", 2), "",
       "Authentication！\n"},
      {"no acceptable method", true, "", "\x05\xFF", "", "", "Authtype unknown or not supported！\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketConnection conn(loop_, protocol_);
    conn.onConnectionLost = [this] { ++lost_; };
    Listener proxy;
    RefusingPort down;
    // The target port is never contacted; only the proxy address matters, and an unreachable case
    // points it at a refusing port.
    conn.Connect("127.0.0.1", 7709, Proxy(c.reachable ? proxy.port() : down.port(), c.user, "pw"));
    if (c.reachable) {
      Fd p = proxy.Accept(loop_);
      ASSERT_TRUE(p.valid());
      // The greeting is 3 bytes with no user and 4 when username/password is offered too.
      EXPECT_EQ(ReadN(loop_, p.get(), c.user.empty() ? 3 : 4).size(), c.user.empty() ? 3u : 4u);
      WriteAll(p.get(), c.methodReply);
      if (!c.authReply.empty()) {
        // Sub-negotiation size with password "pw": version, user length, user, password length,
        // password, so "trader" gives 1 + 1 + 6 + 1 + 2 = 11.
        EXPECT_EQ(ReadN(loop_, p.get(), 3 + c.user.size() + 2).size(), 3 + c.user.size() + 2);
        WriteAll(p.get(), c.authReply);
      }
      if (!c.connectReply.empty()) {
        // An IPv4 CONNECT request is 10 bytes: version, command, reserved, address type, four
        // address bytes and two port bytes.
        EXPECT_EQ(ReadN(loop_, p.get(), 10).size(), 10u);
        WriteAll(p.get(), c.connectReply);
      }
      // The connection closes the proxy socket after the failed step, which the test sees as end
      // of stream.
      EXPECT_TRUE(test::PeerClosed(loop_, p.get())) << "the failed negotiation keeps the socket";
    }
    EXPECT_TRUE(Until([&] { return !conn.message.empty(); }));
    EXPECT_EQ(conn.message, c.text);
    EXPECT_FALSE(conn.connected);
  }
  // Failed proxy negotiation never raises onConnectionLost.
  EXPECT_EQ(lost_, 0);  // never connected, so nothing was lost
}

}  // namespace
}  // namespace hx
