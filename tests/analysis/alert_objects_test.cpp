// The alert objects' stored forms, from their documented layouts.
#include <gtest/gtest.h>

#include <string>

#include "analysis/alert.h"
#include "analysis/alert_file.h"
#include "analysis/alert_manager.h"
#include "base/file_util.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;

Bytes StkBytes(const std::string& dir, const std::string& code, int32_t triggered) {
  // The watched-instrument form: version 256, exchange directory, code, triggered flag.
  return Bytes().i32(256).text(dir).text(code).i32(triggered);
}

Bytes ConditionBytes() {
  Bytes b;
  // Version, name, type 1, empty formula name, period 10, flags 14, trigger count 3, then the
  // parameter count and values.
  b.i32(256).text("PRICE").i32(1).text("").i32(10).i32(6 | 8).i32(3);
  b.i32(2).f32(2500.0f).f32(0.0f);  // two parameter values
  b.i32(0).i32(0);                  // reserved, not a block
  // With the block flag 0 an instrument count and that many instrument forms follow.
  b.i32(2).raw(StkBytes("SHFE", "cu2501", 1).str()).raw(StkBytes("DCE", "m2505", 0).str());
  return b;
}

Bytes RecordBytes() {
  Bytes b;
  b.i32(256).text("SHFE").text("cu2501").text("PRICE").i64(1734150000).f32(2500.5f);
  // Seven zero ints close the record form after the name, the 64-bit time and the price.
  for (int i = 0; i < 7; ++i) b.i32(0);
  return b;
}

template <class T>
std::string Write(const T& object) {
  ArchiveWriter w;
  // Serializing must succeed. The bytes are returned to compare with the form that was read.
  EXPECT_TRUE(object.Serialize(w));
  return w.data();
}

TEST(AlertObjects, NewConditionHasTheInitialValues) {
  CAlertCondition c;
  EXPECT_EQ(c.type, kAlertQuote);
  EXPECT_EQ(c.period, 10);
  EXPECT_EQ(c.flags, 6);
  EXPECT_EQ(c.paramCount, 16);
  EXPECT_EQ(c.triggerCount, 0);
  EXPECT_EQ(c.reserved, 0);
  EXPECT_EQ(c.watchBlock, 0);
  EXPECT_TRUE(c.instruments.empty());
}

TEST(AlertObjects, WatchedInstrumentReadsAndWritesItsLayout) {
  const std::string golden = StkBytes("SHFE", "cu2501", 1).str();
  ArchiveReader r(golden);
  CAlertStk s;
  s.Serialize(r);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(s.dirCode, "SHFE");
  EXPECT_EQ(s.code, "cu2501");
  EXPECT_EQ(s.triggered, 1);
  // Writing back what was read must give the same bytes, field for field.
  EXPECT_EQ(Write(s), golden);
}

TEST(AlertObjects, RecordReadsAndWritesItsLayout) {
  const std::string golden = RecordBytes().str();
  ArchiveReader r(golden);
  CAlertRecord rec;
  rec.Serialize(r);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(rec.dirCode, "SHFE");
  EXPECT_EQ(rec.code, "cu2501");
  EXPECT_EQ(rec.conditionName, "PRICE");
  EXPECT_EQ(rec.time, 1734150000);
  EXPECT_FLOAT_EQ(rec.price, 2500.5f);
  EXPECT_EQ(Write(rec), golden);
}

TEST(AlertObjects, ConditionReadsAndWritesItsLayout) {
  const std::string golden = ConditionBytes().str();
  ArchiveReader r(golden);
  CAlertCondition c;
  c.Serialize(r);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(c.name, "PRICE");
  EXPECT_EQ(c.type, 1);
  EXPECT_EQ(c.flags, 14);
  EXPECT_EQ(c.triggerCount, 3);
  EXPECT_EQ(c.paramCount, 2);
  EXPECT_FLOAT_EQ(c.params[0], 2500.0f);
  ASSERT_EQ(c.instruments.size(), 2u);
  EXPECT_EQ(c.instruments[0].code, "cu2501");
  EXPECT_EQ(c.instruments[0].triggered, 1);
  EXPECT_EQ(c.instruments[1].dirCode, "DCE");
  EXPECT_EQ(Write(c), golden);
}

TEST(AlertObjects, ConditionWatchingABlockStoresItsName) {
  const std::string golden =
      Bytes().i32(256).text("B").i32(2).text("MACD").i32(5).i32(4).i32(0).i32(0).i32(0).i32(1).text("SELF").str();
  ArchiveReader r(golden);
  CAlertCondition c;
  c.Serialize(r);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(c.formulaName, "MACD");
  EXPECT_EQ(c.period, 5);
  EXPECT_EQ(c.paramCount, 0);
  EXPECT_EQ(c.blockName, "SELF");
  EXPECT_EQ(Write(c), golden);
}

TEST(AlertObjects, RecordArrayAndManagerKeepTheirOrder) {
  const std::string records = Bytes().i32(256).i32(2).raw(RecordBytes().str()).raw(RecordBytes().str()).str();
  const std::string golden = Bytes().i32(256).i32(1).raw(ConditionBytes().str()).raw(records).str();
  ArchiveReader r(golden);
  CAlert alert;
  alert.Serialize(r);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  ASSERT_EQ(alert.conditions().size(), 1u);
  EXPECT_EQ(alert.conditions()[0]->name, "PRICE");
  EXPECT_EQ(alert.records().size(), 2u);
  EXPECT_EQ(Write(alert), golden);
}

// Every way the bytes can be cut or lie fails the reader; none crashes or
// asks for a huge allocation.
TEST(AlertObjects, TruncatedOrHostileFormsFailTheReader) {
  const std::string condition = ConditionBytes().str();
  // Every strict prefix of a valid condition, down to empty, must fail the reader.
  for (size_t n = 0; n < condition.size(); ++n) {
    ArchiveReader r(std::string_view(condition).substr(0, n));
    CAlertCondition c;
    c.Serialize(r);
    EXPECT_FALSE(r.ok()) << n;
  }
  Bytes tooMany;
  tooMany.i32(256).text("X").i32(1).text("").i32(10).i32(6).i32(0).i32(0).i32(0).i32(0).i32(21);
  for (int i = 0; i < 21; ++i) tooMany.raw(StkBytes("D", "C", 0).str());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"21 instruments", tooMany.str()},
      {"huge instrument count",
       Bytes().i32(256).text("X").i32(1).text("").i32(10).i32(6).i32(0).i32(0).i32(0).i32(0).i32(0x7FFFFFFF).str()},
      {"17 parameters", Bytes().i32(256).text("X").i32(1).text("").i32(10).i32(6).i32(0).i32(17).str()},
      {"negative parameter count", Bytes().i32(256).text("X").i32(1).text("").i32(10).i32(6).i32(0).i32(-1).str()},
      {"wrong version", Bytes().i32(255).raw(ConditionBytes().str().substr(4)).str()},
  };
  for (const auto& c : cases) {
    ArchiveReader r(c.bytes);
    CAlertCondition cond;
    cond.Serialize(r);
    EXPECT_FALSE(r.ok()) << c.what;
    // A failed read leaves no instruments behind, even when some were read before the failure.
    EXPECT_TRUE(cond.instruments.empty()) << c.what;
  }
  const std::string hugeRecords = Bytes().i32(256).i32(0x7FFFFFFF).raw(RecordBytes().str()).str();
  ArchiveReader r(hugeRecords);
  CAlertRecordArray a;
  a.Serialize(r);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(a.records.empty());
  const std::string hugeConditions = Bytes().i32(256).i32(0x7FFFFFFF).raw(ConditionBytes().str()).str();
  ArchiveReader r2(hugeConditions);
  CAlert alert;
  alert.Serialize(r2);
  EXPECT_FALSE(r2.ok());
  EXPECT_TRUE(alert.conditions().empty());
}

std::string FileBytes() {
  const std::string records = Bytes().i32(256).i32(1).raw(RecordBytes().str()).str();
  // The file form is the tag "HXALERTS", file version 1, then the manager form: version 256,
  // condition count, conditions and record array.
  return Bytes().raw("HXALERTS").i32(1).i32(256).i32(1).raw(ConditionBytes().str()).raw(records).str();
}

TEST(AlertFile, KeepsConditionsAndRecordsAcrossRuns) {
  test::TempDir dir;
  const std::string path = dir / kAlertFileName;
  test::WriteFile(path, FileBytes());
  CAlert alert;
  AlertFileLoad load = LoadAlertFile(path, alert);
  EXPECT_FALSE(load.damaged) << load.message;
  ASSERT_EQ(alert.conditions().size(), 1u);
  EXPECT_EQ(alert.records().size(), 1u);
  alert.conditions()[0]->name = "RENAMED";
  // Saving overwrites the file, and loading again must bring back the renamed condition with both
  // instruments and the record.
  ASSERT_TRUE(SaveAlertFile(path, alert));
  CAlert again;
  load = LoadAlertFile(path, again);
  EXPECT_FALSE(load.damaged);
  ASSERT_EQ(again.conditions().size(), 1u);
  EXPECT_EQ(again.conditions()[0]->name, "RENAMED");
  EXPECT_EQ(again.conditions()[0]->instruments.size(), 2u);
  EXPECT_EQ(again.records().size(), 1u);
}

TEST(AlertFile, AMissingFileIsNoError) {
  test::TempDir dir;
  CAlert alert;
  const AlertFileLoad load = LoadAlertFile(dir / kAlertFileName, alert);
  EXPECT_FALSE(load.damaged);
  EXPECT_TRUE(load.message.empty());
  EXPECT_TRUE(alert.conditions().empty());
}

TEST(AlertFile, ADamagedFileIsReportedAndKeptAside) {
  const std::string good = FileBytes();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 3)},
      {"trailing bytes", good + "x"},
      {"other tag", "HXALERTZ" + good.substr(8)},
      {"other version", good.substr(0, 8) + Bytes().i32(2).str() + good.substr(12)},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string path = dir / kAlertFileName;
    test::WriteFile(path, c.bytes);
    // An earlier kept-aside copy already exists, so the damaged file must go to ".damaged.2" and
    // leave that copy as it was.
    test::WriteFile(path + ".damaged", "earlier copy");
    CAlert alert;
    const AlertFileLoad load = LoadAlertFile(path, alert);
    EXPECT_TRUE(load.damaged) << c.what;
    EXPECT_FALSE(load.message.empty()) << c.what;
    EXPECT_TRUE(alert.conditions().empty()) << c.what;
    EXPECT_TRUE(alert.records().empty()) << c.what;
    // The damaged file is moved away, not left in place, and its bytes are kept unchanged.
    EXPECT_FALSE(FileExists(path)) << c.what;
    std::string kept, earlier;
    EXPECT_EQ(ReadWholeFile(path + ".damaged.2", kept), ReadResult::kOk) << c.what;
    EXPECT_EQ(kept, c.bytes) << c.what;
    ASSERT_EQ(ReadWholeFile(path + ".damaged", earlier), ReadResult::kOk);
    EXPECT_EQ(earlier, "earlier copy") << c.what;
  }
}

}  // namespace
}  // namespace hx
