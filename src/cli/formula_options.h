#pragma once
// Options the commands that run a formula share: the formula from --name,
// --text or --file with its --param values, the period, the instrument.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_common.h"

namespace hx {
class CFormula;
class FormulaStore;
struct InstrumentInfo;
}  // namespace hx

namespace hx::cli {

// Finds an instrument of the off-line store by market and code.
InstrumentInfo* FindInstrument(Context& c, InstrumentStore& store, const std::string& command,
                               const std::string& marketUtf8, const std::string& codeUtf8);
// A period by name (day, 5m, ...) or number 1..14; 0 when unknown.
int PeriodByName(const std::string& s);
// The root's formulas; returns the exit code their loading deserves.
int LoadFormulas(Context& c, FormulaStore& store);
// Takes the repeatable --param options out of c.args.
std::vector<std::string> TakeParams(Context& c);
// NAME=V or NAME=V:MIN:MAX:STEP; false when malformed.
bool ParseParam(const std::string& p, std::string& name, std::vector<float>& v);
// The stored formula's default values with the --param NAME=VALUE ones set;
// false (with a message) on a malformed or unknown parameter.
bool StoredParamValues(Context& c, const std::string& command, const std::string& formulaName, const CFormula& f,
                       const std::vector<std::string>& params, std::vector<float>& values);
// The formula of --text or --file with the declared parameters, compiled
// against the root's formulas. Returns an exit code; kExitOk with `f` set.
int CompileFromOptions(Context& c, const std::string& command, std::map<std::string, std::string>& opt, int kind,
                       const std::vector<std::string>& params, const FormulaStore& store,
                       std::unique_ptr<CFormula>& f);
// A formula name as the store keeps it (GBK, upper case).
std::string UpperName(const std::string& utf8);

// What the trade-system test commands share: one of --name/--text/--file,
// --market and --code, --period (default day), --from/--to (local midnight;
// 0 when not given). False (with a message) on a usage error.
struct TestRangeOptions {
  int period = 0;
  int64_t from = 0, to = 0;
};
bool ParseTestRangeOptions(Context& c, const std::string& command, std::map<std::string, std::string>& opt,
                           TestRangeOptions& out);

}  // namespace hx::cli
