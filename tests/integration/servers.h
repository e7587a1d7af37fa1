#pragma once
// Starts the real peers of the integration tests on loopback: our quote
// server and Debian's dante SOCKS5 proxy, on ports chosen free at run time.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace hx::test {

inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool PortOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline bool WaitForPort(int port) {
  for (int i = 0; i < 200; ++i) {
    if (PortOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// A child process stopped (SIGTERM, then reaped) when the object goes.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept {
    Stop();
    pid_ = o.pid_;
    o.pid_ = -1;
    return *this;
  }
  ~Child() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

inline Child Spawn(const std::vector<std::string>& argv, const std::string& stdoutPath, const std::string& stderrPath) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(stdoutPath.c_str(), "w", stdout);
    std::freopen(stderrPath.c_str(), "w", stderr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return Child(pid);
}

// Starts our quote server (`argv` from the program on, with "--port 0") and
// waits for its "listening on HOST:PORT" line; returns the port, 0 when it
// did not start. The child joins `keep`, which stops it.
inline int StartQuoteServer(const std::vector<std::string>& argv, const TempDir& dir, std::vector<Child>& keep) {
  const std::string out = dir / ("qs" + std::to_string(keep.size()) + ".out");
  keep.push_back(Spawn(argv, out, dir / "qs.err"));
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("listening on ");
    const size_t nl = text.find('\n', at);
    if (at != std::string::npos && nl != std::string::npos) {
      const std::string hostPort = text.substr(at + 13, nl - at - 13);
      return std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

// dante on 127.0.0.1; `allow` false makes it refuse every CONNECT.
inline Child StartDante(const TempDir& dir, int port, bool allow) {
  const std::string conf = dir / "danted.conf";
  std::ofstream(conf) << "logoutput: stderr\n"
                      << "internal: 127.0.0.1 port = " << port << "\n"
                      << "external: 127.0.0.1\n"
                      << "clientmethod: none\n"
                      << "socksmethod: none\n"
                      << "user.privileged: root\n"
                      << "user.unprivileged: nobody\n"
                      << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                      << "socks " << (allow ? "pass" : "block") << " {\n  from: 127.0.0.0/8 to: 127.0.0.1/32\n"
                      << "  command: connect\n  protocol: tcp\n}\n";
  Child c = Spawn({"/usr/sbin/danted", "-f", conf, "-p", dir / "danted.pid"}, dir / "danted.out", dir / "danted.err");
  WaitForPort(port);
  return c;
}

}  // namespace hx::test
