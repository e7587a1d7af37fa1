// Starts the quote-server binary on a free port and talks to it through a
// plain TCP socket with hand-built request bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace {

using hx::test::Bytes;

// Only a guard against a hung test; no assertion depends on timing.
constexpr int kSafetyMs = 60000;
const std::string kMagic = "\xEF\xCF\xAF\xFF";
const std::string kBadLoginGbk = "\xD3\xC3\xBB\xA7\xC3\xFB\xBB\xF2\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3";  // 用户名或密码错误
const std::string kShfeGbk = "\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5\xBD\xBB\xD2\xD7\xCB\xF9";        // 上海期货交易所

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

Bytes Header(uint32_t length, uint16_t type, uint16_t sequence) {
  Bytes b;
  b.u8(0xEF).u8(0xCF).u8(0xAF).u8(0xFF).u32(length).u16(type).u16(sequence);
  return b;
}

class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& extra) {
    hx::test::WriteFile(dir_ / "accounts.txt", "# users\ndemo demo123\n");
    std::vector<std::string> args = {HX_QUOTE_SERVER_BINARY, "--port", "0", "--accounts", dir_ / "accounts.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int err = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, 2);
      ::close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, kSafetyMs) > 0 && ::read(out[0], &c, 1) == 1)
      line.push_back(c);
    ::close(out[0]);
    line_ = line;
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& line() const { return line_; }

 private:
  hx::test::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string line_;
};

class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The next message, hunting past anything that is not a magic; none at the end of the stream.
  std::optional<std::string> Next() {
    for (;;) {
      const size_t at = buf_.find(kMagic);
      buf_.erase(0, at == std::string::npos ? (buf_.size() > 3 ? buf_.size() - 3 : 0) : at);
      if (buf_.size() >= 12 && buf_.compare(0, 4, kMagic) == 0 && buf_.size() >= U32(buf_, 4)) {
        std::string msg = buf_.substr(0, U32(buf_, 4));
        buf_.erase(0, msg.size());
        return msg;
      }
      pollfd p{fd_, POLLIN, 0};
      char chunk[4096];
      if (::poll(&p, 1, kSafetyMs) <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::optional<std::string> NextOfType(uint16_t type) {
    while (auto m = Next())
      if (U16(*m, 8) == type) return m;
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::string Login(const std::string& user, const std::string& password) {
  return Header(62, 0x0001, 0).u16(0).fixed(user, 20).fixed(password, 20).u32(0x00005000).u32(0).str();
}
std::string Init() { return Header(22, 0x1000, 1).u16(0).u32(0).u32(0).str(); }

std::string Inflate(const std::string& msg) {
  const uint32_t packed = U32(msg, 12), raw = U32(msg, 16);
  std::string out(raw, '\0');
  uLongf len = raw;
  if (packed != msg.size() - 20 ||
      uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(msg.data() + 20), packed) !=
          Z_OK ||
      len != raw)
    return {};
  return out;
}

struct Flow {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const Flow& f, std::ostream* os) { *os << f.name; }

class QuoteServerEndToEnd : public ::testing::TestWithParam<Flow> {};

TEST_P(QuoteServerEndToEnd, LoginInitAndQuotes) {
  ServerProcess server(GetParam().args);
  ASSERT_GT(server.port(), 0) << server.line();
  Connection c(server.port());
  ASSERT_TRUE(c.connected());

  c.Send(Login("demo", "demo123"));
  auto reply = c.Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Header(16, 0x0001, 0).i32(1).str());

  c.Send(Init());
  auto markets = c.NextOfType(0x1001);
  ASSERT_TRUE(markets);
  ASSERT_EQ(markets->size(), 16u + 6 * 77);
  EXPECT_EQ(U32(*markets, 12), 6u);
  EXPECT_EQ(markets->substr(16, 40), Bytes().fixed(kShfeGbk, 40).str());
  EXPECT_EQ(markets->substr(56, 21), Bytes().fixed("SHFE", 21).str());

  auto instruments = c.NextOfType(0x1002);
  ASSERT_TRUE(instruments);
  const std::string body = Inflate(*instruments);
  ASSERT_GE(body.size(), 8u);
  const uint32_t count = U32(body, 4);
  ASSERT_EQ(body.size(), 8 + 47 * static_cast<size_t>(count));
  ASSERT_GT(count, 2u);
  EXPECT_EQ(U32(body, 8), 0x00000001u);  // the first instrument of the first market, a future
  const uint32_t last = U32(body, 8 + 47 * (count - 1));
  EXPECT_EQ(last >> 24, 5u);  // the index market comes last

  auto previous = c.NextOfType(0x1005);
  ASSERT_TRUE(previous);
  EXPECT_EQ(U32(*previous, 16), count);

  c.Send(Header(14 + 16, 0x3000, 2).u16(2).u32(last).u32(0).u32(0x00000001).u32(0).str());
  auto quotes = c.NextOfType(0x3000);
  ASSERT_TRUE(quotes);
  ASSERT_EQ(quotes->size(), 14u + 2 * 112);
  EXPECT_EQ(U16(*quotes, 12), 2u);
  EXPECT_EQ(U32(*quotes, 14), last);
  EXPECT_EQ(U32(*quotes, 14 + 112), 0x00000001u);
}

INSTANTIATE_TEST_SUITE_P(Flows, QuoteServerEndToEnd,
                         ::testing::Values(Flow{"Plain", {"--no-live"}},
                                           Flow{"SplitAndGarbage", {"--split-frames", "--garbage", "--seed", "9"}},
                                           Flow{"Live", {"--rate", "500"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuoteServerEndToEndMisbehaviour, RefusedLogins) {
  struct Case {
    std::vector<std::string> args;
    std::string password;
    std::string reason;  // GBK
  };
  const Case cases[] = {
      {{"--no-live"}, "wrong", kBadLoginGbk},
      {{"--no-live", "--refuse-login", "\xE5\x81\x9C\xE7\x94\xA8"}, "demo123", "\xCD\xA3\xD3\xC3"},  // 停用
  };
  for (const Case& k : cases) {
    ServerProcess server(k.args);
    ASSERT_GT(server.port(), 0) << server.line();
    Connection c(server.port());
    c.Send(Login("demo", k.password));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Header(static_cast<uint32_t>(17 + k.reason.size()), 0x0001, 0).i32(0).raw(k.reason).u8(0).str());
  }
}

TEST(QuoteServerEndToEndMisbehaviour, CloseAfterMessageCount) {
  ServerProcess server({"--close-after", "2", "--no-live"});
  ASSERT_GT(server.port(), 0) << server.line();
  Connection c(server.port());
  c.Send(Login("demo", "demo123"));
  c.Send(Init());
  std::vector<uint16_t> types;
  while (auto m = c.Next()) types.push_back(U16(*m, 8));
  EXPECT_EQ(types, (std::vector<uint16_t>{0x0001, 0x1001}));
}

// The value of field `id` in a MsgQuoteUpdate, when its mask bit is set.
std::optional<float> UpdateValue(const std::string& m, int id) {
  const uint32_t mask = U32(m, 18), bit = 1u << (id - 3);
  if (!(mask & bit)) return std::nullopt;
  const uint32_t raw = U32(m, 26 + 4 * static_cast<size_t>(__builtin_popcount(mask & (bit - 1))));
  float v;
  std::memcpy(&v, &raw, 4);
  return v;
}

TEST(QuoteServerEndToEndLive, EachClientGetsUpdatesOfItsOwnWatchList) {
  ServerProcess server({"--rate", "400"});
  ASSERT_GT(server.port(), 0) << server.line();
  Connection a(server.port()), b(server.port());
  a.Send(Login("demo", "demo123"));
  b.Send(Login("demo", "demo123"));
  ASSERT_TRUE(a.NextOfType(0x0001));
  ASSERT_TRUE(b.NextOfType(0x0001));
  // A watches through a quote request, B through a resubscription alone (with an unknown key).
  a.Send(Header(14 + 8, 0x3000, 1).u16(1).u32(0x00000001).u32(0).str());
  b.Send(Header(14 + 16, 0xF000, 1).u16(2).u32(0x05010001).u32(0).u32(0x7F000001).u32(0).str());
  struct Watch {
    Connection& c;
    uint32_t key;
  };
  for (Watch w : {Watch{a, 0x00000001}, Watch{b, 0x05010001}}) {
    float volume = 0;
    int trades = 0;
    for (int updates = 0; updates < 30;) {
      auto m = w.c.Next();
      ASSERT_TRUE(m);
      if (U16(*m, 8) != 0x8010) continue;
      ++updates;
      ASSERT_EQ(U32(*m, 14), w.key);
      const uint32_t mask = U32(*m, 18);
      const int n = static_cast<int16_t>(U16(*m, 12));
      ASSERT_EQ(n, __builtin_popcount(mask));
      ASSERT_EQ(m->size(), 26u + 4 * static_cast<size_t>(n));
      if (auto v = UpdateValue(*m, 13)) {  // total volume never goes back
        ++trades;
        EXPECT_GE(*v, volume);
        volume = *v;
        EXPECT_TRUE(UpdateValue(*m, 8));  // a trade carries its price
      }
    }
    EXPECT_GT(trades, 0);
  }
}

}  // namespace
