#pragma once
// The data manager's work on the local history store: text export and
// import, cleaning, the record editor's rules and the code list. Qt-free;
// long work reports progress through a callback and honours a stop flag.
// Every history rewrite replaces the file in one rename (SaveSeries), so an
// interrupted run leaves each old file whole.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marketdata/kline.h"

namespace hx {

class InstrumentStore;
struct InstrumentInfo;
struct MarketInfo;

// The stored periods the pages offer: 10 day, 3 one-minute, 5 five-minute.
struct DataFileType {
  int period;
  const char* systemExtension;  // "TVD", "TV1", "TV5"
  const char* textBaseName;     // "TXTDAY", "TXTMIN1", "TXTMIN5"
  const char* description;      // "日线数据文件" ...
};
// Null for any other period.
const DataFileType* DataFileTypeOf(int period);

enum class ExportFormat { kSystem, kText };

// Progress of long work: position within 0..range, and "market: instrument"
// (UTF-8) for the label under the rules.
struct DataProgress {
  int position = 0, range = 0;
  std::string label;
};
using DataProgressFn = std::function<void(const DataProgress&)>;

// Local 00:00:00 of `fromDay`'s date and 23:59:59 of `toDay`'s date; a bar
// belongs to the range when start < time < end.
struct DateRange {
  int64_t start = 0, end = 0;
  static DateRange OfDays(int64_t fromDay, int64_t toDay);
  bool Holds(int64_t t) const { return start < t && t < end; }
};

// ---- text formats ----
// "****V1.0  CODE  COUNT  PERIOD  DECIMALS  ****" with CR LF.
std::string SystemHeaderLine(std::string_view code, int count, int period, int decimals);
// "20060808 2600.00 ..." (day) or "20060808(09:35) ..." (minute), CR LF.
std::string SystemDataLine(const KLineRecord& bar, int period, int decimals);
// "CODE 2006/08/08 2600.00 ..." or "CODE 2006/08/08 09:35 ...", CR LF.
std::string TextDataLine(std::string_view code, const KLineRecord& bar, int period, int decimals);
// Reads a data line's time text and six values; false on a line that does
// not hold them. `valid` tells the import's rule (year, prices, volumes).
bool ParseSystemDataLine(std::string_view line, int period, KLineRecord& bar, bool& valid);

// "<home>/Quote.TVD" or "<home>/TXTMIN1.TXT": the default output path.
std::string DefaultExportPath(int period, ExportFormat format, const std::string& homeDir);

// ---- export ----
struct ExportRequest {
  int period = kPeriodDay;
  ExportFormat format = ExportFormat::kSystem;
  std::vector<const MarketInfo*> markets;          // checked markets, exported in store order
  std::vector<const InstrumentInfo*> instruments;  // added instruments, first eight, skipped when their market is checked
  bool useRange = false;
  DateRange range;
  std::string path;
};
struct ExportResult {
  bool created = false;  // false: the output file could not be created
  bool nothingChosen = false;
  bool stopped = false;
  int instrumentsWritten = 0;
  int64_t barsWritten = 0;
};
ExportResult ExportHistory(const InstrumentStore& store, const ExportRequest& req, const DataProgressFn& progress = {},
                           const std::atomic<bool>* stop = nullptr);

// ---- import ----
enum class ImportMode { kOverwrite = 0, kSupplement = 1, kRange = 2 };

// Merges stored bars (ascending) with imported records by the mode; `range`
// is used in kRange only. `gapInsert` is set when kRange put the block into
// a gap between stored bars.
std::vector<KLineRecord> MergeImported(const std::vector<KLineRecord>& stored, const std::vector<KLineRecord>& imported,
                                       ImportMode mode, const DateRange& range, bool* gapInsert = nullptr);
// lastTime and writerValue for a rewritten list: for minute periods the first
// bar dated today (local) gives its time and ring slot; else the last bar and 0.
struct WriterValues {
  uint32_t lastTime = 0, writerValue = 0;
};
WriterValues WriterValuesFor(const std::vector<KLineRecord>& bars, int period, int64_t now);

struct ImportRequest {
  int period = kPeriodDay;
  ImportMode mode = ImportMode::kSupplement;
  DateRange range;                          // kRange only
  std::vector<const MarketInfo*> markets;   // checked markets; an instrument of another market is skipped
  std::string path;
  int64_t now = 0;                          // "today" for the writer values
};
struct ImportResult {
  bool opened = false;      // false: "导入文件打开失败"
  bool createFailed = false;  // a history file could not be written: the import stopped there
  std::string failedPath;
  bool stopped = false;
  int instrumentsWritten = 0;
  int64_t barsWritten = 0;     // bars in the rewritten files
  int64_t linesDropped = 0;    // invalid lines
  int instrumentsSkipped = 0;  // unknown code, unchecked market, declared count 0
  int gapInserts = 0;          // kRange blocks put into a gap of the stored bars
};
// Progress runs from 0 to 20000 over the file's bytes.
ImportResult ImportHistory(InstrumentStore& store, const ImportRequest& req, const DataProgressFn& progress = {},
                           const std::atomic<bool>* stop = nullptr);

// ---- cleaning ----
enum CleanFlag : unsigned {
  kCleanTime = 0x002,
  kCleanOrder = 0x004,
  kCleanEqual = 0x008,
  kCleanNegative = 0x010,
  kCleanPrice = 0x020,
  kCleanHighLow = 0x040,
  kCleanLimit = 0x080,
  kCleanRange = 0x100,
  kCleanSort = 0x200,
  kCleanChange = 0x400,
};
struct CleanRules {
  unsigned flags = kCleanTime | kCleanOrder | kCleanEqual | kCleanNegative | kCleanPrice | kCleanHighLow | kCleanChange;
  double priceLimit = 50000.0;
  DateRange drop;                         // kCleanRange
  double changeLow = 30, changeHigh = 200;  // percent, kCleanChange
};
struct CleanedBars {
  std::vector<KLineRecord> kept;
  WriterValues writer;
};
// The rules over one history in file order; `now` is the current second.
CleanedBars CleanBars(const std::vector<KLineRecord>& bars, int period, const CleanRules& rules, int64_t now);

struct CleanResult {
  bool stopped = false;
  int instrumentsWritten = 0;
  int64_t barsKept = 0, barsDropped = 0;
  std::vector<std::string> failedPaths;  // left unchanged
};
CleanResult CleanMarkets(InstrumentStore& store, const std::vector<const MarketInfo*>& markets, int period,
                         const CleanRules& rules, int64_t now, const DataProgressFn& progress = {},
                         const std::atomic<bool>* stop = nullptr);

// Deletes the day, 1-minute and 5-minute files of every instrument; failures
// are ignored. Returns the files removed.
int ClearLocalHistory(InstrumentStore& store, const DataProgressFn& progress = {});
// Frees every instrument's cached day, 1-minute and 5-minute series.
void ClearCachedSeries(InstrumentStore& store);

// ---- record editor ----
struct BarFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double open = 0, close = 0, high = 0, low = 0, volume = 0, openInterest = 0;
};
bool ValidBarFields(const BarFields& f);
// The bar the fields describe (local time, 0 seconds); the eighth field 0.
// For day data the page passes the hour and minute of the last selected bar.
KLineRecord BarFromFields(const BarFields& f);
BarFields FieldsOfBar(const KLineRecord& bar);
// One list line: "%Y/%m/%d  " or "%m/%d(%H:%M)" and the six values.
std::string EditorLine(const KLineRecord& bar, int period, int decimals);
// Inserts before the first bar not earlier; -1 (nothing changed) when a bar of
// that time is there. Returns the new bar's index.
int EditorInsert(std::vector<KLineRecord>& bars, const KLineRecord& bar);
// Replaces the six values of bar `index`; its time stays.
bool EditorChange(std::vector<KLineRecord>& bars, int index, const KLineRecord& values);
// Removes bar `index`; returns the index to select next (-1 when empty).
int EditorDelete(std::vector<KLineRecord>& bars, int index);
// Rewrites the history: minute data keeps its newest 12000 bars.
bool EditorSave(const std::string& path, int period, const std::vector<KLineRecord>& bars, int64_t now);

// ---- code list ("代码对照") ----
struct CodeListRow {
  std::string code, name, initials;  // GBK as stored
};
std::vector<CodeListRow> CodeList(const MarketInfo& market);

}  // namespace hx
