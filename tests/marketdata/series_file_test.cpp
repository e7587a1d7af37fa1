// History files: images hand-built from the 40-byte header and the 32-byte
// slots, read back in ring order, appended to, saved, damaged and locked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/file_util.h"
#include "marketdata/instrument_store.h"
#include "marketdata/kline.h"
#include "marketdata/series_file.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;

// The three stored periods with the numbers their files carry.
struct Kind {
  // Period number handed to SeriesFile, LoadSeries, BarCount and SeriesPath; the tests use only 3,
  // 5 and 10 as valid values.
  int period;
  // First u32 of the header. Header writes it at offset 0, and the create test compares those
  // bytes.
  uint32_t magic;
  // Slot count of the ring, written at header offset 8. RingSlots and SoundFile wrap on it, so
  // 12000 makes the minute rings wrap, while the day value is never reached by any case here.
  uint32_t capacity;
  // File extension the period maps to. The path test expects it after the instrument code, and the
  // per-kind loops use it as the trace label.
  const char* ext;
};
// The 1-minute and 5-minute kinds share a capacity of 12000, so the wrap arithmetic in the cases
// (for example 12005 appends leaving next 5) holds for both.
constexpr Kind kMin1{3, 2125, 12000, "M01"};
constexpr Kind kMin5{5, 10317, 12000, "M05"};
constexpr Kind kDay{10, 0x00594144, 0x7FFFFFFF, "DAY"};

constexpr int32_t kT0 = 1704067200;  // 2024-01-01 08:00 in the markets' zone

// Bar k (k >= 1): every field tied to k, so a misplaced or misdecoded record
// shows. The eighth field is a signalling-NaN pattern, as an index bar's two
// counts can be, so any trip through a float would show too.
KLineRecord Bar(int k) {
  KLineRecord r;
  // Bars are one minute apart from kT0, so NumberOf can recover k from the time alone: Bar(3) has
  // time kT0 + 180.
  r.time = kT0 + 60 * k;
  r.open = 1000.25f + static_cast<float>(k);
  r.high = 2000.5f + static_cast<float>(k);
  r.low = 500.75f + static_cast<float>(k);
  r.close = 3000.0f + static_cast<float>(k);
  r.volume = 7.0f * static_cast<float>(k) + 1.0f;
  r.seventh = 40000.0f + static_cast<float>(k);
  // Stored as raw bits rather than as a float, so SameBits compares it exactly. The low bits carry
  // k, giving each bar a distinct pattern.
  r.eighth = 0x7F800000u | static_cast<uint32_t>(k);
  return r;
}

// Bars first..last inclusive, oldest first. An empty vector when first > last.
std::vector<KLineRecord> Bars(int first, int last) {
  std::vector<KLineRecord> v;
  for (int k = first; k <= last; ++k) v.push_back(Bar(k));
  return v;
}

// One 32-byte slot; k <= 0 is a slot never written.
void PutSlot(Bytes& b, int k) {
  // An all-zero slot has time 0, which NumberOf rejects. Unwritten slots therefore read back as -1
  // and never as a bar.
  if (k <= 0) {
    b.raw(std::string(32, '\0'));
    return;
  }
  const KLineRecord r = Bar(k);
  // Slot layout as these tests write it: time, then six float fields, then the raw eighth word,
  // each 4 bytes, 32 in all.
  b.i32(r.time).f32(r.open).f32(r.high).f32(r.low).f32(r.close).f32(r.volume).f32(r.seventh).u32(r.eighth);
}

// Ten u32 fields, 40 bytes: magic, the constant 256, capacity, count, record size 32, start, next,
// last time, the extra-header length at offset 32 (left 0 here) and the writer value at offset 36.
// The damage cases patch these same offsets.
std::string Header(const Kind& kind, uint32_t count, uint32_t start, uint32_t next, uint32_t lastTime = 0,
                   uint32_t writerValue = 0) {
  Bytes b;
  b.u32(kind.magic).u32(256).u32(kind.capacity).u32(count).u32(32);
  b.u32(start).u32(next).u32(lastTime).u32(0).u32(writerValue);
  return b.str();
}

// A file image is the header followed by one 32-byte slot per entry of slots. Slot i therefore
// begins at byte 40 + 32*i, the offsets the cut test aims at.
std::string Image(const std::string& header, const std::vector<int>& slots) {
  Bytes b;
  b.raw(header);
  for (int k : slots) PutSlot(b, k);
  return b.str();
}

// The slots after bars 1..n were appended one by one: bar k in slot (k-1) mod capacity.
std::vector<int> RingSlots(uint32_t capacity, int n) {
  // The ring never grows past capacity, and a day file (capacity 0x7FFFFFFF) gets just n entries
  // instead of a huge vector.
  std::vector<int> slots(std::min<uint64_t>(static_cast<uint64_t>(n), capacity), 0);
  // Later bars overwrite earlier ones in the same slot. With capacity 12000 and n = 12005, slots
  // 0..4 end up holding 12001..12005 and slots 5..11999 hold 6..12000.
  for (int k = 1; k <= n; ++k) slots[static_cast<size_t>(static_cast<uint64_t>(k - 1) % capacity)] = k;
  return slots;
}

// The time a header's last-time field carries after bar k is the newest bar.
uint32_t TimeOf(int k) { return static_cast<uint32_t>(Bar(k).time); }

// A sound file of bars 1..appended as appends one by one leave it.
std::string SoundFile(const Kind& kind, int appended) {
  // Mirrors what sequential appends leave. For n = 12005 and capacity 12000: full, next = 5, start
  // = 5, count = 12000. For n = 5: start 0, next 5, count 5. For n = 12000: full, next 0, start 0.
  const uint32_t n = static_cast<uint32_t>(appended);
  const bool full = n >= kind.capacity;
  const uint32_t next = n % kind.capacity;
  // A full ring starts at next, the oldest slot. A partial one starts at slot 0. An empty file
  // gets last time 0.
  return Image(Header(kind, std::min(n, kind.capacity), full ? next : 0, next, appended > 0 ? TimeOf(appended) : 0),
               RingSlots(kind.capacity, appended));
}

// Compares floats by their bit patterns, so NaNs and signed zeros that == would treat loosely must
// match exactly. A value changed by any float conversion makes this fail.
bool SameBits(const KLineRecord& a, const KLineRecord& b) {
  auto u = [](float f) { return std::bit_cast<uint32_t>(f); };
  // The time and the eighth word are integers and compare directly. Every other field compares by
  // bits.
  return a.time == b.time && u(a.open) == u(b.open) && u(a.high) == u(b.high) && u(a.low) == u(b.low) &&
         u(a.close) == u(b.close) && u(a.volume) == u(b.volume) && u(a.seventh) == u(b.seventh) &&
         a.eighth == b.eighth;
}

// The k of Bar(k), or -1 when the record is no bar this file could hold.
int NumberOf(const KLineRecord& r) {
  // Inverts Bar: a time must be a positive whole number of minutes after kT0, then the whole
  // record must match Bar(k) bit for bit. A zeroed slot (d < 0) or a shifted read fails here.
  const int64_t d = static_cast<int64_t>(r.time) - kT0;
  if (d <= 0 || d % 60 != 0) return -1;
  const int k = static_cast<int>(d / 60);
  return SameBits(r, Bar(k)) ? k : -1;
}

// A sequence of bar numbers written as runs, "6..12005" or "12000..12002" or
// "4..5,1..3": exact, and short to read when it fails.
std::string Runs(const std::vector<int>& v) {
  // Collapses consecutive ascending numbers into "a..b", so the 12000-bar expectations are short
  // strings.
  std::string out;
  for (size_t i = 0; i < v.size();) {
    // j walks forward while each next value is one more than the last. The v[i] >= 0 test keeps -1
    // entries out of runs, so each unrecognised record prints alone as "-1".
    size_t j = i;
    while (j + 1 < v.size() && v[i] >= 0 && v[j + 1] == v[j] + 1) ++j;
    if (!out.empty()) out += ",";
    out += std::to_string(v[i]);
    if (j > i) out += ".." + std::to_string(v[j]);
    // Resume after the run just printed. A lone value advances by one.
    i = j + 1;
  }
  return out;
}

// Maps each record to its bar number first, so a garbled record shows up as -1 inside the string
// instead of vanishing.
std::string Runs(const std::vector<KLineRecord>& bars) {
  std::vector<int> v;
  for (const KLineRecord& r : bars) v.push_back(NumberOf(r));
  return Runs(v);
}

std::string Runs(const KLineSeries& s) {
  // Only the first count entries are bars. Room past count holds default records and is left out.
  // A negative count is clamped to zero.
  return Runs(std::vector<KLineRecord>(s.bars.begin(), s.bars.begin() + std::max(s.count, 0)));
}

// Also checks that ReadAllBars' return value agrees with how many records it put in out.
std::string AllBars(SeriesFile& f) {
  std::vector<KLineRecord> out;
  const int n = f.ReadAllBars(out);
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return Runs(out);
}

// Same check for ReadLastBars. Callers pass counts beyond the file and counts of zero or below to
// probe its clamping.
std::string LastBars(SeriesFile& f, int n) {
  std::vector<KLineRecord> out;
  const int got = f.ReadLastBars(out, n);
  EXPECT_EQ(got, static_cast<int>(out.size()));
  return Runs(out);
}

// Pins a file's bytes and gives it an old modification time, so that any
// write afterwards shows.
class Frozen {
 public:
  // Sets both access and modification time to kOld before taking the snapshot. A later write moves
  // the modification time even if it puts back identical bytes, and Unchanged catches that.
  explicit Frozen(std::string path) : path_(std::move(path)) {
    const timespec times[2] = {{kOld, 0}, {kOld, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    // Read after the time change, so the snapshot matches the bytes as they stood when the
    // timestamps were set.
    bytes_ = test::ReadFile(path_);
  }
  ::testing::AssertionResult Unchanged() const {
    // Three separate failures: file removed, file written (modification time no longer exactly
    // kOld with zero nanoseconds), or contents differ. The message names which one happened.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return ::testing::AssertionFailure() << path_ << " is gone";
    if (st.st_mtim.tv_sec != kOld || st.st_mtim.tv_nsec != 0)
      return ::testing::AssertionFailure() << path_ << " was written (mtime moved)";
    if (test::ReadFile(path_) != bytes_) return ::testing::AssertionFailure() << path_ << " bytes changed";
    return ::testing::AssertionSuccess();
  }
  // The snapshot, compared later against the ".damaged" copy a save leaves behind.
  const std::string& bytes() const { return bytes_; }

 private:
  // A fixed old timestamp that a fresh write would move the modification time away from.
  static constexpr time_t kOld = 1000000000;
  std::string path_;
  std::string bytes_;
};

// Names of every entry in dir, used to show a save leaves no temporary or backup file next to the
// target.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A series with room for n + spare bars and count n, holding bars 1..n. The spare room keeps
// default records and must not show up in a saved file.
KLineSeries SeriesOf(int period, int n, int spare = 0) {
  KLineSeries s(period, n + spare);
  for (int k = 1; k <= n; ++k) s.bars[static_cast<size_t>(k - 1)] = Bar(k);
  s.count = n;
  return s;
}

// ---- Creating and opening ----

TEST(SeriesFileTest, CreateWritesTheFreshHeaderOfEachPeriod) {
  // Each kind is tried in a fresh directory, so a file from one kind cannot affect the next.
  for (const Kind& kind : {kMin1, kMin5, kDay}) {
    SCOPED_TRACE(kind.ext);
    test::TempDir dir;
    const std::string path = dir / (std::string("cu.") + kind.ext);
    test::WriteFile(path, std::string(500, 'x'));  // an existing file is truncated
    SeriesFile f(path, kind.period);
    ASSERT_TRUE(f.Create());
    // Count, start, next, last time and writer value are all zero in a fresh header. The 500 junk
    // bytes are gone, so the file is exactly 40 bytes.
    EXPECT_EQ(test::ReadFile(path), Header(kind, 0, 0, 0));
    EXPECT_TRUE(f.Problem().empty()) << f.Problem();
  }
  // The day magic is the bytes "DAY" and a zero byte.
  test::TempDir dir;
  SeriesFile day(dir / "x.DAY", kDay.period);
  ASSERT_TRUE(day.Create());
  EXPECT_EQ(test::ReadFile(dir / "x.DAY").substr(0, 4), std::string("DAY\0", 4));
}

TEST(SeriesFileTest, OpeningAnEmptyFileWritesTheHeaderOfItsPeriod) {
  // A zero-length file is not a short header: Open() gives it a fresh header, unlike the
  // 1..39-byte cases below.
  for (const Kind& kind : {kMin1, kMin5, kDay}) {
    SCOPED_TRACE(kind.ext);
    test::TempDir dir;
    const std::string path = dir / "empty";
    test::WriteFile(path, "");
    // Called before Open on purpose. The next line shows the empty file is still zero bytes after
    // it.
    EXPECT_EQ(BarCount(path, kind.period), 0);
    EXPECT_EQ(test::ReadFile(path), "") << "counting bars must not write";
    SeriesFile f(path, kind.period);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(test::ReadFile(path), Header(kind, 0, 0, 0));
    std::vector<KLineRecord> out;
    EXPECT_EQ(f.ReadAllBars(out), 0);
  }
}

TEST(SeriesFileTest, MissingOrShortFilesDoNotOpen) {
  test::TempDir dir;
  SeriesFile missing(dir / "none.M01", kMin1.period);
  EXPECT_FALSE(missing.Open());
  EXPECT_FALSE(FileExists(dir / "none.M01")) << "opening must not create";
  // Lengths 1, 20 and 39 all stop inside the 40-byte header. Neither a plain nor a reading Open
  // accepts them, and Frozen shows neither one writes.
  for (size_t len : {1u, 20u, 39u}) {
    SCOPED_TRACE(len);
    const std::string path = dir / "short.M01";
    // A prefix of a valid header, so only its length is wrong.
    test::WriteFile(path, Header(kMin1, 0, 0, 0).substr(0, len));
    Frozen frozen(path);
    SeriesFile f(path, kMin1.period);
    EXPECT_FALSE(f.Open());
    EXPECT_FALSE(f.Open(true));
    EXPECT_TRUE(frozen.Unchanged());
  }
}

// ---- Reading in logical order ----

struct ReadCase {
  const char* name;
  Kind kind;
  int appended;  // bars 1..appended went through the ring one by one
  uint32_t count, start, next;
  const char* all;    // ReadAllBars
  const char* last3;  // ReadLastBars(3)
};

TEST(SeriesFileTest, ReadsPartialFullAndWrappedFilesOldestFirst) {
  // Each case gives the header values SoundFile would compute, written out by hand. The expected
  // runs follow the RingSlots layout: for 12005 appends, slot 5 (bar 6) is oldest, so the order
  // runs 6..12005.
  const ReadCase cases[] = {
      {"empty minute file", kMin1, 0, 0, 0, 0, "", ""},
      {"partial minute file", kMin1, 5, 5, 0, 5, "1..5", "3..5"},
      {"two bars", kMin1, 2, 2, 0, 2, "1..2", "1..2"},
      // Full, next 0: the last three are slots 11997..11999.
      {"exactly full", kMin1, 12000, 12000, 0, 0, "1..12000", "11998..12000"},
      {"wrapped, next 1", kMin1, 12001, 12000, 1, 1, "2..12001", "11999..12001"},
      // next 2: slots 11999, 0, 1.
      {"wrapped, next 2", kMin1, 12002, 12000, 2, 2, "3..12002", "12000..12002"},
      // next 3: slots 0, 1, 2.
      {"wrapped, next 3", kMin1, 12003, 12000, 3, 3, "4..12003", "12001..12003"},
      {"wrapped, next 5", kMin1, 12005, 12000, 5, 5, "6..12005", "12003..12005"},
      {"wrapped, next 11999", kMin1, 23999, 12000, 11999, 11999, "12000..23999", "23997..23999"},
      {"5-minute wrapped", kMin5, 19000, 12000, 7000, 7000, "7001..19000", "18998..19000"},
      {"5-minute partial", kMin5, 7, 7, 0, 7, "1..7", "5..7"},
      {"day file", kDay, 250, 250, 0, 250, "1..250", "248..250"},
      {"one day", kDay, 1, 1, 0, 1, "1", "1"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "f";
    const uint32_t lastTime = c.appended > 0 ? TimeOf(c.appended) : 0;
    // Writer value 9 is arbitrary and non-zero, so a reader that rewrote the header would alter it
    // and Frozen would see the change.
    test::WriteFile(path, Image(Header(c.kind, c.count, c.start, c.next, lastTime, 9),
                                RingSlots(c.kind.capacity, c.appended)));
    Frozen frozen(path);
    {
      SeriesFile f(path, c.kind.period);
      ASSERT_TRUE(f.Open());
      EXPECT_TRUE(f.Problem().empty()) << f.Problem();
      // For a sound file the sound count equals the header count.
      EXPECT_EQ(f.SoundCount(), static_cast<int>(c.count));
      EXPECT_EQ(AllBars(f), c.all);
      EXPECT_EQ(LastBars(f, 3), c.last3);
      // Asking for exactly count, or 10 more, yields the whole file in the same order. Asking for
      // 0 or -1 yields nothing.
      EXPECT_EQ(LastBars(f, static_cast<int>(c.count)), c.all);
      EXPECT_EQ(LastBars(f, static_cast<int>(c.count) + 10), c.all);
      EXPECT_EQ(LastBars(f, 0), "");
      EXPECT_EQ(LastBars(f, -1), "");
    }
    // Runs after the SeriesFile above has gone out of scope, so BarCount is not refused because
    // the file is still held.
    EXPECT_EQ(BarCount(path, c.kind.period), static_cast<int>(c.count));
    EXPECT_TRUE(frozen.Unchanged()) << "reading must not write";
  }
}

// ---- Appending ----

TEST(SeriesFileTest, TwelveThousandAndFiveAppendsKeepTheNewestRing) {
  // One bar per AppendBars call, 12005 calls in all, passing the ring's end after 12000.
  test::TempDir dir;
  const std::string path = dir / "cu.M01";
  {
    SeriesFile f(path, kMin1.period);
    ASSERT_TRUE(f.Create());
    for (int k = 1; k <= 12005; ++k) {
      const KLineRecord bar = Bar(k);
      ASSERT_TRUE(f.AppendBars(&bar, 1)) << k;
    }
    // After 12005 appends the in-memory header has count clamped at 12000, and next = start =
    // 12005 mod 12000 = 5.
    EXPECT_EQ(f.header().count, 12000u);
    EXPECT_EQ(f.header().next, 5u);
    EXPECT_EQ(f.header().start, 5u);
    // Appending leaves the header on disk to the writer.
    EXPECT_EQ(test::ReadFile(path).substr(0, 40), Header(kMin1, 0, 0, 0));
    ASSERT_TRUE(f.WriteHeader());
    // WriteHeader puts count, start and next on disk but leaves the last time zero. SetLastTime
    // below then fills it in along with writer value 0.
    EXPECT_EQ(test::ReadFile(path).substr(0, 40), Header(kMin1, 12000, 5, 5));
    ASSERT_TRUE(f.SetLastTime(TimeOf(12005), 0));
  }
  // The whole file, with every slot from the ring layout and the full header, so the appends
  // touched nothing outside their slots.
  EXPECT_EQ(test::ReadFile(path), Image(Header(kMin1, 12000, 5, 5, TimeOf(12005)), RingSlots(12000, 12005)));
  SeriesFile f(path, kMin1.period);
  ASSERT_TRUE(f.Open());
  EXPECT_EQ(AllBars(f), "6..12005");
}

struct AppendCase {
  const char* name;
  Kind kind;
  // Hand-built files come from SoundFile. For 0 the first piece uses Create instead of Open.
  int before;               // bars 1..before already in a hand-built file (0: created)
  std::vector<int> pieces;  // each piece in its own open, append, SetLastTime, close
  uint32_t count, start, next;
  const char* all;
};

TEST(SeriesFileTest, AppendsInOneOrMorePiecesWriteTheRingAndTheHeader) {
  // Example: kMin1 with 11998 bars, then 5 more, gives 12003 appends. Next is 12003 mod 12000 = 3,
  // equal to start, and the ring reads 4..12003. Splitting the pieces as 1 and 4 must end the
  // same.
  const AppendCase cases[] = {
      {"one piece into a new file", kMin1, 0, {5}, 5, 0, 5, "1..5"},
      {"two pieces into a new file", kMin1, 0, {3, 2}, 5, 0, 5, "1..5"},
      {"onto a partial file", kMin5, 4, {3}, 7, 0, 7, "1..7"},
      {"filling exactly", kMin1, 11995, {5}, 12000, 0, 0, "1..12000"},
      {"across the end in one piece", kMin1, 11998, {5}, 12000, 3, 3, "4..12003"},
      {"across the end in two pieces", kMin1, 11998, {1, 4}, 12000, 3, 3, "4..12003"},
      {"onto a wrapped file", kMin1, 12003, {4}, 12000, 7, 7, "8..12007"},
      {"more than a ring in one piece", kMin1, 0, {12005}, 12000, 5, 5, "6..12005"},
      {"beyond twice the ring", kMin5, 0, {12005, 12001}, 12000, 6, 6, "12007..24006"},
      {"day file in pieces", kDay, 0, {3, 2, 1}, 6, 0, 6, "1..6"},
      {"onto a day file", kDay, 250, {2}, 252, 0, 252, "1..252"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "f";
    if (c.before > 0) test::WriteFile(path, SoundFile(c.kind, c.before));
    // last tracks the newest bar written so far, so each piece continues the numbering: pieces {3,
    // 2} write bars 1..3 and then 4..5.
    int last = c.before;
    for (size_t p = 0; p < c.pieces.size(); ++p) {
      SeriesFile f(path, c.kind.period);
      // Only the first piece of a new file uses Create. Every later piece reopens the file, so the
      // header must reach disk between pieces.
      ASSERT_TRUE(c.before == 0 && p == 0 ? f.Create() : f.Open());
      const std::vector<KLineRecord> bars = Bars(last + 1, last + c.pieces[p]);
      ASSERT_TRUE(f.AppendBars(bars.data(), c.pieces[p]));
      last += c.pieces[p];
      // The day capacity is never reached, so next only grows with count and start stays 0.
      if (c.kind.period == kDay.period) {
        EXPECT_EQ(f.header().next, f.header().count) << "a day file never wraps";
        EXPECT_EQ(f.header().start, 0u);
      }
      // The writer value differs per piece (40, 41, ...) so the final image shows that the last
      // SetLastTime call's value is the one stored.
      ASSERT_TRUE(f.SetLastTime(TimeOf(last), 40 + static_cast<uint32_t>(p)));
    }
    // The value from the last piece, the one expected at header offset 36.
    const uint32_t writer = 40 + static_cast<uint32_t>(c.pieces.size() - 1);
    // The expected image also shows the piece-by-piece headers reached disk without an explicit
    // WriteHeader in this sequence.
    EXPECT_EQ(test::ReadFile(path),
              Image(Header(c.kind, c.count, c.start, c.next, TimeOf(last), writer), RingSlots(c.kind.capacity, last)));
    SeriesFile f(path, c.kind.period);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(AllBars(f), c.all);
  }
}

// ---- Loading ----

struct LoadCase {
  // wanted 0 means the whole file. Room is the capacity expected of the returned series.
  const char* name;
  Kind kind;
  int appended;
  int wanted;
  int room;  // capacity of the series
  const char* bars;
};

const std::vector<LoadCase>& LoadCases() {
  // For wanted 0, room is the held count plus one: 250 bars gives 251, and a wrapped minute file
  // holding 12000 gives 12001. When wanted is at least what is held, room is wanted: 500 on a
  // 250-bar day file.
  static const std::vector<LoadCase> cases = {
      {"whole day file", kDay, 250, 0, 251, "1..250"},
      {"chart pane on a day file", kDay, 250, 500, 500, "1..250"},
      {"fewer than the day file holds", kDay, 250, 100, 100, "151..250"},
      {"exactly the day file", kDay, 250, 250, 250, "1..250"},
      {"whole wrapped minute file", kMin1, 12005, 0, 12001, "6..12005"},
      {"chart pane on a wrapped minute file", kMin1, 12005, 500, 500, "11506..12005"},
      {"last three across the ring's end", kMin1, 12002, 3, 3, "12000..12002"},
      {"whole 5-minute file", kMin5, 30, 0, 31, "1..30"},
  };
  return cases;
}

// True when a positive wanted is below what the file holds, min(appended, capacity). The
// 100-of-250 case counts; the exactly-250 case does not.
bool WantsFewerThanHeld(const LoadCase& c) {
  return c.wanted > 0 && c.wanted < std::min<int64_t>(c.appended, c.kind.capacity);
}

TEST(SeriesFileTest, LoadSeriesGivesTheNewestBarsWithTheAskedRoom) {
  for (const LoadCase& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "f";
    test::WriteFile(path, SoundFile(c.kind, c.appended));
    Frozen frozen(path);
    std::string problem = "untouched";
    // problem starts non-empty so that a sound load is seen to clear it to "".
    KLineSeries s = LoadSeries(path, c.kind.period, c.wanted, &problem);
    EXPECT_EQ(s.period, c.kind.period);
    // The room of a series asked for fewer bars than the file holds: see below.
    if (!WantsFewerThanHeld(c)) {
      EXPECT_EQ(s.capacity(), c.room);
    }
    EXPECT_EQ(Runs(s), c.bars);
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(frozen.Unchanged());
  }
}

TEST(SeriesFileTest, LoadSeriesOfFewerBarsThanHeldHasRoomForThoseOnly) {
  // Cases such as 500 of a wrapped 12005: room 500, holding the newest 11506..12005.
  for (const LoadCase& c : LoadCases()) {
    if (!WantsFewerThanHeld(c)) continue;
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "f";
    test::WriteFile(path, SoundFile(c.kind, c.appended));
    KLineSeries s = LoadSeries(path, c.kind.period, c.wanted);
    EXPECT_EQ(s.capacity(), c.room);
    EXPECT_EQ(Runs(s), c.bars);
  }
}

TEST(SeriesFileTest, LoadSeriesOfNothingIsAnEmptySeriesOfThePeriod) {
  for (const Kind& kind : {kMin1, kMin5, kDay}) {
    SCOPED_TRACE(kind.ext);
    test::TempDir dir;
    // A path to no file and an empty path must both give an empty series of the right period, for
    // wanted 0 and for wanted 500.
    for (const std::string& path : {dir / "missing", std::string()}) {
      for (int wanted : {0, 500}) {
        KLineSeries s = LoadSeries(path, kind.period, wanted);
        EXPECT_EQ(s.period, kind.period);
        EXPECT_EQ(s.count, 0);
      }
      EXPECT_EQ(BarCount(path, kind.period), 0);
    }
    // Neither LoadSeries nor BarCount created the missing file.
    EXPECT_FALSE(FileExists(dir / "missing"));
    // A file holding only a header.
    const std::string headerOnly = dir / "header";
    test::WriteFile(headerOnly, Header(kind, 0, 0, 0));
    // A header with count 0 loads as zero bars of the period.
    KLineSeries s = LoadSeries(headerOnly, kind.period, 0);
    EXPECT_EQ(s.period, kind.period);
    EXPECT_EQ(s.count, 0);
  }
}

// ---- Saving ----

struct SaveCase {
  const char* name;
  Kind kind;
  int bars;
  uint32_t count, start, next;
};

TEST(SeriesFileTest, SaveSeriesWritesTheRingImage) {
  // Start and next follow bars mod capacity once the ring is full. For 24005 bars that is 5, and
  // for 5-minute 36003 it is 3. Only the newest 12000 are kept, for example 12006..24005.
  const SaveCase cases[] = {
      {"partial minute series", kMin1, 5, 5, 0, 5},
      {"exactly full", kMin1, 12000, 12000, 0, 0},
      {"one more than the ring", kMin5, 12001, 12000, 1, 1},
      {"12005 bars", kMin1, 12005, 12000, 5, 5},
      {"more than twice the ring", kMin1, 24005, 12000, 5, 5},
      {"more than twice the ring, 5-minute", kMin5, 36003, 12000, 3, 3},
      {"day series", kDay, 250, 250, 0, 250},
      {"no bars", kMin1, 0, 0, 0, 0},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "cu.x";
    // Room beyond count must not reach the file.
    const KLineSeries series = SeriesOf(c.kind.period, c.bars, 7);
    const std::string expected =
        Image(Header(c.kind, c.count, c.start, c.next, c.bars > 0 ? TimeOf(c.bars) : 0, 0), RingSlots(c.kind.capacity, c.bars));
    // The in-memory image and the saved file must be byte-identical, so SaveSeries adds nothing to
    // what SeriesFileImage builds.
    EXPECT_EQ(SeriesFileImage(series), expected);
    ASSERT_TRUE(SaveSeries(path, series));
    EXPECT_EQ(test::ReadFile(path), expected);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"cu.x"}) << "nothing left beside the file";

    // A save keeps at most capacity bars, so reading back returns count bars, the newest of the
    // saved series.
    const int kept = static_cast<int>(c.count);
    KLineSeries back = LoadSeries(path, c.kind.period, 0);
    EXPECT_EQ(back.count, kept);
    std::vector<int> newest;
    // For 12005 saved bars this builds 6..12005. With no bars the loop runs zero times.
    for (int k = c.bars - kept + 1; k <= c.bars; ++k) newest.push_back(k);
    EXPECT_EQ(Runs(back), Runs(newest));
  }
}

TEST(SeriesFileTest, SaveSeriesReplacesASoundFileWhole) {
  test::TempDir dir;
  const std::string path = dir / "cu.M01";
  // A full wrapped ring of 12000 slots is replaced by a 3-slot file. The old slots do not survive
  // past the new end.
  test::WriteFile(path, Image(Header(kMin1, 12000, 5, 5, TimeOf(12005)), RingSlots(12000, 12005)));
  ASSERT_TRUE(SaveSeries(path, SeriesOf(kMin1.period, 3)));
  EXPECT_EQ(test::ReadFile(path), Image(Header(kMin1, 3, 0, 3, TimeOf(3)), {1, 2, 3}));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"cu.M01"}) << "a sound file is not set aside";
}

TEST(SeriesFileTest, SaveSeriesCreatesNoDirectory) {
  test::TempDir dir;
  // The parent directory does not exist and SaveSeries must fail instead of making it. An empty
  // path fails too.
  EXPECT_FALSE(SaveSeries(dir / "SHFE/cu.M01", SeriesOf(kMin1.period, 3)));
  EXPECT_FALSE(FileExists(dir / "SHFE"));
  EXPECT_FALSE(SaveSeries("", SeriesOf(kMin1.period, 3)));
}

// ---- Damaged files ----

// What a reader of a damaged file may see: only records the file holds
// (`held`), in the exact order `expected` when the damage leaves it clear.
// The damage is named, appends are refused, nothing is written, and a save
// keeps the old bytes as "<file>.damaged".
void CheckDamaged(const std::string& path, const Kind& kind, const std::vector<int>& held,
                  const std::optional<std::string>& expected) {
  // held lists the bar numbers a damaged file really contains. Any record outside it, or any
  // repeated one, means the reader invented or duplicated data.
  const std::set<int> heldSet(held.begin(), held.end());
  // Also rejects -1 from NumberOf, since -1 is never among the held bar numbers.
  auto onlyHeld = [&](const std::vector<KLineRecord>& bars) {
    std::set<int> seen;
    for (const KLineRecord& r : bars) {
      const int k = NumberOf(r);
      if (!heldSet.count(k) || !seen.insert(k).second) return false;
    }
    return true;
  };
  Frozen frozen(path);
  int sound = -1;
  {
    SeriesFile f(path, kind.period);
    // Opened as a reader, which must still succeed on a damaged file while naming the damage in
    // Problem.
    ASSERT_TRUE(f.Open(true));
    EXPECT_FALSE(f.Problem().empty());
    std::vector<KLineRecord> all;
    const int got = f.ReadAllBars(all);
    EXPECT_EQ(got, static_cast<int>(all.size()));
    EXPECT_TRUE(onlyHeld(all)) << Runs(all);
    if (expected) {
      EXPECT_EQ(Runs(all), *expected);
    }
    sound = f.SoundCount();
    // The sound count equals the records ReadAllBars returned, and BarCount below must report the
    // same number.
    EXPECT_EQ(sound, static_cast<int>(all.size()));
    for (int n : {1, 3, 100, 20000}) {
      std::vector<KLineRecord> last;
      const int gotLast = f.ReadLastBars(last, n);
      EXPECT_EQ(gotLast, static_cast<int>(last.size()));
      // Each tail is bounded by both the request and the sound count. For n = 20000 on five held
      // bars, at most 5.
      EXPECT_LE(static_cast<int>(last.size()), std::min(n, sound));
      EXPECT_TRUE(onlyHeld(last)) << n << ": " << Runs(last);
    }
  }
  EXPECT_EQ(BarCount(path, kind.period), sound);
  for (int wanted : {0, 3, 500}) {
    SCOPED_TRACE(wanted);
    std::string problem;
    KLineSeries s = LoadSeries(path, kind.period, wanted, &problem);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(s.period, kind.period);
    EXPECT_LE(s.count, sound);
    // Room comes from what the file holds, never from its header.
    EXPECT_LE(s.capacity(), wanted > 0 ? std::max(wanted, sound) : sound + 1);
    EXPECT_TRUE(onlyHeld(std::vector<KLineRecord>(s.bars.begin(), s.bars.begin() + std::max(s.count, 0))));
  }
  {
    SeriesFile f(path, kind.period);
    // A plain Open still succeeds on the damaged file, but AppendBars must refuse before anything
    // is written.
    ASSERT_TRUE(f.Open());
    const KLineRecord bar = Bar(99999);
    EXPECT_FALSE(f.AppendBars(&bar, 1)) << "appending to a damaged file";
  }
  // The checks above opened, read and loaded the file, and tried an append; all of them together
  // must leave it untouched.
  ASSERT_TRUE(frozen.Unchanged());

  const KLineSeries series = SeriesOf(kind.period, 3);
  // Saving over damage first moves the old bytes aside to path + ".damaged", then writes a clean
  // 3-bar file.
  ASSERT_TRUE(SaveSeries(path, series));
  EXPECT_EQ(test::ReadFile(path + ".damaged"), frozen.bytes());
  EXPECT_EQ(test::ReadFile(path), Image(Header(kind, 3, 0, 3, TimeOf(3)), {1, 2, 3}));
  // The copy set aside survives a later save.
  ASSERT_TRUE(SaveSeries(path, SeriesOf(kind.period, 4)));
  // The second save is over a sound file, so the copy is not replaced.
  EXPECT_EQ(test::ReadFile(path + ".damaged"), frozen.bytes());
}

using Patches = std::vector<std::pair<size_t, uint32_t>>;  // header offset -> value

std::string Patched(std::string bytes, const Patches& patches) {
  // Overwrites the 4 bytes at each offset with the value encoded by the same Bytes writer as
  // Header, so patched fields read as that number.
  for (const auto& [offset, value] : patches) bytes.replace(offset, 4, Bytes().u32(value).str());
  return bytes;
}

struct DamageCase {
  const char* name;
  Kind kind;
  Patches patches;
  std::optional<std::string> expected;
};

TEST(SeriesFileTest, HeadersThatContradictTheFileReadOnlyWhatIsThere) {
  // Five bars, and the header fields by offset: 8 capacity, 12 count,
  // 16 record size, 20 start, 24 next, 32 extra header bytes.
  const DamageCase cases[] = {
      {"count above capacity", kMin1, {{12, 12001}}, "1..5"},
      {"count at the top", kMin1, {{12, 0xFFFFFFFF}}, "1..5"},
      {"count above what the file holds", kMin1, {{12, 10}}, "1..5"},
      {"ring header over a short file", kMin1, {{12, 12000}, {20, 3}, {24, 3}}, "4..5,1..3"},
      {"start at capacity", kMin1, {{20, 12000}}, std::nullopt},
      {"start at the top", kMin1, {{20, 0xFFFFFFFF}}, std::nullopt},
      {"next at capacity", kMin1, {{24, 12000}}, "1..5"},
      {"next at the top", kMin1, {{24, 0xFFFFFFFF}}, "1..5"},
      {"capacity 0", kMin1, {{8, 0}}, std::nullopt},
      {"capacity 0, count 0", kMin5, {{8, 0}, {12, 0}, {24, 0}}, std::nullopt},
      {"record size 0", kMin1, {{16, 0}}, std::nullopt},
      {"record size 16", kMin1, {{16, 16}}, std::nullopt},
      {"record size 64", kMin5, {{16, 64}}, std::nullopt},
      {"record size at the top", kMin1, {{16, 0xFFFFFFFF}}, std::nullopt},
      {"one record of extra header", kMin1, {{32, 32}}, "2..5"},
      {"huge extra header", kMin1, {{32, 0xFFFFFFFF}}, ""},
      {"huge extra header, full ring", kMin1, {{12, 12000}, {32, 0xFFFFFFC0}}, ""},
      {"day count above what the file holds", kDay, {{12, 300}}, "1..5"},
      {"day count above capacity", kDay, {{12, 0x80000000}}, "1..5"},
      {"day count at the top, start inside", kDay, {{12, 0xFFFFFFFF}, {20, 2}}, std::nullopt},
      {"day start beyond the file", kDay, {{20, 1000}}, std::nullopt},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "f";
    // Header and five slots are built sound, then patched, so only the named fields disagree with
    // the file.
    test::WriteFile(path, Patched(Image(Header(c.kind, 5, 0, 5, TimeOf(5)), {1, 2, 3, 4, 5}), c.patches));
    CheckDamaged(path, c.kind, {1, 2, 3, 4, 5}, c.expected);
  }
}

struct CutFile {
  const char* name;
  Kind kind;
  int appended;
  // Cut lengths to try. None given means every length from 0 up to one byte short of the file.
  std::vector<size_t> cuts;  // empty: every length below the whole
};

TEST(SeriesFileTest, EveryCutOfAFileReadsTheRecordsBeforeTheCut) {
  const CutFile files[] = {
      {"partial minute file", kMin1, 5, {}},
      {"day file", kDay, 5, {}},
      // A wrapped ring (next 5) is big: cuts around slot boundaries.
      {"wrapped ring", kMin1, 12005, {0, 39, 40, 41, 71, 72, 73, 40 + 32 * 3, 40 + 32 * 5, 40 + 32 * 6 + 17,
                                      40 + 32 * 100, 40 + 32 * 11999, 40 + 32 * 11999 + 31}},
  };
  for (const CutFile& file : files) {
    SCOPED_TRACE(file.name);
    const uint32_t n = static_cast<uint32_t>(file.appended);
    // Oldest slot of the uncut file: 5 for the 12005-bar ring, 0 for the partial files.
    const uint32_t start = n >= file.kind.capacity ? n % file.kind.capacity : 0;
    const std::vector<int> slots = RingSlots(file.kind.capacity, file.appended);
    const std::string whole = SoundFile(file.kind, file.appended);
    std::vector<size_t> cuts = file.cuts;
    if (cuts.empty())
      for (size_t len = 0; len < whole.size(); ++len) cuts.push_back(len);
    for (size_t len : cuts) {
      SCOPED_TRACE(len);
      test::TempDir dir;
      const std::string path = dir / "f";
      test::WriteFile(path, whole.substr(0, len));
      // Shorter than the header: no bars, no load and no reading open, and nothing is written.
      if (len < 40) {
        Frozen frozen(path);
        EXPECT_EQ(BarCount(path, file.kind.period), 0);
        KLineSeries s = LoadSeries(path, file.kind.period, 0);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.period, file.kind.period);
        SeriesFile f(path, file.kind.period);
        EXPECT_FALSE(f.Open(true));
        // An empty file opened for writing gets its header; a cut one does not open.
        if (len > 0) {
          EXPECT_FALSE(f.Open());
        }
        EXPECT_TRUE(frozen.Unchanged());
        continue;
      }
      // Slots wholly inside the cut, in ring order from start.
      const size_t inFile = std::min((len - 40) / 32, slots.size());
      std::vector<int> expected;
      // Ring order limited to the slots that remain. For the wrapped ring cut after six slots:
      // slot 5 (bar 6), then slots 0..4, giving "6,12001..12005". Cut after three slots, start 5
      // lies past the end, so only 12001..12003 remain.
      for (size_t i = start; i < inFile; ++i) expected.push_back(slots[i]);
      for (size_t i = 0; i < std::min<size_t>(start, inFile); ++i) expected.push_back(slots[i]);
      // Only the surviving slots count as held, so any record read past the cut fails the held
      // check.
      CheckDamaged(path, file.kind, std::vector<int>(slots.begin(), slots.begin() + static_cast<long>(inFile)),
                   Runs(expected));
    }
  }
}

// "wanted 0: the whole file" - a damaged file included.
TEST(SeriesFileTest, LoadSeriesOfTheWholeFileKeepsEverySoundRecord) {
  struct Case {
    const char* name;
    Kind kind;
    uint32_t count;
    int held;
    const char* bars;
  };
  const Case cases[] = {
      {"minute file holding 5 of 10", kMin1, 10, 5, "1..5"},
      {"minute file holding 2 of 5", kMin1, 5, 2, "1..2"},
      {"day file holding 250 of 300", kDay, 300, 250, "1..250"},
      {"day count above capacity", kDay, 0x80000000, 5, "1..5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "f";
    // The header claims count bars but only held slots follow. For the day case next is 0x80000000
    // mod 0x7FFFFFFF = 1.
    test::WriteFile(path, Image(Header(c.kind, c.count, 0, c.count % c.kind.capacity, TimeOf(c.held)),
                                RingSlots(c.kind.capacity, c.held)));
    KLineSeries s = LoadSeries(path, c.kind.period, 0);
    EXPECT_EQ(Runs(s), c.bars);
    // Loading the whole file and counting agree on the sound records.
    EXPECT_EQ(s.count, BarCount(path, c.kind.period));
  }
}

// A 40-byte file whose extra header points past its end holds no slot there:
// an append must not write gigabytes away from the end.
TEST(SeriesFileTest, AnExtraHeaderPastTheEndIsDamage) {
  // The file is exactly 40 bytes while offset 32 says slots begin far past that. 0xFFFFFFC0 is 64
  // below 2^32, close to where a 32-bit offset sum would wrap.
  for (uint32_t extra : {1000u, 0xFFFFFFC0u}) {
    SCOPED_TRACE(extra);
    test::TempDir dir;
    const std::string path = dir / "f";
    test::WriteFile(path, Patched(Header(kMin1, 0, 0, 0), {{32, extra}}));
    Frozen frozen(path);
    SeriesFile f(path, kMin1.period);
    ASSERT_TRUE(f.Open());
    // Open accepts the file but reports the damage, and the append below is refused with nothing
    // written.
    EXPECT_FALSE(f.Problem().empty());
    const KLineRecord bar = Bar(1);
    EXPECT_FALSE(f.AppendBars(&bar, 1));
    f.Close();
    EXPECT_TRUE(frozen.Unchanged());
  }
}

// A header cut short is damage too: the save must keep what was there.
TEST(SeriesFileTest, SaveSeriesKeepsAFileWithACutHeader) {
  const std::string whole = Image(Header(kMin1, 2, 0, 2, TimeOf(2)), {1, 2});
  // Lengths 1, 12 and 39 all cut inside the header. The save must set each one aside unchanged
  // before writing.
  for (size_t len : {1u, 12u, 39u}) {
    SCOPED_TRACE(len);
    test::TempDir dir;
    const std::string path = dir / "f";
    test::WriteFile(path, whole.substr(0, len));
    ASSERT_TRUE(SaveSeries(path, SeriesOf(kMin1.period, 3)));
    EXPECT_EQ(test::ReadFile(path + ".damaged"), whole.substr(0, len));
  }
}

// ---- Exclusive access ----

TEST(SeriesFileTest, ASecondOpenFailsWhileTheFirstIsOpen) {
  test::TempDir dir;
  const std::string path = dir / "cu.M01";
  test::WriteFile(path, Image(Header(kMin1, 3, 0, 3, TimeOf(3)), {1, 2, 3}));
  {
    SeriesFile first(path, kMin1.period);
    ASSERT_TRUE(first.Open());
    SeriesFile second(path, kMin1.period);
    // While first holds the file, both a plain and a reading open by another SeriesFile fail.
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.Open(true));
    // A file held elsewhere counts as empty.
    EXPECT_EQ(BarCount(path, kMin1.period), 0);
    KLineSeries s = LoadSeries(path, kMin1.period, 0);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.period, kMin1.period);
    first.Close();
    // After Close the same SeriesFile object that failed can open the file.
    EXPECT_TRUE(second.Open());
    EXPECT_EQ(AllBars(second), "1..3");
  }
  {
    // A reader holds off a writer too.
    SeriesFile reader(path, kMin1.period);
    ASSERT_TRUE(reader.Open(true));
    SeriesFile writer(path, kMin1.period);
    // A file held by a reader also refuses a plain open.
    EXPECT_FALSE(writer.Open());
  }
  // Both inner scopes have ended, so their SeriesFile objects released the file on destruction.
  SeriesFile again(path, kMin1.period);
  EXPECT_TRUE(again.Open()) << "closing releases the file";
}

TEST(SeriesFileTest, CreatingAFileHeldElsewhereLeavesItWhole) {
  test::TempDir dir;
  const std::string path = dir / "cu.M01";
  const std::string bytes = Image(Header(kMin1, 3, 0, 3, TimeOf(3)), {1, 2, 3});
  test::WriteFile(path, bytes);
  SeriesFile holder(path, kMin1.period);
  ASSERT_TRUE(holder.Open());
  SeriesFile other(path, kMin1.period);
  // Create on a held file fails, and the bytes show it did not truncate first.
  EXPECT_FALSE(other.Create());
  EXPECT_EQ(test::ReadFile(path), bytes);
}

TEST(SeriesFileTest, SaveSeriesOverAFileHeldElsewhereDoesNothing) {
  test::TempDir dir;
  const std::string path = dir / "cu.M01";
  const std::string bytes = Image(Header(kMin1, 3, 0, 3, TimeOf(3)), {1, 2, 3});
  test::WriteFile(path, bytes);
  SeriesFile holder(path, kMin1.period);
  ASSERT_TRUE(holder.Open());
  // The save fails, and the file keeps its 3-bar contents instead of gaining 5 bars or being set
  // aside.
  EXPECT_FALSE(SaveSeries(path, SeriesOf(kMin1.period, 5)));
  EXPECT_EQ(test::ReadFile(path), bytes);
}

// ---- Paths ----

TEST(SeriesPathTest, DataDirectoryMarketAndExtensionOfThePeriod) {
  test::TempDir root;
  // Markets are indexed 0..3 with directory codes that are an ordinary name, "..", a nested path
  // and empty. Only market 0 should yield paths.
  InstrumentStore store(AppPaths::UnderRoot(root.path()));
  const std::string dirCodes[] = {"SHFE", "..", "a/b", ""};
  for (size_t i = 0; i < std::size(dirCodes); ++i) {
    auto m = std::make_unique<MarketInfo>();
    m->index = static_cast<uint8_t>(i);
    m->dirCode = dirCodes[i];
    store.markets.push_back(std::move(m));
  }
  store.marketCount = static_cast<int>(store.markets.size());
  auto add = [&](uint8_t market, const std::string& code) {
    store.instruments.push_back(std::make_unique<InstrumentInfo>());
    InstrumentInfo* inst = store.instruments.back().get();
    // The market index sits in the top byte and the store's running size in the low bits, so each
    // added instrument gets a distinct key.
    inst->key = (static_cast<uint32_t>(market) << 24) | 0x00010000u | static_cast<uint32_t>(store.instruments.size());
    inst->SetCode(code);
    // Market 9 has no entry, so that instrument is linked to no market.
    if (market < store.markets.size()) store.markets[market]->instruments.push_back(inst);
    return inst;
  };
  const InstrumentInfo* cu = add(0, "cu2405");
  const std::string data = root.path() + "DATA/";
  // The data directory under the root, then the market's directory code, then the instrument code
  // with the extension of the period.
  EXPECT_EQ(SeriesPath(store, *cu, 3), data + "SHFE/cu2405.M01");
  EXPECT_EQ(SeriesPath(store, *cu, 5), data + "SHFE/cu2405.M05");
  EXPECT_EQ(SeriesPath(store, *cu, 10), data + "SHFE/cu2405.DAY");
  // Every period other than 3, 5 and 10, including 0 and a negative value, maps to no path.
  for (int period : {1, 2, 4, 6, 8, 9, 11, 12, 13, 14, 0, -3}) EXPECT_EQ(SeriesPath(store, *cu, period), "") << period;

  struct Bad {
    uint8_t market;
    const char* code;
  };
  // Codes holding path separators or "..", and markets whose directory codes are "..", "a/b" or
  // empty, or that do not exist, all give an empty path for every valid period.
  for (const Bad& b : {Bad{0, "../x"}, Bad{0, "a/b"}, Bad{0, "/"}, Bad{1, "cu2405"}, Bad{2, "cu2405"}, Bad{3, "cu2405"},
                       Bad{9, "cu2405"}}) {
    SCOPED_TRACE(std::string(b.code) + " in market " + std::to_string(b.market));
    const InstrumentInfo* inst = add(b.market, b.code);
    for (int period : {3, 5, 10}) EXPECT_EQ(SeriesPath(store, *inst, period), "");
  }
  // Building paths only formats strings. The market directory under the data directory is never
  // created.
  EXPECT_FALSE(FileExists(data + "SHFE")) << "the store creates no directories";
}

}  // namespace
}  // namespace hx
