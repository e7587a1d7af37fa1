// The keyboard wizard over a whole market of 20 000 instruments: typing a
// first character (the candidate list built) and a second (the list
// narrowed), per keystroke, against a plain scan of every code per
// keystroke. The aim is well under 2 ms a keystroke.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/key_wizard.h"
#include "marketdata/instrument_store.h"

namespace {

constexpr int kMarkets = 5;
constexpr int kInstruments = 20000;

// Product codes of the five exchanges, with GBK names of one to four characters.
const char* const kProducts[] = {"cu", "al", "zn", "pb", "ni", "sn", "au", "ag", "rb", "hc", "ru", "fu", "bu", "sp",
                                 "a",  "b",  "c",  "cs", "m",  "y",  "p",  "i",  "j",  "jm", "l",  "v",  "pp", "eg",
                                 "CF", "SR", "TA", "MA", "FG", "RM", "OI", "ZC", "SA", "UR", "IF", "IC", "IH", "T"};
const char* const kNames[] = {"\xBB\xA6\xCD\xAD", "\xBB\xA6\xC2\xC1", "\xBB\xC6\xBD\xF0", "\xB0\xD7\xD2\xF8",
                              "\xB6\xB9\xC6\xC9", "\xC2\xDD\xCE\xC6\xB8\xD6", "\xCC\xFA\xBF\xF3",
                              "\xBD\xB9\xCC\xBF", "\xC3\xDE\xBB\xA8", "\xB0\xD7\xCC\xC7"};

hx::InstrumentStore& Store() {
  static hx::InstrumentStore* store = [] {
    auto* s = new hx::InstrumentStore(hx::AppPaths::UnderRoot("/nonexistent-bench-root"));
    std::vector<hx::ServerMarketRecord> markets;
    for (int m = 0; m < kMarkets; ++m) markets.push_back({"M" + std::to_string(m), "D" + std::to_string(m), 0, 0, 0, 0});
    s->AddMarketsFromServer(markets);
    std::vector<hx::ServerInstrumentRecord> recs;
    const int products = static_cast<int>(sizeof kProducts / sizeof kProducts[0]);
    for (int i = 0; i < kInstruments; ++i) {
      hx::ServerInstrumentRecord r;
      const int m = i % kMarkets;
      r.key = (static_cast<uint32_t>(m) << 24) | static_cast<uint32_t>(i / kMarkets);
      // Futures months and option strikes: "cu2701", "cu27C123" ...
      const int product = (i * 7) % products;
      r.code = kProducts[product] + std::to_string(2000 + i % 1000) + (i % 3 == 0 ? "C" : "") +
               std::to_string(i % 97);
      if (r.code.size() > 9) r.code.resize(9);
      r.name = kNames[i % 10];
      recs.push_back(r);
    }
    s->AddInstrumentsFromServer(0, recs);
    return s;
  }();
  return *store;
}

void BM_WizardKeystroke(benchmark::State& state) {
  hx::InstrumentStore& s = Store();
  hx::WizardSources sources;
  sources.store = &s;
  hx::WizardIndex index(s);  // once per store, as the terminal keeps it
  sources.index = &index;
  size_t shown = 0;
  for (auto _ : state) {
    hx::WizardLists lists(hx::kWizardQuoteListFlags, sources);
    lists.TextChanged("c");
    lists.TextChanged("cu");
    shown += lists.shownCount();
  }
  benchmark::DoNotOptimize(shown);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_WizardKeystroke);

// Every code compared afresh on every keystroke.
void BM_WizardKeystroke_Baseline(benchmark::State& state) {
  hx::InstrumentStore& s = Store();
  size_t shown = 0;
  for (auto _ : state) {
    for (const char* typed : {"C", "CU"}) {
      const std::string t = typed;
      std::vector<hx::InstrumentInfo*> found;
      for (const auto& inst : s.instruments) {
        const std::string_view code = inst->Code();
        bool match = code.size() >= t.size();
        for (size_t k = 0; match && k < t.size(); ++k) {
          char c = code[k];
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
          match = c == t[k];
        }
        if (match) found.push_back(inst.get());
      }
      shown += found.size();
    }
  }
  benchmark::DoNotOptimize(shown);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_WizardKeystroke_Baseline);

// The index itself, made once per instrument list.
void BM_WizardIndex(benchmark::State& state) {
  hx::InstrumentStore& s = Store();
  for (auto _ : state) {
    hx::WizardIndex index(s);
    benchmark::DoNotOptimize(&index);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WizardIndex);

}  // namespace
