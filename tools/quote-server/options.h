#pragma once
// The command line, a contract that users' scripts rely on:
// quote-server --port P [--bind 127.0.0.1] --accounts FILE [--seed S]
//              [--rate UPDATES_PER_SECOND] [--clock HH:MM] [test switches] [--hostile MODE]...
#include <cstdint>
#include <string>
#include <vector>

#include "hostile.h"

namespace hx::qs {

struct ServerOptions {
  int port = -1;
  std::string bind = "127.0.0.1";
  std::string accounts;
  uint64_t seed = 1;
  double rate = 20;
  bool splitFrames = false;
  bool garbage = false;
  bool refuseLogin = false;
  std::string refuseText;  // UTF-8
  bool stallLogin = false;
  int64_t closeAfter = -1;  // messages sent before the server closes a connection; -1 never
  bool noLive = false;
  std::vector<HostileMode> hostile;  // --hostile MODE, repeatable
  int clock = -1;  // --clock: seconds after local midnight the server starts at; -1 the real time
  bool help = false;
};

extern const char* const kUsage;
extern const char* const kDefaultRefuseText;  // UTF-8

// False with a message when the arguments (without the program name) are not valid.
bool ParseCommandLine(const std::vector<std::string>& args, ServerOptions& out, std::string& error);

}  // namespace hx::qs
