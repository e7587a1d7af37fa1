#pragma once
// The quote-server binary on a free loopback port, and a plain TCP client
// that cuts what it receives into messages.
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

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test::qs {

using hx::test::Bytes;

// Only a guard against a hung test; no assertion depends on timing.
inline constexpr int kSafetyMs = 60000;
// Four bytes that open every frame; Next searches the stream for them to find the start of the
// next message.
inline const std::string kMagic = "\xEF\xCF\xAF\xFF";
inline const std::string kBadLoginGbk = "\xD3\xC3\xBB\xA7\xC3\xFB\xBB\xF2\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3";  // 用户名或密码错误
inline const std::string kShfeGbk = "\xC9\xCF\xBA\xA3\xC6\xDA\xBB\xF5\xBD\xBB\xD2\xD7\xCB\xF9";        // 上海期货交易所

// Reads a little-endian 32-bit value at byte offset `at`, folding in the highest byte first; e.g.
// bytes 10 00 00 00 give 16. The caller must ensure at + 4 <= s.size().
inline uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}
// Little-endian 16-bit read; NextOfType uses it at offset 8 to get a message's type.
inline uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The 12-byte frame header: magic, total length including these 12 bytes, type, then sequence, in
// the layout U32 and U16 read back.
inline Bytes Header(uint32_t length, uint16_t type, uint16_t sequence) {
  Bytes b;
  b.u8(0xEF).u8(0xCF).u8(0xAF).u8(0xFF).u32(length).u16(type).u16(sequence);
  return b;
}

class ServerProcess {
 public:
  // `env`: NAME=VALUE pairs set for the server only.
  explicit ServerProcess(const std::vector<std::string>& extra, const std::vector<std::string>& env = {}) {
    // The server reads its accounts from this file: a comment line, then one user and password
    // pair.
    hx::test::WriteFile(dir_ / "accounts.txt", "# users\ndemo demo123\n");
    // Port 0 leaves the choice of port to the server, which reports it on stdout; caller-supplied
    // arguments follow these defaults.
    std::vector<std::string> args = {HX_QUOTE_SERVER_BINARY, "--port", "0", "--accounts", dir_ / "accounts.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    // If the pipe cannot be made, pid_ stays -1 and port_ 0, so port() reports 0 and the
    // destructor does nothing.
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // In the child, stdout goes into the pipe and stderr into a file in the temporary directory;
    // if execv returns, the child exits with 127.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int err = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, 2);
      ::close(out[0]);
      // putenv keeps the pointer itself; the strings live in `env`, which the child keeps until
      // exec replaces its image, so only the server sees them.
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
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
    // Collects the first stdout line one byte at a time, stopping at a newline, end of file, a
    // read error or kSafetyMs without data; the newline stays in the line.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, kSafetyMs) > 0 && ::read(out[0], &c, 1) == 1)
      line.push_back(c);
    ::close(out[0]);
    line_ = line;
    const std::string prefix = "listening on 127.0.0.1:";
    // port_ is set only when the line starts with the prefix, and stoi stops at the trailing
    // newline; otherwise port_ stays 0 and line() shows what the server printed.
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  // Terminates the server and waits for it, so no child outlives the test; skipped when no child
  // was started.
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& line() const { return line_; }

 private:
  // Declared first, so it is destroyed after the destructor body has reaped the server that writes
  // into it.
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
    // Failure is recorded rather than raised; tests check connected() before sending.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the assertion
    // requires the whole buffer to go out in one call.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The next message, hunting past anything that is not a magic; none at the end of the stream.
  std::optional<std::string> Next() {
    for (;;) {
      const size_t at = buf_.find(kMagic);
      // Drops everything before the first magic. With no magic it keeps only the last three bytes,
      // which may begin a magic split across reads; e.g. a 10-byte buffer without one shrinks to 3
      // bytes.
      buf_.erase(0, at == std::string::npos ? (buf_.size() > 3 ? buf_.size() - 3 : 0) : at);
      // A frame is complete once its 12-byte header is buffered and the buffer holds at least the
      // declared total length.
      if (buf_.size() >= 12 && buf_.compare(0, 4, kMagic) == 0 && buf_.size() >= U32(buf_, 4)) {
        std::string msg = buf_.substr(0, U32(buf_, 4));
        buf_.erase(0, msg.size());
        return msg;
      }
      pollfd p{fd_, POLLIN, 0};
      char chunk[4096];
      // A timeout or poll error ends the stream with no message; any bytes already buffered stay
      // for a later call.
      if (::poll(&p, 1, kSafetyMs) <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero is an orderly close and a negative value an error; both end the stream.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Messages of other types are read and thrown away; returns nullopt if the stream ends first.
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

inline std::string Login(const std::string& user, const std::string& password) {
  // 62 bytes: the 12-byte header, a 16-bit field, two 20-byte fixed fields and two 32-bit values.
  return Header(62, 0x0001, 0).u16(0).fixed(user, 20).fixed(password, 20).u32(0x00005000).u32(0).str();
}
// 22 bytes, sent with sequence 1: the header, then 2 + 4 + 4 bytes of zeros.
inline std::string Init() { return Header(22, 0x1000, 1).u16(0).u32(0).u32(0).str(); }

// The inflated body of a packed reply; empty when it does not inflate to its size.
inline std::string Inflate(const std::string& msg) {
  // Offsets 12 and 16 hold the packed and unpacked sizes. The packed data starts at 20 and must
  // fill the rest of the message exactly, and must inflate to exactly `raw` bytes.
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

}  // namespace hx::test::qs
