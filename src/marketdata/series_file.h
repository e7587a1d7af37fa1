#pragma once
// The history files: a 40-byte header, then fixed 32-byte bar slots. Minute
// files are rings of 12000 slots; day files grow without bound.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "marketdata/kline.h"

namespace hx {

class InstrumentStore;
struct InstrumentInfo;

constexpr uint32_t kMagicMin1 = 2125;
constexpr uint32_t kMagicMin5 = 10317;
constexpr uint32_t kMagicDay = 0x00594144;  // "DAY\0"
constexpr uint32_t kSeriesVersion = 256;
constexpr uint32_t kMinuteCapacity = 12000;
constexpr uint32_t kDayCapacity = 0x7FFFFFFF;
constexpr size_t kSeriesHeaderSize = 40;

struct SeriesHeader {
  uint32_t magic = 0, version = 0, capacity = 0, count = 0, recordSize = 0, start = 0, next = 0, lastTime = 0,
           extraHeader = 0, writerValue = 0;

  static SeriesHeader ForPeriod(int period);  // what CreateSeries writes
  static SeriesHeader Decode(const char* p);
  void Encode(char* p) const;
};

// "<DATA>/<dirCode>/<code>.M01|M05|DAY"; empty when the instrument has no
// market, the period is not stored, or the code is not a usable file name.
std::string SeriesPath(const InstrumentStore& store, const InstrumentInfo& inst, int period);

// One history file, opened per operation. Every read is bounded by the file:
// a header that contradicts the file (count above capacity, slots outside the
// ring, capacity 0, a record size other than 32, a file shorter than its
// count) is reported by Problem() and only the sound records are read.
class SeriesFile {
 public:
  SeriesFile(std::string path, int period) : path_(std::move(path)), header_(SeriesHeader::ForPeriod(period)) {}
  ~SeriesFile() { Close(); }
  SeriesFile(const SeriesFile&) = delete;
  SeriesFile& operator=(const SeriesFile&) = delete;

  // Truncates (or creates) the file and writes the fresh header.
  bool Create();
  // Opens an existing file with exclusive access (a second open fails). An
  // empty file gets the current header; a file under 40 bytes fails.
  // `readOnly` opens for reading only and never writes.
  bool Open(bool readOnly = false);
  void Close();

  // Records in logical order, oldest first; returns the number read.
  int ReadAllBars(std::vector<KLineRecord>& out);
  int ReadLastBars(std::vector<KLineRecord>& out, int n);
  // The same into a caller's array of at least min(n, SoundCount()) bars.
  int ReadLastBars(KLineRecord* dst, int n);
  // Writes bars at the ring's next slot; the header is written by the caller
  // (SetLastTime / WriteHeader). Refused on a damaged file.
  bool AppendBars(const KLineRecord* bars, int n);
  bool SetLastTime(uint32_t time, uint32_t writerValue);
  bool WriteHeader();

  enum class OpenError { kNone, kMissing, kLocked, kTooShort, kOther };
  OpenError openError() const { return openError_; }
  const SeriesHeader& header() const { return header_; }
  // Records the file really holds in logical order (the count when sound).
  int SoundCount() const;
  // Empty when the header agrees with the file.
  const std::string& Problem() const { return problem_; }
  const std::string& path() const { return path_; }

 private:
  struct Piece {
    uint64_t first = 0, len = 0;
  };
  using Pieces = std::array<Piece, 2>;
  void CheckHeader();
  // The at most two contiguous slot runs of n logical records from slot s,
  // cut to what the file holds.
  Pieces SoundPieces(uint64_t s, uint64_t n) const;
  // Appends the sound records of `n` logical positions starting at slot `s`.
  int ReadSlots(std::vector<KLineRecord>& out, uint64_t s, uint64_t n);
  int ReadSlots(KLineRecord* dst, uint64_t s, uint64_t n);
  uint64_t LastBarsStart(uint64_t n) const;

  std::string path_;
  SeriesHeader header_;
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  uint64_t slotsInFile_ = 0;
  std::string problem_;
  OpenError openError_ = OpenError::kNone;
};

int BarCount(const std::string& path, int period);
// The newest `wanted` bars (all when 0) with room for `wanted` bars (count + 1
// when 0). Never none: a missing or unreadable file gives an empty series.
KLineSeries LoadSeries(const std::string& path, int period, int wanted, std::string* problem = nullptr);
// Replaces the file with the series in one rename: the old history stays
// whole until the new one is on disk. A minute series keeps its newest 12000.
bool SaveSeries(const std::string& path, const KLineSeries& series);
// The same with the header's lastTime and writerValue chosen by the writer.
bool SaveSeries(const std::string& path, const KLineSeries& series, uint32_t lastTime, uint32_t writerValue);
// The complete file image SaveSeries writes.
std::string SeriesFileImage(const KLineSeries& series);

}  // namespace hx
