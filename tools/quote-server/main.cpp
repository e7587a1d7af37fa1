// quote-server: serves the wire protocol on loopback from a synthetic,
// deterministic universe. See options.h for the command line.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts.h"
#include "base/local_time.h"
#include "options.h"
#include "server.h"
#include "universe.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  hx::qs::ServerOptions options;
  std::string error;
  if (!hx::qs::ParseCommandLine(args, options, error)) {
    std::fprintf(stderr, "quote-server: %s\n%s", error.c_str(), hx::qs::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(hx::qs::kUsage, stdout);
    return 0;
  }
  hx::qs::Accounts accounts;
  if (!accounts.Load(options.accounts, error)) {
    std::fprintf(stderr, "quote-server: %s\n", error.c_str());
    return 1;
  }

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // --clock: the server's day runs from that local time on, today.
  const int64_t realNow = hx::NowSeconds();
  const int64_t offset = options.clock < 0 ? 0 : hx::qs::LocalMidnight(realNow) + options.clock - realNow;
  hx::qs::Universe universe(options.seed, realNow + offset);
  hx::qs::Server server(options, universe, accounts, offset);
  if (!server.Listen(error)) {
    std::fprintf(stderr, "quote-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %s:%u\n", server.host().c_str(), static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  std::fprintf(stderr, "quote-server: %zu accounts, %zu markets, %zu instruments\n", accounts.list().size(),
               universe.markets().size(), universe.instruments().size());
  server.Run(g_stop);
  return 0;
}
