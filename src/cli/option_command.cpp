// hx option price: one option's Black-model price, Greeks and implied
// volatility, as the option panel computes them; hx option chains: the
// option chains the stored instrument list forms.
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "cli/cli_common.h"
#include "marketdata/instrument_store.h"
#include "options/black_model.h"
#include "options/option_chain.h"

namespace hx::cli {
namespace {

// A finite decimal number and nothing else.
bool ParseNumber(const std::string& text, double& out) {
  // strtod would skip leading whitespace, so it is refused up front. The whole text must be
  // consumed, and "inf" or "nan" fail the finiteness check.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

int CmdOptionPrice(Context& c) {
  std::map<std::string, std::string> v;
  if (!ParseOptions(c, "option price",
                    {"--type", "--underlying", "--strike", "--vol", "--rate", "--years", "--market-price"}, v, nullptr))
    return kExitUsage;
  // Only --market-price is optional, and it only enables the iv column.
  for (const char* needed : {"--type", "--underlying", "--strike", "--vol", "--rate", "--years"})
    if (!v.count(needed)) {
      c.err << "hx option price: " << needed << " is needed\n" << kUsage;
      return kExitUsage;
    }
  const std::string& type = v["--type"];
  if (type != "call" && type != "put") {
    c.err << "hx option price: --type is call or put, not '" << type << "'\n";
    return kExitUsage;
  }
  struct Input {
    const char* name;
    double value = 0;
    bool positive;
    // Vol and rate are given in percent: --vol 25 becomes 0.25.
    float scale = 1;  // percent to fraction
  };
  Input in[] = {{"--underlying", 0, true},      {"--strike", 0, true}, {"--vol", 0, true, 0.01f},
                {"--rate", 0, false, 0.01f},    {"--years", 0, true},  {"--market-price", 0, false}};
  for (Input& i : in) {
    if (!v.count(i.name)) continue;
    // Within float range, and positive ones still positive as floats.
    if (!ParseNumber(v[i.name], i.value) || std::fabs(i.value) > 3.0e38 ||
        (i.positive && !(static_cast<float>(i.value) * i.scale > 0))) {
      c.err << "hx option price: " << i.name << " needs a" << (i.positive ? " positive" : "") << " number, not '"
            << v[i.name] << "'\n";
      return kExitUsage;
    }
  }
  const float S = static_cast<float>(in[0].value), K = static_cast<float>(in[1].value);
  const float sigma = static_cast<float>(in[2].value) * in[2].scale, rate = static_cast<float>(in[3].value) * in[3].scale;
  const float years = static_cast<float>(in[4].value);
  const OptionSide side = type == "call" ? OptionSide::kCall : OptionSide::kPut;
  const bool call = side == OptionSide::kCall;
  // BlackModel returns both sides' figures, and `call` picks one column of each pair.
  const BlackGreeks g = BlackModel(S, K, sigma, rate, years);
  std::string iv;
  if (v.count("--market-price")) {
    // iv is left blank when no market price is given or when no volatility comes back. Otherwise
    // it is printed in percent.
    const auto value = ImpliedVolatility(static_cast<float>(in[5].value), S, K, sigma, rate, years, side);
    if (value) iv = Num(*value * 100.0f);
  }
  // -0.0f + 0.0f is +0.0f under the default rounding, which is why adding zero changes the sign.
  auto cell = [](float x) { return Num(x + 0.0f); };  // no "-0"
  c.out << "price\tdelta\tgamma\ttheta\tvega\trho\tiv\n";
  c.out << cell(call ? g.call : g.put) << '\t' << cell(call ? g.deltaCall : g.deltaPut) << '\t' << cell(g.gamma) << '\t'
        << cell(call ? g.thetaCall : g.thetaPut) << '\t' << cell(g.vega) << '\t' << cell(call ? g.rhoCall : g.rhoPut)
        << '\t' << iv << '\n';
  return kExitOk;
}

// Takes no arguments. A store that loads with damage still lists its chains, and `code` carries
// the damage.
int CmdOptionChains(Context& c) {
  if (!c.args.empty()) {
    c.err << "hx option chains: unexpected argument '" << c.args[0] << "'\n" << kUsage;
    return kExitUsage;
  }
  InstrumentStore store(c.paths);
  int code = kExitOk;
  if (!Load(c, store, code)) return code;
  // The terminal forms its chains from the server's instrument list; here
  // the stored list stands in for it.
  OptionBook book;
  BuildOptionChains(store, book);
  c.out << "underlying\tstrike\tcall\tput\n";
  // An empty cell when the strike has no call or no put.
  auto codeOf = [](const OptionEntry* e) { return e ? Cell(e->instrument->Code()) : std::string(); };
  for (const OptionChain& chain : book.optionChains)
    for (const StrikeRow& row : chain.rows)
      c.out << Cell(chain.underlying->Code()) << '\t' << Num(row.strike) << '\t' << codeOf(row.call) << '\t'
            << codeOf(row.put) << '\n';
  return code;
}

}  // namespace

int CmdOption(Context& c) {
  if (c.args.empty() || (c.args[0] != "price" && c.args[0] != "chains")) {
    c.err << "hx option: say price or chains\n" << kUsage;
    return kExitUsage;
  }
  // Copied before the erase, which would invalidate a reference into c.args. The subcommand then
  // sees only its own arguments.
  const std::string sub = c.args[0];
  c.args.erase(c.args.begin());
  return sub == "price" ? CmdOptionPrice(c) : CmdOptionChains(c);
}

}  // namespace hx::cli
