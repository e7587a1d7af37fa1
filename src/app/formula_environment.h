#pragma once
// The evaluator's view of the application: stored formulas, other
// instruments' bars from the local store, the stored day history for the
// tradable capital, and the external library directory.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "formula/formula_evaluator.h"
#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"

namespace hx {

struct RegistrySettings;
// The multi-minute and multi-day counts of the options (the defaults where
// the options hold none).
PeriodSettings PeriodSettingsOf(const RegistrySettings& s);

class StoreFormulaEnvironment : public FormulaEnvironment {
 public:
  // Any of the stores may be null; the library directory ends with '/'.
  StoreFormulaEnvironment(InstrumentStore* instruments, const FormulaStore* formulas, std::string libraryDir,
                          PeriodSettings settings = {});

  const CFormula* FindFormula(int kind, std::string_view upperName) const override;
  // The code matches exactly, else regardless of the case of its letters.
  bool InstrumentBars(std::string_view code, int period, std::vector<KLineRecord>& out) const override;
  const KLineSeries* StoredDaySeries(const InstrumentInfo& inst) const override;
  std::string LibraryDirectory() const override { return libraryDir_; }

 private:
  InstrumentStore* instruments_;
  const FormulaStore* formulas_;
  std::string libraryDir_;
  PeriodSettings settings_;
  // The stores' caches are filled on demand; evaluations on several threads
  // take turns here.
  mutable std::mutex mutex_;
  mutable std::map<uint32_t, std::unique_ptr<KLineSeries>> daySeries_;
};

}  // namespace hx
