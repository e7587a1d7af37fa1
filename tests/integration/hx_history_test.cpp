// hx history and hx series on history files written by hand from the
// documented layout: 40-byte header, then 32-byte bar slots.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "hx_run.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {


// args is the whole command line, so tests name either a file path or --root with market and code.
Result Hx(const std::string& args) {
  TempDir cfg;  // an empty settings directory: the period settings keep their defaults
  return RunHxWith("HALVORIX_CONFIG_DIR=" + cfg.path(), args);
}

// Same conversion as in the data test: Asia/Shanghai wall-clock time to Unix seconds, with mktime
// choosing DST.
int64_t At(int y, int mo, int d, int h = 0, int mi = 0) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct Bar {
  int64_t time;
  float open, high, low, close, volume, seventh;
};

// Writes one 32-byte slot: int32 time, six floats and a zero eighth word.
Bytes& PutBar(Bytes& b, const Bar& r) {
  return b.i32(static_cast<int32_t>(r.time)).f32(r.open).f32(r.high).f32(r.low).f32(r.close).f32(r.volume).f32(r.seventh).u32(0);
}

// A history file: header fields in order, then the given slots.
std::string HistoryFile(uint32_t magic, uint32_t capacity, uint32_t count, uint32_t start, uint32_t next,
                        const std::vector<Bar>& slots, uint32_t lastTime = 0) {
  Bytes b;
  // The ten u32 are magic, 256, capacity, count, record size 32, start, next, lastTime,
  // extraHeader 0 and writerValue 7, which is 40 bytes, in the order that history info prints
  // them.
  b.u32(magic).u32(256).u32(capacity).u32(count).u32(32).u32(start).u32(next).u32(lastTime).u32(0).u32(7);
  for (const Bar& r : slots) PutBar(b, r);
  return b.str();
}

constexpr uint32_t kM01 = 2125, kM05 = 10317, kDay = 0x00594144;

// Markets: CF (09:30-11:30, 13:00-15:00) and the night market SQ
// (21:00-23:00, then 09:00-15:00); one instrument each.
void WriteMarkets(const TempDir& root) {
  // Session bounds are full timestamps on 2023-11-15. For example, d + 9 * 3600 + 1800 is 09:30.
  const int64_t d = At(2023, 11, 15);
  Bytes m;
  m.i32(2);
  m.text("CF").text("CF").u8(0).text("").i64(d + 9 * 3600 + 1800).i64(d + 11 * 3600 + 1800).i64(d + 13 * 3600)
      .i64(d + 15 * 3600).count(0);
  m.text("SQ").text("SQ").u8(1).text("").i64(d + 21 * 3600).i64(d + 23 * 3600).i64(d + 9 * 3600).i64(d + 15 * 3600)
      .count(0);
  WriteFile(root / "System/Market.dat", m.str());
  // Both instruments get decimals 1. The keys differ in their top byte, one for each market.
  auto mkt = [](uint32_t key, const std::string& code) {
    Bytes b;
    b.count(1).u32(key).fixed(code, 18).u16(0).fixed(code, 10).u8(1);
    return b.str();
  };
  WriteFile(root / "System/CF.Mkt", mkt(0x00000001, "IF01"));
  WriteFile(root / "System/SQ.Mkt", mkt(0x01000001, "cu01"));
}



// "time volume" of every bar line.
std::vector<std::string> TimesAndVolumes(const std::string& out) {
  std::vector<std::string> v;
  std::vector<std::string> lines = Lines(out);
  for (size_t i = 1; i < lines.size(); ++i) v.push_back(Cell(lines[i], 0).substr(11, 5) + " " + Cell(lines[i], 5));
  return v;
}

TEST(HxHistory, InfoAndDumpFollowTheRing) {
  TempDir root;
  const int64_t t0 = At(2024, 1, 2, 9, 31);
  // A ring of 4 slots, full, oldest at slot 2: logical order is slots 2, 3, 0, 1.
  std::vector<Bar> slots = {{t0 + 120, 3, 3, 3, 3, 1, 0}, {t0 + 180, 4, 4, 4, 4, 1, 0},
                            {t0, 1, 1, 1, 1, 1, 0},       {t0 + 60, 2, 2, 2, 2, 1, 0}};
  // Capacity 4, count 4, start 2 and next 2: next equals start because the ring is full. lastTime
  // t0 + 180 prints as 09:34.
  WriteFile(root / "ring.M01", HistoryFile(kM01, 4, 4, 2, 2, slots, static_cast<uint32_t>(t0 + 180)));
  Result info = Hx("history info " + (root / "ring.M01"));
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out,
            "field\tvalue\nmagic\t2125\nversion\t256\ncapacity\t4\ncount\t4\nrecordSize\t32\nstart\t2\nnext\t2\n"
            "lastTime\t2024-01-02 09:34:00\nextraHeader\t0\nwriterValue\t7\n");

  // Dump reads from start and wraps, so slots 2, 3, 0, 1 give 09:31 to 09:34 in order.
  Result dump = Hx("history dump " + (root / "ring.M01"));
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out,
            "time\topen\thigh\tlow\tclose\tvolume\tseventh\teighth\n"
            "2024-01-02 09:31:00\t1\t1\t1\t1\t1\t0\t0\n"
            "2024-01-02 09:32:00\t2\t2\t2\t2\t1\t0\t0\n"
            "2024-01-02 09:33:00\t3\t3\t3\t3\t1\t0\t0\n"
            "2024-01-02 09:34:00\t4\t4\t4\t4\t1\t0\t0\n");

  // Partial minute file and a day file read from slot 0; the eighth field as a float.
  Bytes partial;
  // Written without PutBar so the second slot's eighth word can be 123.5. Here lastTime and
  // writerValue are 0.
  partial.u32(kM05).u32(256).u32(12000).u32(2).u32(32).u32(0).u32(2).u32(0).u32(0).u32(0);
  PutBar(partial, {t0, 10.5f, 11, 10, 10.25f, 100, 2000});
  partial.i32(static_cast<int32_t>(t0 + 300)).f32(1).f32(2).f32(0.5f).f32(1.5f).f32(3).f32(4).f32(123.5f);
  WriteFile(root / "p.M05", partial.str());
  Result p = Hx("history dump " + (root / "p.M05"));
  EXPECT_EQ(p.out,
            "time\topen\thigh\tlow\tclose\tvolume\tseventh\teighth\n"
            "2024-01-02 09:31:00\t10.5\t11\t10\t10.25\t100\t2000\t0\n"
            "2024-01-02 09:36:00\t1\t2\t0.5\t1.5\t3\t4\t123.5\n");

  // Day bars are stamped at midnight, and a day file's capacity is 0x7FFFFFFF.
  WriteFile(root / "d.DAY", HistoryFile(kDay, 0x7FFFFFFF, 2, 0, 2, {{At(2024, 1, 2), 1, 2, 0.5f, 1.5f, 10, 20},
                                                                     {At(2024, 1, 3), 2, 3, 1.5f, 2.5f, 11, 21}}));
  Result d = Hx("history dump " + (root / "d.DAY"));
  EXPECT_EQ(TimesAndVolumes(d.out), (std::vector<std::string>{"00:00 10", "00:00 11"}));
  EXPECT_EQ(Cell(Lines(d.out)[2], 0), "2024-01-03 00:00:00");
}

TEST(HxHistory, ByMarketAndCodeAndAWholeMinuteRing) {
  TempDir root;
  WriteMarkets(root);
  // A full 12000-slot 1-minute ring after 12005 appends: next = start = 5.
  const int64_t t0 = At(2024, 1, 2, 9, 31);
  std::vector<Bar> slots(12000);
  // The j-th append goes to slot (j-1) % 12000. After 12005 appends, slots 0 to 4 hold bars 12001
  // to 12005, and slot 5 holds bar 6, the oldest one left.
  for (int j = 1; j <= 12005; ++j) {
    float v = static_cast<float>(j);
    slots[static_cast<size_t>((j - 1) % 12000)] = {t0 + 60 * (j - 1), v, v, v, v, 1, 0};
  }
  WriteFile(root / "DATA/CF/IF01.M01", HistoryFile(kM01, 12000, 12000, 5, 5, slots));
  Result dump = Hx("--root " + root.path() + " history dump --market CF --code IF01 --period 1m");
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  std::vector<std::string> lines = Lines(dump.out);
  // There are 12000 bar rows plus the header. The first shows open 6, the last 12005.
  ASSERT_EQ(lines.size(), 12001u);
  EXPECT_EQ(Cell(lines[1], 1), "6");
  EXPECT_EQ(Cell(lines[12000], 1), "12005");

  // 2m is not a period, so exit 2.
  Result bad = Hx("--root " + root.path() + " history info --market CF --code IF01 --period 2m");
  EXPECT_EQ(bad.exitCode, 2);
  // A missing instrument gives exit 1, and the message names the code.
  Result none = Hx("--root " + root.path() + " history dump --market CF --code XX --period day");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("XX"), std::string::npos);
}

TEST(HxHistory, DamagedHeadersAreReportedAndTheFileIsUntouched) {
  TempDir root;
  const int64_t t0 = At(2024, 1, 2, 9, 31);
  struct Case {
    std::string name;
    std::string bytes;
    size_t bars;  // what can soundly be read
  };
  std::vector<Bar> two = {{t0, 1, 1, 1, 1, 1, 0}, {t0 + 60, 2, 2, 2, 2, 1, 0}};
  // Each case lists how many bars can still be read soundly. Both the count-above-capacity file
  // and the short file have only two slots to read. Start 9 is read modulo 2. Capacity 0 and a
  // record size of 16 leave nothing.
  std::vector<Case> cases = {
      {"count above capacity", HistoryFile(kM01, 2, 5, 0, 0, two), 2},
      {"file shorter than its count", HistoryFile(kM01, 12000, 50, 0, 50, two), 2},
      {"start outside the slots", HistoryFile(kM01, 2, 2, 9, 9, two), 2},  // read from slot 9 mod 2
      {"capacity zero", HistoryFile(kM01, 0, 2, 0, 0, two), 0},
      {"huge day count", HistoryFile(kDay, 0x7FFFFFFF, 0x7FFFFFF0, 0, 0x7FFFFFF0, two), 2},
  };
  Bytes rs;
  rs.u32(kM01).u32(256).u32(12000).u32(2).u32(16).u32(0).u32(2).u32(0).u32(0).u32(0);
  PutBar(rs, two[0]);
  cases.push_back({"record size 16", rs.str(), 0});
  for (const Case& c : cases) {
    WriteFile(root / "x.M01", c.bytes);
    Result r = Hx("history dump " + (root / "x.M01"));
    EXPECT_EQ(r.exitCode, 3) << c.name;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << c.name;
    // One header line plus exactly the sound bars, with exit 3 and "damaged" on stderr.
    EXPECT_EQ(Lines(r.out).size(), 1 + c.bars) << c.name;
    // Reading must leave the damaged file byte for byte as written.
    EXPECT_EQ(ReadFile(root / "x.M01"), c.bytes) << c.name;
  }
  // 39 bytes is one short of the 40-byte header. With no header at all, the result is exit 1, not
  // the exit 3 of a damaged but readable file.
  WriteFile(root / "short.M01", std::string(39, '\0'));
  EXPECT_EQ(Hx("history info " + (root / "short.M01")).exitCode, 1);
}

TEST(HxSeries, DayBasedPeriods) {
  TempDir root;
  WriteMarkets(root);
  // Weekdays from Wed 2024-01-24 to Tue 2024-02-06: open interest rises by 1 a day.
  std::vector<Bar> days;
  // Steps a day at a time and skips Saturday and Sunday through localtime_r, in the zone that At
  // set. That gives Jan 24, 25, 26, 29, 30, 31 and Feb 1, 2, 5, 6, with v = 100 to 109.
  for (int64_t t = At(2024, 1, 24); days.size() < 10; t += 86400) {
    std::tm tm{};
    time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &tm);
    if (tm.tm_wday == 0 || tm.tm_wday == 6) continue;
    float v = 100.0f + static_cast<float>(days.size());
    days.push_back({t, v, v + 5, v - 5, v + 1, 10, 1000 + static_cast<float>(days.size())});
  }
  WriteFile(root / "DATA/CF/IF01.DAY",
            HistoryFile(kDay, 0x7FFFFFFF, static_cast<uint32_t>(days.size()), 0, static_cast<uint32_t>(days.size()), days));
  auto series = [&](const std::string& extra) {
    return Hx("--root " + root.path() + " series --market CF --code IF01 " + extra);
  };
  Result week = series("--period week");
  ASSERT_EQ(week.exitCode, 0) << week.err;
  // Week 1 is Jan 24 to 26: open 100, high 102+5 = 107, low 95, close 103, volume 30, seventh 1002
  // from its last day. Each bar is stamped with its last trading day.
  EXPECT_EQ(week.out,
            "time\topen\thigh\tlow\tclose\tvolume\tseventh\teighth\n"
            "2024-01-26 00:00:00\t100\t107\t95\t103\t30\t1002\t0\n"
            "2024-02-02 00:00:00\t103\t112\t98\t108\t50\t1007\t0\n"
            "2024-02-06 00:00:00\t108\t114\t103\t110\t20\t1009\t0\n");
  Result month = series("--period month");
  // January holds 6 days, volume 60, and February 4 days, volume 40. The January bar is stamped
  // Jan 31.
  EXPECT_EQ(TimesAndVolumes(month.out), (std::vector<std::string>{"00:00 60", "00:00 40"}));
  EXPECT_EQ(Cell(Lines(month.out)[1], 0), "2024-01-31 00:00:00");
  // Period 13 folds all ten days into one bar.
  Result year = series("--period 13");
  EXPECT_EQ(Lines(year.out).size(), 2u);
  Result dayN = series("--period multi-day --multi-day 4");
  // Four-day bars take 4, 4 and 2 days. The last bar carries its last day's seventh, 1009.
  EXPECT_EQ(TimesAndVolumes(dayN.out), (std::vector<std::string>{"00:00 40", "00:00 40", "00:00 20"}));
  EXPECT_EQ(Cell(Lines(dayN.out)[3], 6), "1009");
  Result recent = series("--period day --recent 3");
  // Three bar rows plus the header.
  EXPECT_EQ(Lines(recent.out).size(), 4u);
  // 0 is not accepted as --period on the command line, so exit 2.
  Result fallback = series("--period 0");
  EXPECT_EQ(fallback.exitCode, 2);  // not a period of the command line
}

TEST(HxSeries, MinutePeriodsOfADaySessionMarket) {
  TempDir root;
  WriteMarkets(root);
  const int64_t d = At(2024, 1, 2);
  std::vector<Bar> m1, m5;
  // Covers 09:31 to 11:30 and 13:01 to 15:00, 240 one-minute bars. Every fifth minute of the day
  // also goes into the M05 file.
  for (int64_t t = d + 9 * 3600 + 1800 + 60; t <= d + 15 * 3600; t += 60) {
    bool morning = t <= d + 11 * 3600 + 1800, afternoon = t > d + 13 * 3600;
    if (!morning && !afternoon) continue;
    m1.push_back({t, 1, 1, 1, 1, 1, 0});
    if ((t - d) % 300 == 0) m5.push_back({t, 1, 1, 1, 1, 1, 0});
  }
  WriteFile(root / "DATA/CF/IF01.M01", HistoryFile(kM01, 12000, static_cast<uint32_t>(m1.size()), 0,
                                                   static_cast<uint32_t>(m1.size()), m1));
  WriteFile(root / "DATA/CF/IF01.M05", HistoryFile(kM05, 12000, static_cast<uint32_t>(m5.size()), 0,
                                                   static_cast<uint32_t>(m5.size()), m5));
  auto bars = [&](const std::string& period) {
    Result r = Hx("--root " + root.path() + " series --market CF --code IF01 --period " + period);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return TimesAndVolumes(r.out);
  };
  std::vector<std::string> m15;
  for (const char* t : {"09:45", "10:00", "10:15", "10:30", "10:45", "11:00", "11:15", "11:30", "13:15", "13:30",
                        "13:45", "14:00", "14:15", "14:30", "14:45", "15:00"})
    m15.push_back(std::string(t) + " 3");
  // A volume of 3 per 15-minute bar equals three M05 bars of volume 1, not fifteen M01 bars.
  EXPECT_EQ(bars("15m"), m15);
  EXPECT_EQ(bars("30m"), (std::vector<std::string>{"10:00 6", "10:30 6", "11:00 6", "11:30 6", "13:30 6", "14:00 6",
                                                   "14:30 6", "15:00 6"}));
  // Hours run 09:30 to 10:30, 10:30 to 11:30, then 13:00 to 14:00 and 14:00 to 15:00. Each holds
  // 12 five-minute bars.
  EXPECT_EQ(bars("60m"), (std::vector<std::string>{"10:30 12", "11:30 12", "14:00 12", "15:00 12"}));
  // 45 minutes: the 11:45 end falls in the break and moves on by its length;
  // the end after 15:00 becomes 15:00.
  EXPECT_EQ(bars("multi-minute --multi-minute 45"),
            (std::vector<std::string>{"10:15 45", "11:00 45", "13:15 45", "14:00 45", "14:45 45", "15:00 15"}));
  // The 3-minute period comes from M01: three 1-volume bars ending at 09:33.
  EXPECT_EQ(bars("3m").front(), "09:33 3");
  EXPECT_EQ(bars("1m").size(), m1.size());
}

TEST(HxSeries, NightSessionBarsEndWhereTheirTradesAre) {
  TempDir root;
  WriteMarkets(root);
  // One trading day of SQ: 21:01-23:00 the evening before, then 09:01-15:00.
  std::vector<Bar> m1;
  // SQ's night part, 21:01 to 23:00, is 120 minutes, 8 bars of 15 minutes. The next day's 09:01 to
  // 15:00 is 360 minutes, 24 bars. That gives 1 + 8 + 24 lines.
  for (int64_t t = At(2024, 1, 1, 21, 1); t <= At(2024, 1, 1, 23, 0); t += 60) m1.push_back({t, 1, 1, 1, 1, 1, 0});
  for (int64_t t = At(2024, 1, 2, 9, 1); t <= At(2024, 1, 2, 15, 0); t += 60) m1.push_back({t, 1, 1, 1, 1, 1, 0});
  WriteFile(root / "DATA/SQ/cu01.M01", HistoryFile(kM01, 12000, static_cast<uint32_t>(m1.size()), 0,
                                                   static_cast<uint32_t>(m1.size()), m1));
  Result r = Hx("--root " + root.path() + " series --market SQ --code cu01 --period multi-minute --multi-minute 15");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u + 8u + 24u);
  EXPECT_EQ(Cell(lines[1], 0), "2024-01-01 21:15:00");
  EXPECT_EQ(Cell(lines[8], 0), "2024-01-01 23:00:00");
  EXPECT_EQ(Cell(lines[9], 0), "2024-01-02 09:15:00");
  EXPECT_EQ(Cell(lines[32], 0), "2024-01-02 15:00:00");
  // The fixed-width time text sorts like the time, so the string comparison shows strictly rising
  // bar times. Every bar holds 15 minutes of volume 1.
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_LT(Cell(lines[i - 1], 0), Cell(lines[i], 0));
    EXPECT_EQ(Cell(lines[i], 5), "15");
  }
}

}  // namespace
}  // namespace hx::test
