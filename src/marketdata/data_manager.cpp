/*
 * Converts stored K-line bar series to and from text files, cleans them, and edits them bar by bar
 * for the instruments of an InstrumentStore. Export writes either a "system" format, a '*' header
 * line plus one line per bar, or a plain text format; import reads the system format back and
 * merges it into each instrument's stored file. Every path that changes a file reads bars with
 * ReadStored and writes them with Rewrite. Rewrite also passes a pair of writer values that
 * WriterValuesFor, CleanBars or the import direct path derives from the bars. Long loops report
 * progress and poll an optional stop flag.
 */
#include "marketdata/data_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <unistd.h>

#include "base/file_util.h"
#include "base/gbk.h"
#include "marketdata/instrument_store.h"
#include "marketdata/series_file.h"

namespace hx {

namespace {

// Maps each supported period to its export names; DataFileTypeOf searches it, and
// DefaultExportPath builds "Quote." plus the system extension or the text base name plus ".TXT"
// from it.
const DataFileType kTypes[] = {
    {kPeriodDay, "TVD", "TXTDAY", "日线数据文件"},
    {kPeriodMin1, "TV1", "TXTMIN1", "1分钟数据文件"},
    {kPeriodMin5, "TV5", "TXTMIN5", "5分钟数据文件"},
};

// Breaks epoch seconds into local calendar fields with the reentrant localtime_r.
std::tm Local(int64_t t) {
  std::tm tm{};
  const time_t tt = static_cast<time_t>(t);
  localtime_r(&tt, &tm);
  return tm;
}

int64_t MakeLocal(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide daylight saving; mktime also normalizes out-of-range fields, so an
  // overflowing day rolls into the next month.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

bool IsMinute(int period) { return period == kPeriodMin1 || period == kPeriodMin5; }

std::string TimeText(int64_t t, const char* format) {
  std::tm tm = Local(t);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The format must take a precision before each of the four prices, then volume and the seventh
// field as plain doubles, in this argument order. With decimals 2, an open of 10.5 prints as
// "10.50".
std::string Values(const KLineRecord& b, int decimals, const char* format) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, decimals, static_cast<double>(b.open), decimals, static_cast<double>(b.high),
                decimals, static_cast<double>(b.low), decimals, static_cast<double>(b.close),
                static_cast<double>(b.volume), static_cast<double>(b.seventh));
  return buf;
}

// A null flag means the caller cannot stop the work.
bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Names are held as GBK and converted for the progress text; an instrument without a market gets a
// label starting with ": ".
std::string Label(const MarketInfo* m, const InstrumentInfo& inst) {
  return (m ? GbkToUtf8(m->name) : std::string()) + ": " + GbkToUtf8(inst.Name());
}

// Compares the local year and day of year, so two times match only when they fall on the same
// local calendar day.
bool SameDay(int64_t a, int64_t b) {
  std::tm x = Local(a), y = Local(b);
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

// Sizes the series to exactly the given bars and sets its count to match.
KLineSeries SeriesOf(int period, const std::vector<KLineRecord>& bars) {
  KLineSeries s(period, static_cast<int32_t>(bars.size()));
  std::copy(bars.begin(), bars.end(), s.bars.begin());
  s.count = static_cast<int32_t>(bars.size());
  return s;
}

bool Rewrite(const std::string& path, int period, const std::vector<KLineRecord>& bars, WriterValues w) {
  // A root that never saw the market online has no folder for it yet.
  const size_t slash = path.rfind('/');
  // Only the parent of the final '/' is checked and created; a path without a slash skips this.
  if (slash != std::string::npos && !IsDirectory(path.substr(0, slash))) MakeDirs(path.substr(0, slash));
  return SaveSeries(path, SeriesOf(period, bars), w.lastTime, w.writerValue);
}

// Returns an empty vector when the file cannot be opened.
std::vector<KLineRecord> ReadStored(const std::string& path, int period) {
  std::vector<KLineRecord> bars;
  SeriesFile f(path, period);
  if (f.Open(true)) f.ReadAllBars(bars);
  return bars;
}

}  // namespace

const DataFileType* DataFileTypeOf(int period) {
  for (const DataFileType& t : kTypes)
    if (t.period == period) return &t;
  return nullptr;
}

// Widens two times to whole local days, from 00:00:00 of the first to 23:59:59 of the last.
DateRange DateRange::OfDays(int64_t fromDay, int64_t toDay) {
  std::tm a = Local(fromDay), b = Local(toDay);
  return {MakeLocal(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, 0, 0, 0),
          MakeLocal(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, 23, 59, 59)};
}

// "****V1.0" is exactly 8 characters, so %8s adds no padding. The leading '*' is what
// ImportHistory treats as a header, reading the code and the bar count from the second and third
// fields.
std::string SystemHeaderLine(std::string_view code, int count, int period, int decimals) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%8s  %s  %d  %d  %d  %s\r\n", "****V1.0", std::string(code).c_str(), count, period,
                decimals, "****");
  return buf;
}

std::string SystemDataLine(const KLineRecord& bar, int period, int decimals) {
  // Minute bars carry the time as YYYYMMDD(HH:MM); day bars carry only YYYYMMDD.
  const std::string t = TimeText(bar.time, IsMinute(period) ? "%Y%m%d(%H:%M)" : "%Y%m%d");
  return t + Values(bar, decimals, " %.*f %.*f %.*f %.*f %.0f %.0f\r\n");
}

std::string TextDataLine(std::string_view code, const KLineRecord& bar, int period, int decimals) {
  const std::string t = std::string(code) + TimeText(bar.time, IsMinute(period) ? " %Y/%m/%d %H:%M" : " %Y/%m/%d");
  return t + Values(bar, decimals, " %.*f %.*f %.*f %.*f %.0f %.0f\r\n");
}

// Returns false when the line lacks the time and six numbers or the date digits are malformed. It
// returns true with valid false when the bar parsed but fails the value checks, which
// ImportHistory counts as a dropped line.
bool ParseSystemDataLine(std::string_view lineIn, int period, KLineRecord& bar, bool& valid) {
  std::string line(lineIn);
  char timeText[64] = {};
  float v[6] = {};
  if (std::sscanf(line.c_str(), "%63s %f %f %f %f %f %f", timeText, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 7)
    return false;
  const std::string tt = timeText;
  // Reads a fixed-width run of decimal digits at a position; fails when the text is too short or
  // holds a non-digit.
  auto num = [&](size_t pos, size_t len, int& out) {
    if (tt.size() < pos + len) return false;
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (tt[i] < '0' || tt[i] > '9') return false;
      out = out * 10 + (tt[i] - '0');
    }
    return true;
  };
  // Day bars get hour 8 as their time of day.
  int y = 0, mo = 0, d = 0, h = 8, mi = 0;
  if (!num(0, 4, y) || !num(4, 2, mo) || !num(6, 2, d)) return false;
  // Offsets 9 and 12 skip "YYYYMMDD(" and "HH:" in the minute form.
  if (IsMinute(period) && (!num(9, 2, h) || !num(12, 2, mi))) return false;
  bar = KLineRecord{};
  bar.time = static_cast<int32_t>(MakeLocal(y, mo, d, h, mi, 0));
  bar.open = v[0];
  bar.high = v[1];
  bar.low = v[2];
  bar.close = v[3];
  bar.volume = v[4];
  bar.seventh = v[5];
  // Valid needs a year of at least 1980, all four prices at least 0.0001, and volume and the
  // seventh field non-negative.
  valid = y >= 1980 && v[0] >= 0.0001f && v[1] >= 0.0001f && v[2] >= 0.0001f && v[3] >= 0.0001f && v[4] >= 0 &&
          v[5] >= 0;
  return true;
}

std::string DefaultExportPath(int period, ExportFormat format, const std::string& homeDir) {
  const DataFileType* t = DataFileTypeOf(period);
  // An unknown period gives an empty path.
  if (!t) return {};
  std::string dir = homeDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return format == ExportFormat::kSystem ? dir + "Quote." + t->systemExtension : dir + t->textBaseName + ".TXT";
}

// ---- export ----

ExportResult ExportHistory(const InstrumentStore& store, const ExportRequest& req, const DataProgressFn& progress,
                           const std::atomic<bool>* stop) {
  ExportResult r;
  std::ofstream out(req.path, std::ios::binary | std::ios::trunc);
  // created stays false when the output file cannot be opened or truncated.
  if (!out) return r;
  r.created = true;
  std::set<const MarketInfo*> checked(req.markets.begin(), req.markets.end());
  auto one = [&](const InstrumentInfo& inst) {
    const std::string path = SeriesPath(store, inst, req.period);
    // Instruments with no series path or an empty file write nothing, not even a header.
    if (path.empty() || BarCount(path, req.period) == 0) return;
    std::vector<KLineRecord> bars = ReadStored(path, req.period);
    if (req.useRange)
      bars.erase(std::remove_if(bars.begin(), bars.end(), [&](const KLineRecord& b) { return !req.range.Holds(b.time); }),
                 bars.end());
    if (bars.empty()) return;
    // The header is written after range filtering, so its count equals the bar lines that follow
    // it, which is what the importer caps merged bars at.
    if (req.format == ExportFormat::kSystem)
      out << SystemHeaderLine(inst.Code(), static_cast<int>(bars.size()), req.period, inst.decimals);
    for (const KLineRecord& b : bars)
      out << (req.format == ExportFormat::kSystem ? SystemDataLine(b, req.period, inst.decimals)
                                                  : TextDataLine(inst.Code(), b, req.period, inst.decimals));
    ++r.instrumentsWritten;
    r.barsWritten += static_cast<int64_t>(bars.size());
  };
  for (const auto& m : store.markets) {
    if (!checked.count(m.get())) continue;
    const int n = static_cast<int>(m->instruments.size());
    for (int i = 0; i < n; ++i) {
      // The comma expression marks the result stopped and returns it; the bars written so far stay
      // in the file.
      if (Stopped(stop)) return r.stopped = true, r;
      if (progress) progress({i + 1, n, Label(m.get(), *m->instruments[static_cast<size_t>(i)])});
      one(*m->instruments[static_cast<size_t>(i)]);
    }
  }
  // At most 8 distinct extra instruments are taken, and only those whose market was not already
  // exported whole, so no instrument is written twice.
  std::vector<const InstrumentInfo*> added;
  for (const InstrumentInfo* inst : req.instruments)
    if (added.size() < 8 && !checked.count(store.MarketOf(*inst)) &&
        std::find(added.begin(), added.end(), inst) == added.end())
      added.push_back(inst);
  for (size_t i = 0; i < added.size(); ++i) {
    if (Stopped(stop)) return r.stopped = true, r;
    if (progress) progress({static_cast<int>(i) + 1, static_cast<int>(added.size()), Label(store.MarketOf(*added[i]), *added[i])});
    one(*added[i]);
  }
  r.nothingChosen = req.markets.empty() && req.instruments.empty();
  out.flush();
  // A failed flush clears created, so the caller sees a failed export even though bars were
  // counted.
  if (!out) r.created = false;
  return r;
}

// ---- import ----

std::vector<KLineRecord> MergeImported(const std::vector<KLineRecord>& s, const std::vector<KLineRecord>& in,
                                       ImportMode mode, const DateRange& range, bool* gapInsert) {
  if (gapInsert) *gapInsert = false;
  std::vector<KLineRecord> out;
  // Both inputs are walked as time-ordered lists in one two-pointer merge. On equal times,
  // overwrite mode keeps the imported bar and other modes keep the stored one. Stored 1,3,5 merged
  // with imported 3,4 gives 1,3,4,5.
  if (mode != ImportMode::kRange) {
    size_t i = 0, j = 0;
    while (i < s.size() && j < in.size()) {
      if (s[i].time < in[j].time)
        out.push_back(s[i++]);
      else if (in[j].time < s[i].time)
        out.push_back(in[j++]);
      else {
        out.push_back(mode == ImportMode::kOverwrite ? in[j] : s[i]);
        ++i, ++j;
      }
    }
    out.insert(out.end(), s.begin() + static_cast<long>(i), s.end());
    out.insert(out.end(), in.begin() + static_cast<long>(j), in.end());
    return out;
  }
  // The block: first to last imported record inside the range.
  long first = -1, last = -1;
  for (size_t k = 0; k < in.size(); ++k)
    if (range.Holds(in[k].time)) {
      if (first < 0) first = static_cast<long>(k);
      last = static_cast<long>(k);
    }
  // No imported record in range leaves the stored bars unchanged.
  if (first < 0) return s;
  std::vector<KLineRecord> block(in.begin() + first, in.begin() + last + 1);
  long d = -1, e = -1;
  for (size_t k = 0; k < s.size(); ++k)
    if (range.Holds(s[k].time)) {
      if (d < 0) d = static_cast<long>(k);
      e = static_cast<long>(k);
    }
  // Stored bars from the first to the last in-range one are replaced by the block as a whole.
  if (d >= 0) {
    out.assign(s.begin(), s.begin() + d);
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), s.begin() + e + 1, s.end());
    return out;
  }
  // No stored bar inside: the block goes where the range lies, also into a gap.
  auto at = std::find_if(s.begin(), s.end(), [&](const KLineRecord& b) { return b.time >= range.end; });
  // Stored 1,2,8,9 with range [4,6] and an imported 5 gives 1,2,5,8,9, with the block inserted
  // between stored bars, so gapInsert is set. A block at either end of the stored bars does not
  // count.
  if (gapInsert && at != s.begin() && at != s.end()) *gapInsert = true;
  out.assign(s.begin(), at);
  out.insert(out.end(), block.begin(), block.end());
  out.insert(out.end(), at, s.end());
  return out;
}

// Minute series take the first bar on now's local day, with its index reduced by kMinuteCapacity
// when it is at or past that capacity. Other series, or minute series with no bar today, take the
// last bar's time and 0.
WriterValues WriterValuesFor(const std::vector<KLineRecord>& bars, int period, int64_t now) {
  if (bars.empty()) return {};
  if (IsMinute(period))
    for (size_t i = 0; i < bars.size(); ++i)
      if (SameDay(bars[i].time, now))
        return {static_cast<uint32_t>(bars[i].time), static_cast<uint32_t>(i >= kMinuteCapacity ? i - kMinuteCapacity : i)};
  return {static_cast<uint32_t>(bars.back().time), 0};
}

ImportResult ImportHistory(InstrumentStore& store, const ImportRequest& req, const DataProgressFn& progress,
                           const std::atomic<bool>* stop) {
  ImportResult r;
  std::ifstream in(req.path, std::ios::binary);
  if (!in) return r;
  r.opened = true;
  in.seekg(0, std::ios::end);
  // Clamped to 1 so the progress division never divides by zero.
  const int64_t length = std::max<int64_t>(static_cast<int64_t>(in.tellg()), 1);
  in.seekg(0);
  std::set<const MarketInfo*> checked(req.markets.begin(), req.markets.end());

  // The current instrument: stored bars (merge state) or none (direct state).
  struct Current {
    const InstrumentInfo* inst = nullptr;
    std::string path;
    bool merge = false;
    std::vector<KLineRecord> stored, imported;
    int64_t declared = 0;
  } cur;
  // Writes the pending instrument, if any, and resets it. Merge combines stored and imported bars;
  // direct writes the imported bars as read. barsWritten counts at most kMinuteCapacity bars for
  // minute periods. A false result makes the import stop at the next header.
  auto finish = [&]() -> bool {
    if (!cur.inst) return true;
    std::vector<KLineRecord> bars;
    WriterValues w;
    if (cur.merge) {
      bool gap = false;
      bars = MergeImported(cur.stored, cur.imported, req.mode, req.range, &gap);
      if (gap) ++r.gapInserts;
      w = WriterValuesFor(bars, req.period, req.now);
    } else {
      bars = cur.imported;
      w = {bars.empty() ? 0u : static_cast<uint32_t>(bars.back().time), 0};
    }
    const bool ok = Rewrite(cur.path, req.period, bars, w);
    if (ok) {
      ++r.instrumentsWritten;
      r.barsWritten += static_cast<int64_t>(std::min<size_t>(bars.size(), IsMinute(req.period) ? kMinuteCapacity : bars.size()));
    } else {
      r.createFailed = true;
      r.failedPath = cur.path;
    }
    cur = Current{};
    return ok;
  };

  std::string line;
  while (std::getline(in, line)) {
    // Progress is the read position scaled to 20000. A failed tellg at end of file counts as the
    // full length.
    if (progress) progress({static_cast<int>(static_cast<double>(in.tellg() < 0 ? length : static_cast<int64_t>(in.tellg())) / static_cast<double>(length) * 20000), 20000, {}});
    if (Stopped(stop)) {
      // Returning here skips finish, so the pending instrument's bars are discarded.
      r.stopped = true;  // the current instrument's file stays as it was
      return r;
    }
    // Strips the CR of CRLF line ends, which the exporter writes.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '*') {
      if (!finish()) return r;
      char tag[64] = {}, code[64] = {};
      int declared = 0;
      // A header with fewer than three fields, or a count of 0, is skipped. Its data lines are
      // ignored, because no instrument is then current.
      if (std::sscanf(line.c_str(), "%63s %63s %d", tag, code, &declared) < 3) declared = 0;
      const InstrumentInfo* inst = declared > 0 ? store.FindByCode(code) : nullptr;
      const MarketInfo* m = inst ? store.MarketOf(*inst) : nullptr;
      const std::string path = inst ? SeriesPath(store, *inst, req.period) : std::string();
      // Unknown codes, instruments without a market, markets not chosen, and instruments without a
      // series path are skipped along with their lines.
      if (!inst || !m || !checked.count(m) || path.empty()) {
        ++r.instrumentsSkipped;
        continue;
      }
      cur.inst = inst;
      cur.path = path;
      cur.declared = declared;
      cur.merge = BarCount(path, req.period) > 0;
      if (cur.merge) {
        cur.stored = ReadStored(path, req.period);
        // Reserve is capped so that a huge declared count cannot force a huge allocation.
        cur.imported.reserve(static_cast<size_t>(std::min(declared, 1 << 20)));
      }
      continue;
    }
    if (!cur.inst) continue;
    KLineRecord bar;
    bool valid = false;
    if (!ParseSystemDataLine(line, req.period, bar, valid) || !valid) {
      // Each dropped line lowers the merge cap. A header of 5 with one bad line keeps at most 4
      // imported bars.
      --cur.declared;
      ++r.linesDropped;
      continue;
    }
    if (cur.merge) {
      if (static_cast<int64_t>(cur.imported.size()) < cur.declared) cur.imported.push_back(bar);
    } else if (req.mode != ImportMode::kRange || req.range.Holds(bar.time)) {
      cur.imported.push_back(bar);
    }
  }
  // A write failure here is reported only through createFailed and failedPath.
  finish();
  if (progress) progress({20000, 20000, {}});
  return r;
}

// ---- cleaning ----

CleanedBars CleanBars(const std::vector<KLineRecord>& bars, int period, const CleanRules& rules, int64_t now) {
  CleanedBars r;
  if (bars.empty()) return r;
  const unsigned F = rules.flags;
  KLineRecord last{};
  // ref is the close of the last kept bar and starts at the first bar's close; last is the last
  // kept bar, zeroed at first.
  double ref = bars[0].close;
  bool fixed = false;
  auto near = [](float a, float b) { return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= 0.000001; };
  auto within = [&](const KLineRecord& b, double c) {
    const double lo = rules.changeLow / 100.0 * c, hi = rules.changeHigh / 100.0 * c;
    for (float v : {b.open, b.high, b.low, b.close})
      if (!(lo < v && v < hi)) return false;
    return true;
  };
  for (size_t i = 0; i < bars.size(); ++i) {
    const KLineRecord& b = bars[i];
    if ((F & kCleanTime) && b.time <= 0) continue;
    // With ordering on, a bar must be strictly later than the last kept one.
    if ((F & kCleanOrder) && b.time <= last.time) continue;
    if (F & kCleanEqual) {
      // Minute bars repeat on an equal time; day bars repeat on the same count of whole
      // 86400-second days since the epoch. A bar whose six values match the last kept bar's values
      // is also dropped.
      const bool sameBucket = IsMinute(period) ? b.time == last.time : b.time / 86400 == last.time / 86400;
      const bool sameValues = near(b.open, last.open) && near(b.high, last.high) && near(b.low, last.low) &&
                              near(b.close, last.close) && near(b.volume, last.volume) && near(b.seventh, last.seventh);
      if (sameBucket || sameValues) continue;
    }
    if ((F & kCleanNegative) && (b.volume < 0 || b.seventh < 0)) continue;
    if ((F & kCleanPrice) && (b.open <= 0 || b.high <= 0 || b.low <= 0 || b.close <= 0)) continue;
    // Drops a bar whose high is below its low or open or its low is above its open. It is also
    // dropped when its high exceeds twice its open or low, or its open exceeds twice its low.
    if ((F & kCleanHighLow) && (b.high < b.low || b.high < b.open || b.low > b.open || b.high > 2 * b.open ||
                                b.open > 2 * b.low || b.high > 2 * b.low))
      continue;
    if ((F & kCleanLimit) && (b.open > rules.priceLimit || b.high > rules.priceLimit || b.low > rules.priceLimit ||
                              b.close > rules.priceLimit))
      continue;
    // The drop range is inclusive at both ends.
    if ((F & kCleanRange) && rules.drop.start <= b.time && b.time <= rules.drop.end) continue;
    // Each price must lie strictly between changeLow and changeHigh percent of ref; with 90 and
    // 110 and ref 10, prices must be within (9, 11). A failing bar gets a second chance against
    // the mean close of up to five following raw bars; the last bar has none and is dropped.
    if ((F & kCleanChange) && !within(b, ref)) {
      const size_t n = std::min<size_t>(5, bars.size() - i - 1);
      if (n == 0) continue;
      double sum = 0;
      for (size_t k = 1; k <= n; ++k) sum += bars[i + k].close;
      if (!within(b, sum / static_cast<double>(n))) continue;
    }
    r.kept.push_back(b);
    last = b;
    ref = b.close;
    // Until fixed, the writer tracks the latest kept bar's time with index 0. A kept minute bar
    // whose time equals now fixes its index.
    if (!fixed) {
      r.writer = {static_cast<uint32_t>(b.time), 0};
      if (IsMinute(period) && b.time == now) {
        r.writer.writerValue = static_cast<uint32_t>(r.kept.size() - 1);
        fixed = true;
      }
    }
  }
  // Sorting runs only when the order rule is off, since that rule already keeps bars ascending.
  // The writer is then recomputed from the sorted bars.
  if ((F & kCleanSort) && !(F & kCleanOrder) && !r.kept.empty()) {
    std::stable_sort(r.kept.begin(), r.kept.end(), [](const KLineRecord& a, const KLineRecord& b) { return a.time < b.time; });
    r.writer = {static_cast<uint32_t>(r.kept.back().time), 0};
    if (IsMinute(period))
      for (size_t i = 0; i < r.kept.size(); ++i)
        if (r.kept[i].time == now) {
          r.writer = {static_cast<uint32_t>(now), static_cast<uint32_t>(i)};
          break;
        }
  }
  return r;
}

CleanResult CleanMarkets(InstrumentStore& store, const std::vector<const MarketInfo*>& markets, int period,
                         const CleanRules& rules, int64_t now, const DataProgressFn& progress,
                         const std::atomic<bool>* stop) {
  CleanResult r;
  std::set<const MarketInfo*> checked(markets.begin(), markets.end());
  for (const auto& m : store.markets) {
    if (!checked.count(m.get())) continue;
    const int n = static_cast<int>(m->instruments.size());
    for (int i = 0; i < n; ++i) {
      if (Stopped(stop)) return r.stopped = true, r;
      const InstrumentInfo& inst = *m->instruments[static_cast<size_t>(i)];
      if (progress) progress({i + 1, n, Label(m.get(), inst)});
      const std::string path = SeriesPath(store, inst, period);
      // Every instrument with bars is rewritten, even when cleaning drops nothing.
      if (path.empty() || BarCount(path, period) == 0) continue;
      std::vector<KLineRecord> bars = ReadStored(path, period);
      CleanedBars c = CleanBars(bars, period, rules, now);
      // A failed write is recorded and the loop goes on with the next instrument.
      if (!Rewrite(path, period, c.kept, c.writer)) {
        r.failedPaths.push_back(path);
        continue;
      }
      ++r.instrumentsWritten;
      r.barsKept += static_cast<int64_t>(c.kept.size());
      r.barsDropped += static_cast<int64_t>(bars.size() - c.kept.size());
    }
  }
  return r;
}

int ClearLocalHistory(InstrumentStore& store, const DataProgressFn& progress) {
  int removed = 0;
  for (const auto& m : store.markets) {
    const int n = static_cast<int>(m->instruments.size());
    for (int i = 0; i < n; ++i) {
      const InstrumentInfo& inst = *m->instruments[static_cast<size_t>(i)];
      if (progress) progress({i + 1, n, Label(m.get(), inst)});
      for (int period : {kPeriodMin1, kPeriodMin5, kPeriodDay}) {
        const std::string path = SeriesPath(store, inst, period);
        // Counts only files actually unlinked; missing files are skipped silently.
        if (!path.empty() && ::unlink(path.c_str()) == 0) ++removed;
      }
    }
  }
  return removed;
}

// Resets the three cached series of every instrument in every market.
void ClearCachedSeries(InstrumentStore& store) {
  for (const auto& m : store.markets)
    for (InstrumentInfo* inst : m->instruments) {
      inst->daySeries.reset();
      inst->min1Series.reset();
      inst->min5Series.reset();
    }
}

// ---- record editor ----

bool ValidBarFields(const BarFields& f) {
  // The day may be up to 31 in any month; MakeLocal's mktime rolls an overflowing day forward.
  return f.year >= 1981 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour >= 0 && f.hour <= 23 &&
         f.minute >= 0 && f.minute <= 59 && f.open >= 0.0001 && f.high >= 0.0001 && f.low >= 0.0001 &&
         f.close >= 0.0001 && f.volume >= 0 && f.openInterest >= 0;
}

KLineRecord BarFromFields(const BarFields& f) {
  KLineRecord b;
  b.time = static_cast<int32_t>(MakeLocal(f.year, f.month, f.day, f.hour, f.minute, 0));
  b.open = static_cast<float>(f.open);
  b.high = static_cast<float>(f.high);
  b.low = static_cast<float>(f.low);
  b.close = static_cast<float>(f.close);
  b.volume = static_cast<float>(f.volume);
  b.seventh = static_cast<float>(f.openInterest);
  return b;
}

BarFields FieldsOfBar(const KLineRecord& b) {
  // The initializer follows BarFields' member order, so it must change if those members are
  // reordered.
  std::tm tm = Local(b.time);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, b.open, b.close, b.high, b.low,
          b.volume, b.seventh};
}

std::string EditorLine(const KLineRecord& bar, int period, int decimals) {
  // Minute lines omit the year; day lines pad the date with two spaces to keep the columns
  // aligned.
  const std::string t = TimeText(bar.time, IsMinute(period) ? "%m/%d(%H:%M)" : "%Y/%m/%d  ");
  return t + Values(bar, decimals, "%6.*f%7.*f%7.*f%7.*f%8.0f%8.0f");
}

// Keeps bars ascending by time and returns the new index, or -1 when a bar with that time exists.
// Inserting 25 into 10,20,30 returns 2.
int EditorInsert(std::vector<KLineRecord>& bars, const KLineRecord& bar) {
  auto at = std::find_if(bars.begin(), bars.end(), [&](const KLineRecord& b) { return b.time >= bar.time; });
  if (at != bars.end() && at->time == bar.time) return -1;
  const long index = at - bars.begin();
  bars.insert(at, bar);
  return static_cast<int>(index);
}

// Only values change, so the time order stays intact.
bool EditorChange(std::vector<KLineRecord>& bars, int index, const KLineRecord& v) {
  if (index < 0 || index >= static_cast<int>(bars.size())) return false;
  KLineRecord& b = bars[static_cast<size_t>(index)];
  b.open = v.open;
  b.high = v.high;
  b.low = v.low;
  b.close = v.close;
  b.volume = v.volume;
  b.seventh = v.seventh;
  return true;
}

// Returns the index to select next: the same position, clamped to the new last bar, or -1 when
// none remain. Deleting index 2 of three bars returns 1. An out-of-range index deletes nothing.
int EditorDelete(std::vector<KLineRecord>& bars, int index) {
  if (index < 0 || index >= static_cast<int>(bars.size())) return bars.empty() ? -1 : index;
  bars.erase(bars.begin() + index);
  if (bars.empty()) return -1;
  return std::min(index, static_cast<int>(bars.size()) - 1);
}

bool EditorSave(const std::string& path, int period, const std::vector<KLineRecord>& bars, int64_t now) {
  std::vector<KLineRecord> written = bars;
  // Minute series keep only the newest kMinuteCapacity bars before the writer values are derived
  // from them.
  if (IsMinute(period) && written.size() > kMinuteCapacity)
    written.erase(written.begin(), written.end() - kMinuteCapacity);
  return Rewrite(path, period, written, WriterValuesFor(written, period, now));
}

// One row per instrument, in the market's order, with code, name and initials.
std::vector<CodeListRow> CodeList(const MarketInfo& market) {
  std::vector<CodeListRow> rows;
  for (const InstrumentInfo* inst : market.instruments)
    rows.push_back({std::string(inst->Code()), std::string(inst->Name()), NameInitials(inst->Name())});
  return rows;
}

}  // namespace hx
