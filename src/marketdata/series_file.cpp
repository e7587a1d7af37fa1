/*
 * Reads and writes bar-history files made of a 40-byte header and fixed 32-byte records. Minute
 * periods keep their records as a ring, and days fill slots from zero. A SeriesFile starts from
 * the header its period implies, and Open or Create then replaces it with what is on disk.
 * CheckHeader compares that header with the file size and sets problem_, which SoundPieces and
 * AppendBars consult so reads stay inside the slots the file really has and writes are refused on
 * a damaged file. Reads turn a logical range (start slot, count) into at most two contiguous runs,
 * one on each side of the ring's wrap. SaveSeries builds a complete image with SeriesFileImage and
 * replaces the file in one atomic write.
 */
#include "marketdata/series_file.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <type_traits>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/byte_order.h"
#include "base/file_util.h"
#include "marketdata/instrument_store.h"

namespace hx {

// Fields sit at fixed 4-byte offsets 0 through 28, filling the 32-byte record. EncodeKLine uses
// the same order, so the two must change together.
KLineRecord DecodeKLine(const char* p) {
  KLineRecord r;
  r.time = LoadI32(p);
  r.open = LoadF32(p + 4);
  r.high = LoadF32(p + 8);
  r.low = LoadF32(p + 12);
  r.close = LoadF32(p + 16);
  r.volume = LoadF32(p + 20);
  r.seventh = LoadF32(p + 24);
  r.eighth = LoadU32(p + 28);
  return r;
}

void EncodeKLine(char* p, const KLineRecord& r) {
  StoreI32(p, r.time);
  StoreF32(p + 4, r.open);
  StoreF32(p + 8, r.high);
  StoreF32(p + 12, r.low);
  StoreF32(p + 16, r.close);
  StoreF32(p + 20, r.volume);
  StoreF32(p + 24, r.seventh);
  StoreU32(p + 28, r.eighth);
}

// The magic is how Create later recovers the period. The 1-minute and 5-minute periods get their
// own magics, and any other period gets the day magic. Only kPeriodDay gets kDayCapacity; every
// other period gets the 12000-slot ring. Count, start and next stay 0, which is an empty series.
SeriesHeader SeriesHeader::ForPeriod(int period) {
  SeriesHeader h;
  h.magic = period == kPeriodMin1 ? kMagicMin1 : period == kPeriodMin5 ? kMagicMin5 : kMagicDay;
  h.version = kSeriesVersion;
  h.capacity = period == kPeriodDay ? kDayCapacity : kMinuteCapacity;
  h.recordSize = kKLineRecordSize;
  return h;
}

// Ten 32-bit fields at 4-byte steps fill the 40-byte header. The pointer array fixes their on-disk
// order, and Encode repeats it.
SeriesHeader SeriesHeader::Decode(const char* p) {
  SeriesHeader h;
  uint32_t* f[] = {&h.magic, &h.version, &h.capacity, &h.count, &h.recordSize,
                   &h.start, &h.next,    &h.lastTime, &h.extraHeader, &h.writerValue};
  for (int i = 0; i < 10; ++i) *f[i] = LoadU32(p + 4 * i);
  return h;
}

void SeriesHeader::Encode(char* p) const {
  const uint32_t f[] = {magic, version, capacity, count, recordSize, start, next, lastTime, extraHeader, writerValue};
  for (int i = 0; i < 10; ++i) StoreU32(p + 4 * i, f[i]);
}

// Example: code "ABC" in a market whose dirCode is "XY", with kPeriodDay, gives dataDir +
// "XY/ABC.DAY". An unknown period, an instrument without a market, or any name piece rejected by
// IsSafeFileName yields an empty string, which BarCount, LoadSeries and SaveSeries treat as
// failure.
std::string SeriesPath(const InstrumentStore& store, const InstrumentInfo& inst, int period) {
  const char* ext = period == kPeriodMin1 ? "M01" : period == kPeriodMin5 ? "M05" : period == kPeriodDay ? "DAY" : nullptr;
  const MarketInfo* m = store.MarketOf(inst);
  if (!ext || !m || !IsSafeFileName(m->dirCode)) return {};
  std::string file = std::string(inst.Code()) + "." + ext;
  if (!IsSafeFileName(inst.Code()) || !IsSafeFileName(file)) return {};
  return store.paths().dataDir + m->dirCode + "/" + file;
}

// ---- SeriesFile ----

namespace {

// On a little-endian machine a bar in memory is byte for byte the record in
// the file, so decoding it in place would change nothing.
constexpr bool kRecordIsFileLayout =
    std::endian::native == std::endian::little && sizeof(KLineRecord) == kKLineRecordSize &&
    std::is_trivially_copyable_v<KLineRecord> && offsetof(KLineRecord, time) == 0 &&
    offsetof(KLineRecord, open) == 4 && offsetof(KLineRecord, high) == 8 && offsetof(KLineRecord, low) == 12 &&
    offsetof(KLineRecord, close) == 16 && offsetof(KLineRecord, volume) == 20 &&
    offsetof(KLineRecord, seventh) == 24 && offsetof(KLineRecord, eighth) == 28;

// Loops until all n bytes arrive and retries after EINTR. A read of 0 bytes means end of file and
// returns false instead of spinning, so a file shorter than the request fails.
bool PreadAll(int fd, char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

// The same loop for writes: it retries on EINTR and fails on an error or on a write of 0 bytes.
bool PwriteAll(int fd, const char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t r = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

}  // namespace

// The period comes from the magic the constructor put in header_, so a fresh header of the same
// period replaces whatever header was there.
bool SeriesFile::Create() {
  Close();
  int period = header_.magic == kMagicMin1 ? kPeriodMin1 : header_.magic == kMagicMin5 ? kPeriodMin5 : kPeriodDay;
  header_ = SeriesHeader::ForPeriod(period);
  // O_CREAT with mode 0644 makes the file if it is absent; nothing is truncated yet.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  // Truncate only once the file is ours: a holder's history stays whole. A
  // FIFO or device in its place is the user's, never written into.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
      ::ftruncate(fd_, 0) != 0 || !WriteHeader()) {
    Close();
    return false;
  }
  // After truncation the file is exactly the header, so CheckHeader finds 0 slots against a count
  // of 0.
  fileSize_ = kSeriesHeaderSize;
  CheckHeader();
  return true;
}

// readOnly takes a shared lock and a writable open takes an exclusive one, both non-blocking. A
// second writer, or a reader beside a writer, therefore fails with kLocked instead of waiting.
// SaveSeries relies on openError_ being kLocked or kTooShort.
bool SeriesFile::Open(bool readOnly) {
  Close();
  openError_ = OpenError::kNone;
  fd_ = OpenRegularFile(path_, readOnly ? O_RDONLY : O_RDWR);
  if (fd_ < 0) {
    openError_ = errno == ENOENT ? OpenError::kMissing : OpenError::kOther;
    return false;
  }
  struct stat st {};
  if (::flock(fd_, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    openError_ = OpenError::kLocked;
    Close();
    return false;
  }
  if (::fstat(fd_, &st) != 0) {
    openError_ = OpenError::kOther;
    Close();
    return false;
  }
  fileSize_ = static_cast<uint64_t>(st.st_size);
  // Only a writable open fills an empty file with the constructor's header. Opened read-only, an
  // empty file falls to the else branch and fails as kTooShort.
  if (fileSize_ == 0 && !readOnly) {
    if (!WriteHeader()) {
      Close();
      return false;
    }
    fileSize_ = kSeriesHeaderSize;
  } else {
    char buf[kSeriesHeaderSize];
    if (fileSize_ < kSeriesHeaderSize || !PreadAll(fd_, buf, sizeof buf, 0)) {
      openError_ = fileSize_ < kSeriesHeaderSize ? OpenError::kTooShort : OpenError::kOther;
      Close();
      return false;
    }
    header_ = SeriesHeader::Decode(buf);
  }
  CheckHeader();
  return true;
}

void SeriesFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// dataStart is where slot 0 begins, after the header and extraHeader bytes. Example: a 3240-byte
// file with extraHeader 0 has (3240 - 40) / 32 = 100 slots. The checks run in order and only the
// first failure is reported. A partial ring must fit from start without wrapping, and a full ring
// needs all of its capacity slots in the file.
void SeriesFile::CheckHeader() {
  problem_.clear();
  const SeriesHeader& h = header_;
  const uint64_t dataStart = kSeriesHeaderSize + static_cast<uint64_t>(h.extraHeader);
  slotsInFile_ = fileSize_ > dataStart ? (fileSize_ - dataStart) / kKLineRecordSize : 0;
  if (dataStart > fileSize_)
    problem_ = "extra header of " + std::to_string(h.extraHeader) + " bytes runs past the end of the file";
  else if (h.recordSize != kKLineRecordSize)
    problem_ = "record size " + std::to_string(h.recordSize) + " instead of 32";
  else if (h.capacity == 0)
    problem_ = "capacity 0";
  else if (h.count > h.capacity)
    problem_ = "count " + std::to_string(h.count) + " above capacity " + std::to_string(h.capacity);
  else if (h.start >= h.capacity || h.next >= h.capacity)
    problem_ = "start " + std::to_string(h.start) + " or next " + std::to_string(h.next) + " outside the " +
               std::to_string(h.capacity) + " slots";
  else if (h.count < h.capacity && static_cast<uint64_t>(h.start) + h.count > h.capacity)
    problem_ = "start " + std::to_string(h.start) + " and count " + std::to_string(h.count) + " run past the ring";
  else if ((h.count < h.capacity ? static_cast<uint64_t>(h.start) + h.count : h.capacity) > slotsInFile_)
    problem_ = "the file holds " + std::to_string(slotsInFile_) + " records, fewer than its count " +
               std::to_string(h.count);
}

// Clamps n to the stored count and wraps s into the ring; only a full ring splits into two runs.
// Example: capacity 12000, full, s 11995, n 10 gives {11995, 5} and {0, 5}. Each run is then cut
// to the slots the file holds, so a short file yields fewer records. With no open file, a wrong
// record size or capacity 0, both runs are empty.
SeriesFile::Pieces SeriesFile::SoundPieces(uint64_t s, uint64_t n) const {
  Pieces pieces{};
  const SeriesHeader& h = header_;
  if (fd_ < 0 || h.recordSize != kKLineRecordSize || h.capacity == 0) return pieces;
  const uint64_t capacity = h.capacity;
  const uint64_t count = std::min<uint64_t>(h.count, capacity);
  n = std::min(n, count);
  s %= capacity;
  pieces[0] = {s, n};
  if (count >= capacity && s + n > capacity) {
    pieces[0].len = capacity - s;
    pieces[1] = {0, n - (capacity - s)};
  }
  // Slots beyond the ring or the end of the file do not exist.
  const uint64_t limit = std::min(capacity, slotsInFile_);
  for (Piece& p : pieces) p.len = p.first >= limit ? 0 : std::min(p.len, limit - p.first);
  return pieces;
}

int SeriesFile::SoundCount() const {
  Pieces p = SoundPieces(header_.start, header_.count);
  return static_cast<int>(p[0].len + p[1].len);
}

// Returns the number of records read. It stops at the first failed read and keeps what came
// before.
int SeriesFile::ReadSlots(KLineRecord* dst, uint64_t s, uint64_t n) {
  const uint64_t dataStart = kSeriesHeaderSize + static_cast<uint64_t>(header_.extraHeader);
  int read = 0;
  for (const Piece& piece : SoundPieces(s, n)) {
    if (piece.len == 0) continue;
    // Read straight into the destination and decode each record in place:
    // no second buffer for a history that is read on every chart open.
    char* bytes = reinterpret_cast<char*>(dst + read);
    if (!PreadAll(fd_, bytes, piece.len * kKLineRecordSize, dataStart + piece.first * kKLineRecordSize)) break;
    // When the layout matches, the bytes read already are the records. Otherwise each record is
    // decoded from its own position, and DecodeKLine builds the whole record before the assignment
    // overwrites those bytes.
    if constexpr (!kRecordIsFileLayout)
      for (uint64_t i = 0; i < piece.len; ++i) dst[read + static_cast<int>(i)] = DecodeKLine(bytes + i * kKLineRecordSize);
    read += static_cast<int>(piece.len);
  }
  return read;
}

// Sizes the vector to the most SoundPieces allows, then shrinks it to what the reads delivered.
int SeriesFile::ReadSlots(std::vector<KLineRecord>& out, uint64_t s, uint64_t n) {
  Pieces p = SoundPieces(s, n);
  out.resize(p[0].len + p[1].len);
  out.resize(static_cast<size_t>(ReadSlots(out.data(), s, n)));
  return static_cast<int>(out.size());
}

int SeriesFile::ReadAllBars(std::vector<KLineRecord>& out) {
  out.clear();
  return ReadSlots(out, header_.start, header_.count);
}

// Returns the slot from which n logical records end at the newest one. Example of a full ring:
// next 5, capacity 12000, n 10 gives (5 + 12000 - 10) % 12000 = 11995. When n covers everything,
// reading begins at start.
uint64_t SeriesFile::LastBarsStart(uint64_t n) const {
  const SeriesHeader& h = header_;
  const uint64_t count = std::min(h.count, h.capacity);
  const uint64_t sound = static_cast<uint64_t>(SoundCount());
  if (n >= count || n >= sound) return h.start;
  // A day file never wraps; a partial ring neither. Count only what is there.
  if (h.capacity == kDayCapacity || count < h.capacity) return h.start + sound - n;
  return (static_cast<uint64_t>(h.next) + h.capacity - n) % h.capacity;
}

int SeriesFile::ReadLastBars(std::vector<KLineRecord>& out, int n) {
  out.clear();
  if (n <= 0 || header_.capacity == 0) return 0;
  return ReadSlots(out, LastBarsStart(static_cast<uint64_t>(n)), static_cast<uint64_t>(n));
}

int SeriesFile::ReadLastBars(KLineRecord* dst, int n) {
  if (n <= 0 || header_.capacity == 0) return 0;
  return ReadSlots(dst, LastBarsStart(static_cast<uint64_t>(n)), static_cast<uint64_t>(n));
}

// A negative n is refused. A damaged header is refused too, which also keeps capacity above 0 for
// the modulo below.
bool SeriesFile::AppendBars(const KLineRecord* bars, int n) {
  if (fd_ < 0 || !problem_.empty() || n < 0) return false;
  SeriesHeader& h = header_;
  const uint64_t capacity = h.capacity;
  // Only the last `capacity` bars can survive in the ring.
  uint64_t skip = static_cast<uint64_t>(n) > capacity ? static_cast<uint64_t>(n) - capacity : 0;
  uint64_t next = (h.next + skip) % capacity;
  uint64_t todo = static_cast<uint64_t>(n) - skip;
  const uint64_t dataStart = kSeriesHeaderSize + static_cast<uint64_t>(h.extraHeader);
  std::vector<char> buf;
  uint64_t done = 0;
  while (done < todo) {
    // Each pass writes up to the ring's end, then next wraps to 0 for the rest.
    uint64_t len = std::min(todo - done, capacity - next);
    buf.resize(len * kKLineRecordSize);
    for (uint64_t i = 0; i < len; ++i) EncodeKLine(buf.data() + i * kKLineRecordSize, bars[skip + done + i]);
    if (!PwriteAll(fd_, buf.data(), buf.size(), dataStart + next * kKLineRecordSize)) return false;
    done += len;
    next = (next + len) % capacity;
  }
  h.next = static_cast<uint32_t>(next);
  // count grows by n but never past capacity. Once the ring is full, the oldest record is the one
  // at next, so start follows it.
  h.count = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(h.count) + static_cast<uint64_t>(n), capacity));
  if (h.count == capacity) h.start = h.next;
  // Tracks the file's growth without fstat so CheckHeader sees the new slots. The header on disk
  // stays old until the caller writes it.
  fileSize_ = std::max<uint64_t>(fileSize_, dataStart + std::max<uint64_t>(h.count, next) * kKLineRecordSize);
  CheckHeader();
  return true;
}

bool SeriesFile::SetLastTime(uint32_t time, uint32_t writerValue) {
  header_.lastTime = time;
  header_.writerValue = writerValue;
  return WriteHeader();
}

bool SeriesFile::WriteHeader() {
  if (fd_ < 0) return false;
  char buf[kSeriesHeaderSize];
  header_.Encode(buf);
  return PwriteAll(fd_, buf, sizeof buf, 0);
}

// ---- Whole-file operations ----

int BarCount(const std::string& path, int period) {
  SeriesFile f(path, period);
  if (path.empty() || !f.Open(true)) return 0;
  return f.SoundCount();
}

// An empty path or a file that fails to open returns an empty series. Problem is copied out only
// after a successful open. With wanted 0 the buffer holds the count plus one spare bar, unless the
// count is INT32_MAX, where adding one would overflow. series.count is the number actually read,
// which may be below the buffer size.
KLineSeries LoadSeries(const std::string& path, int period, int wanted, std::string* problem) {
  KLineSeries series(period, 0);
  SeriesFile f(path, period);
  if (path.empty() || !f.Open(true)) return series;
  if (problem) *problem = f.Problem();
  const int c = f.SoundCount();  // never more than the file holds
  if (c <= 0) return series;
  const int room = wanted > 0 ? wanted : (c < INT32_MAX ? c + 1 : c);
  series.bars.resize(static_cast<size_t>(room));
  series.count = f.ReadLastBars(series.bars.data(), room);
  return series;
}

// Example: a minute series of 12005 bars keeps bars 5 to 12004. Bar 12000 lands in slot 0, next is
// 5, the ring is full so start is 5, and the image is 40 + 12000 * 32 bytes. A series of 3 bars
// fills slots 0 to 2, with next 3 and start 0.
std::string SeriesFileImage(const KLineSeries& series) {
  SeriesHeader h = SeriesHeader::ForPeriod(series.period);
  const uint64_t n = static_cast<uint64_t>(std::max(series.count, 0));
  const uint64_t keep = std::min<uint64_t>(n, h.capacity);
  // Bar j of the series lands in slot j mod capacity, as appends one by one would put it.
  const uint64_t slots = n <= h.capacity ? n : h.capacity;
  std::string image(kSeriesHeaderSize + slots * kKLineRecordSize, '\0');
  for (uint64_t j = n - keep; j < n; ++j)
    EncodeKLine(image.data() + kSeriesHeaderSize + (j % h.capacity) * kKLineRecordSize, series.bars[j]);
  h.count = static_cast<uint32_t>(keep);
  h.next = static_cast<uint32_t>(n % h.capacity);
  h.start = h.count == h.capacity ? h.next : 0;
  h.lastTime = n > 0 ? static_cast<uint32_t>(series.bars[n - 1].time) : 0;
  h.writerValue = 0;
  h.Encode(image.data());
  return image;
}

bool SaveSeries(const std::string& path, const KLineSeries& series) {
  const uint32_t last = series.count > 0 ? static_cast<uint32_t>(series.bars[static_cast<size_t>(series.count - 1)].time) : 0;
  return SaveSeries(path, series, last, 0);
}

// The old file is first opened read-only. A locked file stops the save. A file with a header
// problem, or an existing one under 40 bytes, is set aside before the new image is written. A
// missing file counts as undamaged.
bool SaveSeries(const std::string& path, const KLineSeries& series, uint32_t lastTime, uint32_t writerValue) {
  if (path.empty()) return false;
  bool damaged = false;
  {
    SeriesFile old(path, series.period);
    if (old.Open(true))
      damaged = !old.Problem().empty();
    else if (old.openError() == SeriesFile::OpenError::kLocked)
      return false;  // in use by another writer: its history is not ours to replace
    else
      damaged = old.openError() == SeriesFile::OpenError::kTooShort && FileExists(path);
  }
  // Hold the old file while the new one takes its place.
  int fd = OpenRegularFile(path, O_RDONLY);
  // The exclusive lock makes other SeriesFile opens of the old file fail with kLocked until the
  // replacement is done. A missing file leaves fd negative and the save goes on.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  std::string image = SeriesFileImage(series);
  SeriesHeader h = SeriesHeader::Decode(image.data());
  h.lastTime = lastTime;
  h.writerValue = writerValue;
  h.Encode(image.data());
  // If setting the damaged file aside fails, nothing is written and the save fails.
  bool ok = (!damaged || SetAsideDamaged(path)) && WriteFileAtomic(path, image);
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace hx
