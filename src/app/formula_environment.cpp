#include "app/formula_environment.h"

#include "app/registry_settings.h"
#include "marketdata/series_file.h"

namespace hx {

namespace {

// Only a-z fold: GBK bytes of a name stay as they are.
bool SameCodeIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

StoreFormulaEnvironment::StoreFormulaEnvironment(InstrumentStore* instruments, const FormulaStore* formulas,
                                                 std::string libraryDir, PeriodSettings settings)
    : instruments_(instruments), formulas_(formulas), libraryDir_(std::move(libraryDir)), settings_(settings) {}

const CFormula* StoreFormulaEnvironment::FindFormula(int kind, std::string_view upperName) const {
  return formulas_ ? formulas_->Find(upperName, kind) : nullptr;
}

bool StoreFormulaEnvironment::InstrumentBars(std::string_view code, int period, std::vector<KLineRecord>& out) const {
  out.clear();
  if (!instruments_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The compiler hands the code upper-cased, while exchanges such as SHFE
  // and DCE list theirs in lower case: a code of another case is taken
  // when none matches exactly.
  InstrumentInfo* found = instruments_->FindByCode(code);
  for (size_t i = 0; !found && i < instruments_->instruments.size(); ++i) {
    InstrumentInfo* inst = instruments_->instruments[i].get();
    if (inst && SameCodeIgnoringCase(inst->Code(), code)) found = inst;
  }
  if (!found) return false;
  std::unique_ptr<KLineSeries> s = LoadPeriodSeries(*instruments_, *found, period, 0, settings_);
  if (!s || s->count <= 0) return false;
  out.assign(s->bars.begin(), s->bars.begin() + s->count);
  return true;
}

// The stored file itself: a bar merged from today's quote does not count.
const KLineSeries* StoreFormulaEnvironment::StoredDaySeries(const InstrumentInfo& inst) const {
  if (!instruments_) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = daySeries_.find(inst.key);
  if (it == daySeries_.end()) {
    const std::string path = SeriesPath(*instruments_, inst, kPeriodDay);
    std::unique_ptr<KLineSeries> s;
    if (!path.empty()) {
      SeriesFile f(path, kPeriodDay);
      if (f.Open(true)) s = std::make_unique<KLineSeries>(LoadSeries(path, kPeriodDay, 0));
    }
    it = daySeries_.emplace(inst.key, std::move(s)).first;
  }
  return it->second.get();
}

PeriodSettings PeriodSettingsOf(const RegistrySettings& s) {
  PeriodSettings p;
  if (s.option.Int(3) > 0) p.multiMinuteCount = s.option.Int(3);
  if (s.option.Int(4) > 0) p.multiDayCount = s.option.Int(4);
  return p;
}

}  // namespace hx
