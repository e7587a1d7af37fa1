/*
 * Parses the argument list into ServerOptions, starting from the defaults on every call. Options
 * that take a value accept either "--name value" or "--name=value"; numbers go through from_chars
 * and must use the whole text. --hostile may repeat and is checked by ParseHostileMode,
 * --refuse-login takes an optional text, and plain switches reject an inline value. --help ends
 * parsing at once and skips the required-option checks; otherwise both --port and --accounts must
 * be present.
 */
#include "options.h"

#include <charconv>
#include <cmath>

namespace hx::qs {

const char* const kUsage =
    "usage: quote-server --port P [--bind 127.0.0.1] --accounts FILE [--seed S]\n"
    "                    [--rate UPDATES_PER_SECOND] [--clock HH:MM] [--split-frames] [--garbage]\n"
    "                    [--refuse-login [TEXT]] [--stall-login] [--close-after N] [--no-live]\n"
    "                    [--hostile MODE]...\n"
    "MODE: markets:N, instruments:N, bad-names, random-frames:SECONDS, text-lines, news-push,\n"
    "      news-text:BYTES, bulletins:BYTES, refusal:BYTES, big-frame:BYTES, control-text\n";
const char* const kDefaultRefuseText = "服务器拒绝登录";

namespace {

// Succeeds only when the whole text is a number: "12x", " 12" and "" all fail. For an unsigned T a
// leading '-' fails, which is how --seed turns down negatives.
template <typename T>
bool Number(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && !text.empty();
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, ServerOptions& out, std::string& error) {
  // Resetting first means a reused `out` keeps nothing from an earlier call.
  out = ServerOptions{};
  bool havePort = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    // Only arguments starting with "--" are split, at the first '=': "--bind=a=b" gives the value
    // "a=b". "-h" is never split.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // Takes the inline value, or else consumes the next argument by advancing i so the loop skips
    // it. The next argument is taken even if it starts with "--": "--bind --port" sets bind to
    // "--port".
    auto take = [&](std::string& v) {
      if (inlineValue) {
        v = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    if (name == "--port") {
      if (!take(v)) return false;
      // Port 0 is accepted; Listen reads back the port the system actually gave.
      if (!Number(v, out.port) || out.port < 0 || out.port > 65535) {
        error = "--port: not a port number: " + v;
        return false;
      }
      havePort = true;
    } else if (name == "--bind") {
      if (!take(out.bind)) return false;
    } else if (name == "--accounts") {
      if (!take(out.accounts)) return false;
    } else if (name == "--seed") {
      if (!take(v)) return false;
      if (!Number(v, out.seed)) {
        error = "--seed: not a non-negative integer: " + v;
        return false;
      }
    } else if (name == "--clock") {
      if (!take(v)) return false;
      int h = -1, m = -1;
      const size_t colon = v.find(':');
      // One-digit parts pass: "9:5" is 09:05, and "09:30" gives 9*3600 + 30*60 = 34200.
      if (colon == std::string::npos || !Number(v.substr(0, colon), h) || !Number(v.substr(colon + 1), m) || h < 0 ||
          h > 23 || m < 0 || m > 59) {
        error = "--clock: not a time HH:MM: " + v;
        return false;
      }
      out.clock = h * 3600 + m * 60;
    } else if (name == "--rate") {
      if (!take(v)) return false;
      // from_chars can parse "inf" and "nan" for a double, so isfinite turns those down.
      if (!Number(v, out.rate) || !std::isfinite(out.rate) || out.rate < 0) {
        error = "--rate: not a non-negative number: " + v;
        return false;
      }
    } else if (name == "--close-after") {
      if (!take(v)) return false;
      if (!Number(v, out.closeAfter) || out.closeAfter < 0) {
        error = "--close-after: not a non-negative integer: " + v;
        return false;
      }
    } else if (name == "--hostile") {
      if (!take(v)) return false;
      HostileMode mode;
      if (!ParseHostileMode(v, mode, error)) return false;
      out.hostile.push_back(mode);
    } else if (name == "--refuse-login") {
      out.refuseLogin = true;
      out.refuseText = kDefaultRefuseText;
      if (inlineValue) {
        out.refuseText = value;
      } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        out.refuseText = args[++i];
      }
    } else if (inlineValue) {
      error = name + " takes no value";
      return false;
    } else if (name == "--split-frames") {
      out.splitFrames = true;
    } else if (name == "--garbage") {
      out.garbage = true;
    } else if (name == "--stall-login") {
      out.stallLogin = true;
    } else if (name == "--no-live") {
      out.noLive = true;
    } else if (name == "--help" || name == "-h") {
      out.help = true;
      return true;
    } else {
      error = "unknown argument: " + args[i];
      return false;
    }
  }
  if (!havePort) {
    error = "--port is required";
    return false;
  }
  if (out.accounts.empty()) {
    error = "--accounts is required";
    return false;
  }
  return true;
}

}  // namespace hx::qs
