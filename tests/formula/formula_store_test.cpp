/*
 * Builds formula objects next to byte-exact records of the on-disk layout, so each test can
 * compare what the store writes against a hand-assembled image and read that image back.
 * GoldenCases pairs each builder with its record, and the serialization, Assign and file
 * round-trip tests all use those pairs. Later tests cover password hashing and the edit gate, the
 * object factory and owning array, the store's ordered insert, find, remove and common-list text,
 * and the loading of damaged files. The Loaded fixture starts every damage test from one system
 * formula and checks that a refused load leaves the store and the user's file as they were. The
 * last test changes the working directory and must restore it before anything else can fail.
 */
#include "formula/formula_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/file_util.h"
#include "base/lzhuf.h"
#include "base/value_store.h"
#include "formula/formula_objects.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// ---- hand-built parts of the file layout ----

std::string Packed(const std::string& plain) {
  // A packed field is the compressed length as an i32 followed by the compressed bytes, so even an
  // empty plain string yields a length word plus whatever LzhufCompress returns for it.
  std::string packed = LzhufCompress(plain);
  return Bytes().i32(static_cast<int32_t>(packed.size())).raw(packed).str();
}

// The header is two fixed words, -6 and 1000, then the total count. After the records comes a u16
// 0xFFFF end marker. Callers put a u16 kind before each record. A file whose first word is -5 is
// refused, as the damage tests show.
std::string FileOf(int32_t total, const std::string& records) {
  return Bytes().i32(-6).i32(1000).i32(total).raw(records).u16(0xFFFF).str();
}

// The compiled form of "K:C;"-like code: push 1.5, store into variable 0.
std::string TwoInstructions() {
  // Each instruction is an i32 opcode followed by four operand bytes, 8 bytes in all, so these two
  // take 16 bytes. Cutting them to 12 gives the "not whole instructions" damage case.
  return Bytes().i32(65).f32(1.5f).i32(68).u8(0).u8(0).u8(0).u8(0).str();
}
// Must match TwoInstructions exactly, since decoded code is compared with this vector by
// ExpectSameFormula.
std::vector<FormulaInstruction> TwoInstructionsCode() {
  return {FormulaInstruction::WithFloat(65, 1.5f), FormulaInstruction::WithBytes(68, 0)};
}

// The hash of "a\xB0" worked by hand from the start value 0x1F2E3D4C:
// rotl8 -> 0x2E3D4C1F, + 'a' (0x61) -> 0x2E3D4C80;
// rotl8 -> 0x3D4C802E, + (int8)0xB0 = -0x50 -> 0x3D4C7FDE.
constexpr int32_t kHandHash = 0x3D4C7FDE;
// "ABCDE" XOR DE 7F 4C 3D DE (hash bytes, low first, cycling).
const char kScrambledAbcde[] = "\x9F\x3D\x0F\x79\x9B";

// Nearly every field gets a non-default value, so a field the reader or writer skips shows up as a
// mismatch. PlainIndicatorRecord must hold the same values in file order.
std::unique_ptr<CIndicator> PlainIndicator() {
  auto f = std::make_unique<CIndicator>();
  f->name = "KDJ";
  f->code = TwoInstructionsCode();
  f->source = "K:C;";
  f->references = {{"MACD", "DIFF"}};
  f->outputs = {{"K", 1, 2, 0x0000FF}};
  f->intermediateNames = "A\xFF";
  f->paramCount = 1;
  f->paramNames[0] = "N";
  // The record stores these four values as 9, 100, 1, 1, in the order noted there, not in the
  // order of this initializer.
  f->params[0] = {9.0f, 1.0f, 100.0f, 1.0f};
  f->paramGuide = "g";
  f->usageNote = "u";
  f->description = "d";
  f->groupName = "grp";
  // In the record these become u16 excludedPeriods, i32 defaultPeriod, i32 systemFlag and u16
  // availability. The exploration record shows the middle i32 carrying its systemFlag of 1.
  f->excludedPeriods = 0x0004;
  f->defaultPeriod = 10;
  f->availability = 0x0010;
  f->stringList = "s9";
  // After the fixed 256 word, the record holds the overlay flag, the reference-line count with its
  // floats, and then buySignal. That gives 256, 1, 2, 20, 80, 0 here.
  f->mainChartOverlay = 1;
  f->referenceLines = {20.0f, 80.0f};
  return f;
}

// Field order: name, packed code, block list as a bare 0 length when empty, password hash, source
// length and bytes, references, outputs, intermediate names, parameters, four texts, the period
// and flag words, string list, then the indicator tail.
std::string PlainIndicatorRecord() {
  return Bytes()
      .text("KDJ")
      .raw(Packed(TwoInstructions()))
      .i32(0)  // no blocks
      .i32(0)  // no password
      .i32(4).raw("K:C;")
      .i32(1).text("MACD").text("DIFF")
      .i32(1).text("K").u16(1).u16(2).i32(0x0000FF)
      .text("A\xFF")
      .i32(1).text("N").f32(9).f32(100).f32(1).f32(1)  // default, maximum, minimum, step
      .text("g").text("u").text("d").text("grp")
      .u16(0x0004).i32(10).i32(0).u16(0x0010)
      .text("s9")
      .i32(256).i32(1).i32(2).f32(20).f32(80).i32(0)
      .str();
}

// A nonzero password hash means the source is stored scrambled. The second output line, with an
// empty name and colour -1, shows that -1 is written back unchanged.
std::unique_ptr<CTradeSystem> LockedTradeSystem() {
  auto f = std::make_unique<CTradeSystem>();
  f->name = "SYS1";
  f->code = TwoInstructionsCode();
  f->blockList = "blk\xFF";
  f->passwordHash = kHandHash;
  f->source = "ABCDE";
  f->outputs = {{"ENTERLONG", 1, 0, 0x00FF00}, {"", 6, 4, -1}};
  f->defaultPeriod = 2;
  // The record interleaves each entry price kind with its signal colour. The stop block after the
  // second 256 word holds first = 3, the defaults checked in
  // TradeSystemStartsWithItsInitialSettings, and targetOn and sidewaysOn set to 1.
  f->entryPriceKind = {5, 6, 7, 8};
  f->stops.targetOn = 1;
  f->stops.sidewaysOn = 1;
  f->stops.first = 3;
  return f;
}

std::string LockedTradeSystemRecord() {
  // The source field holds the five bytes of kScrambledAbcde rather than "ABCDE", because
  // passwordHash is kHandHash.
  return Bytes()
      .text("SYS1")
      .raw(Packed(TwoInstructions()))
      .raw(Packed("blk\xFF"))
      .i32(kHandHash)
      .i32(5).raw(kScrambledAbcde)
      .i32(0)
      .i32(2).text("ENTERLONG").u16(1).u16(0).i32(0x00FF00).text("").u16(6).u16(4).i32(-1)
      .text("")
      .i32(0)
      .text("").text("").text("").text("")
      .u16(0).i32(2).i32(0).u16(0)
      .text("")
      .i32(256)
      .i32(5).i32(0x0000FF).i32(6).i32(0x00FF00).i32(7).i32(0xFF00FF).i32(8).i32(0xFF0000)
      .i32(256).i32(3).i32(20).i32(1).f32(0.10f).i32(0).f32(0.081f).i32(0).i32(4).f32(0.081f).i32(1).i32(20)
      .f32(0.051f)
      .str();
}

// A system exploration, and an indicator whose buy signal is on: its
// condition record is empty, so the record ends with the flag.
std::unique_ptr<CExploration> SystemExploration() {
  // systemFlag 1 puts this formula in the system file, so in the round-trip test it is one of the
  // two records Save(true) writes.
  auto f = std::make_unique<CExploration>();
  f->name = "XG";
  f->systemFlag = 1;
  f->source = "C>O;";
  return f;
}

std::string SystemExplorationRecord() {
  // Unlike the indicators and the trade system, this record ends right after the 256 word, with no
  // class-specific fields.
  return Bytes()
      .text("XG")
      .raw(Packed(""))
      .i32(0).i32(0)
      .i32(4).raw("C>O;")
      .i32(0).i32(0).text("").i32(0)
      .text("").text("").text("").text("")
      .u16(0).i32(10).i32(1).u16(0)
      .text("")
      .i32(256)
      .str();
}

std::unique_ptr<CIndicator> BuySignalIndicator() {
  // The name's first byte is 0xB0, so in an unsigned byte-wise comparison it falls after every
  // ASCII name.
  auto f = std::make_unique<CIndicator>();
  f->name = "\xB0\xA1";  // GBK, sorts after ASCII names
  f->buySignal = 1;
  return f;
}

std::string BuySignalIndicatorRecord() {
  // Empty code is still written as a packed field, and the source length is 0. The tail 256, 0, 0,
  // 1 is overlay 0, no reference lines and buySignal 1.
  return Bytes()
      .text("\xB0\xA1")
      .raw(Packed(""))
      .i32(0).i32(0).i32(0)
      .i32(0).i32(0).text("").i32(0)
      .text("").text("").text("").text("")
      .u16(0).i32(10).i32(0).u16(0)
      .text("")
      .i32(256).i32(0).i32(0).i32(1)
      .str();
}

std::unique_ptr<CCandlesForm> CandlesForm() {
  // FormulaFile.StoredColourZeroReadsAsAutomatic finds this output line's colour in the record and
  // swaps it for 0.
  auto f = std::make_unique<CCandlesForm>();
  f->name = "RED";
  f->outputs = {{"", 1, 0, 0x0000FF}};
  return f;
}

std::string CandlesFormRecord() {
  return Bytes()
      .text("RED")
      .raw(Packed(""))
      .i32(0).i32(0).i32(0)
      .i32(0)
      .i32(1).text("").u16(1).u16(0).i32(0x0000FF)
      .text("").i32(0)
      .text("").text("").text("").text("")
      .u16(0).i32(10).i32(0).u16(0)
      .text("")
      .i32(256)
      .str();
}

// Compares the fields every formula shares, then the class-specific fields only when a has that
// class. b must then have the same class, or the ASSERT ends the helper early. inCommonList and
// selectedSignal are left out; the Assign test checks them on their own.
void ExpectSameFormula(const CFormula& a, const CFormula& b) {
  EXPECT_STREQ(a.ClassName(), b.ClassName());
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.description, b.description);
  EXPECT_EQ(a.passwordHash, b.passwordHash);
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.stringList, b.stringList);
  EXPECT_EQ(a.intermediateNames, b.intermediateNames);
  EXPECT_EQ(a.blockList, b.blockList);
  EXPECT_EQ(a.paramCount, b.paramCount);
  EXPECT_EQ(a.paramNames, b.paramNames);
  EXPECT_EQ(a.params, b.params);
  EXPECT_EQ(a.paramGuide, b.paramGuide);
  EXPECT_EQ(a.usageNote, b.usageNote);
  EXPECT_EQ(a.groupName, b.groupName);
  EXPECT_EQ(a.systemFlag, b.systemFlag);
  EXPECT_EQ(a.availability, b.availability);
  EXPECT_EQ(a.excludedPeriods, b.excludedPeriods);
  EXPECT_EQ(a.defaultPeriod, b.defaultPeriod);
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.outputs, b.outputs);
  EXPECT_EQ(a.references, b.references);
  if (auto* ia = dynamic_cast<const CIndicator*>(&a)) {
    auto* ib = dynamic_cast<const CIndicator*>(&b);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ia->mainChartOverlay, ib->mainChartOverlay);
    EXPECT_EQ(ia->referenceLines, ib->referenceLines);
    EXPECT_EQ(ia->buySignal, ib->buySignal);
  }
  if (auto* ta = dynamic_cast<const CTradeSystem*>(&a)) {
    auto* tb = dynamic_cast<const CTradeSystem*>(&b);
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(ta->entryPriceKind, tb->entryPriceKind);
    EXPECT_EQ(ta->signalColour, tb->signalColour);
    EXPECT_TRUE(ta->stops.SameValues(tb->stops));
  }
}

// kind is both the store group index and the u16 written before the record in a file image.
struct GoldenCase {
  const char* what;
  int32_t kind;
  std::function<std::unique_ptr<CFormula>()> build;
  std::function<std::string()> record;
};

const std::vector<GoldenCase>& GoldenCases() {
  // Built once on first call. The builders are called anew by each test, so every test gets fresh
  // objects.
  static const std::vector<GoldenCase> cases = {
      {"indicator with parameters and reference lines", 0, [] { return PlainIndicator(); }, PlainIndicatorRecord},
      {"indicator with buy signal", 0, [] { return BuySignalIndicator(); }, BuySignalIndicatorRecord},
      {"system exploration", 1, [] { return SystemExploration(); }, SystemExplorationRecord},
      {"locked trade system with blocks and stops", 2, [] { return LockedTradeSystem(); }, LockedTradeSystemRecord},
      {"coloured candles", 3, [] { return CandlesForm(); }, CandlesFormRecord},
  };
  return cases;
}

// ---- objects ----

TEST(FormulaPassword, HashAndScramblingFollowTheHandWorkedExample) {
  // With no bytes to fold in, the hash stays at the start value.
  EXPECT_EQ(PasswordHash(""), static_cast<int32_t>(kPasswordHashStart));
  EXPECT_EQ(PasswordHash("a\xB0"), kHandHash);
  // Scrambling XORs the text with the hash bytes in a cycle, so applying it twice with the same
  // hash restores the text.
  EXPECT_EQ(ScrambleSource("ABCDE", kHandHash), std::string(kScrambledAbcde, 5));
  EXPECT_EQ(ScrambleSource(kScrambledAbcde, kHandHash), "ABCDE");
}

// Only the first 45 bytes count. A 46th byte changes nothing, but two strings that differ in their
// 45th byte still hash apart.
TEST(FormulaPassword, OnlyTheFirst45BytesCount) {
  std::string p45(45, 'x');
  EXPECT_EQ(PasswordHash(p45 + "y"), PasswordHash(p45));
  std::string p44(44, 'x');
  EXPECT_NE(PasswordHash(p44 + "y"), PasswordHash(p44 + "z"));
}

// Table-driven run of EditFormula. The system warning is asked only for a system formula when warn
// is set. A formula with code but no source is refused with kEditFullyEncrypted. A nonzero hash
// asks for a password: nullopt cancels silently, a wrong one shows kEditPasswordWrong, and the
// right one opens the editor.
TEST(FormulaPassword, EditGateAsksAndChecks) {
  struct Case {
    const char* what;
    bool system;
    bool encrypted;
    int32_t hash;
    bool warn;
    bool answerYes;
    std::optional<std::string> password;
    bool opened;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"plain user formula", false, false, 0, true, false, std::nullopt, true, ""},
      {"system formula, user says no", true, false, 0, true, false, std::nullopt, false, ""},
      {"system formula, user says yes", true, false, 0, true, true, std::nullopt, true, ""},
      {"system formula without warning", true, false, 0, false, false, std::nullopt, true, ""},
      {"fully encrypted", false, true, 0, true, true, std::nullopt, false, kEditFullyEncrypted},
      {"password cancelled", false, false, kHandHash, true, true, std::nullopt, false, ""},
      {"wrong password", false, false, kHandHash, true, true, std::string("ab"), false, kEditPasswordWrong},
      {"right password", false, false, kHandHash, true, true, std::string("a\xB0"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIndicator f;
    f.systemFlag = c.system ? 1 : 0;
    f.passwordHash = c.hash;
    f.code = TwoInstructionsCode();
    // A formula is treated as fully encrypted when it has compiled code but an empty source.
    if (!c.encrypted) f.source = "C;";
    std::string shown, preset;
    bool editorOpened = false;
    FormulaEditHooks hooks;
    hooks.askYesNo = [&](const std::string& q) {
      EXPECT_EQ(q, kEditSystemWarning);
      return c.answerYes;
    };
    hooks.show = [&](const std::string& m) { shown = m; };
    hooks.askPassword = [&](const std::string& prompt) {
      EXPECT_EQ(prompt, kEditPasswordPrompt);
      return c.password;
    };
    // Records the preset text the editor would receive. Returning true means the editor accepted.
    hooks.openEditor = [&](CFormula&, const std::string& p) {
      editorOpened = true;
      preset = p;
      return true;
    };
    // The return value must agree with whether the editor hook actually ran.
    EXPECT_EQ(EditFormula(f, c.warn, hooks), c.opened);
    EXPECT_EQ(editorOpened, c.opened);
    EXPECT_EQ(shown, c.shown);
    if (c.opened) {
      // The preset is the password that was typed, or empty when none was asked for.
      EXPECT_EQ(preset, c.password.value_or(""));
    }
  }
}

// Each concrete formula class is made both by class name and by kind, with the matching kind field
// and a default period of 10.
TEST(FormulaObjects, CreatedByClassNameAndKind) {
  const std::vector<std::pair<const char*, int32_t>> formulas = {
      {"CIndicator", 0}, {"CExploration", 1}, {"CTradeSystem", 2}, {"CCandlesForm", 3}};
  for (const auto& [name, kind] : formulas) {
    SCOPED_TRACE(name);
    std::unique_ptr<CBaseObject> o = CreateObject(name);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->ClassName(), name);
    auto* f = dynamic_cast<CFormula*>(o.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, kind);
    EXPECT_EQ(f->defaultPeriod, 10);
    std::unique_ptr<CFormula> byKind = CreateFormula(kind);
    ASSERT_NE(byKind, nullptr);
    EXPECT_STREQ(byKind->ClassName(), name);
  }
  // The helper classes are creatable by name too.
  for (const char* name : {"CFormulaType", "CStopSet", "CConditionParam"}) {
    std::unique_ptr<CBaseObject> o = CreateObject(name);
    ASSERT_NE(o, nullptr) << name;
    EXPECT_STREQ(o->ClassName(), name);
  }
  // The abstract CFormula name, an empty name and kinds outside 0..3 all give null.
  EXPECT_EQ(CreateObject("CFormula"), nullptr);
  EXPECT_EQ(CreateObject(""), nullptr);
  for (int32_t kind : {-1, 4, 100, 0xFFFF}) EXPECT_EQ(CreateFormula(kind), nullptr) << kind;
}

// These defaults are the same numbers written in the stop block of LockedTradeSystemRecord.
TEST(FormulaObjects, TradeSystemStartsWithItsInitialSettings) {
  CTradeSystem t;
  EXPECT_EQ(t.selectedSignal, 0);
  EXPECT_EQ(t.entryPriceKind, (std::array<int32_t, 4>{5, 5, 5, 5}));
  EXPECT_EQ(t.signalColour, (std::array<int32_t, 4>{0x0000FF, 0x00FF00, 0xFF00FF, 0xFF0000}));
  EXPECT_EQ(t.stops.second, 20);
  EXPECT_FLOAT_EQ(t.stops.targetRate, 0.10f);
  EXPECT_FLOAT_EQ(t.stops.maxLossRate, 0.081f);
  EXPECT_EQ(t.stops.lossOverDaysBars, 4);
  EXPECT_EQ(t.stops.sidewaysBars, 20);
  EXPECT_FLOAT_EQ(t.stops.sidewaysRate, 0.051f);
}

// Counts its own destruction, to see the array destroy what it drops.
struct Tracked : CBaseObject {
  // gone must outlive the object, because the destructor writes through it.
  explicit Tracked(int* gone) : gone_(gone) {}
  ~Tracked() override { ++*gone_; }
  const char* ClassName() const override { return "Tracked"; }
  void Serialize(ArchiveReader&) override {}
  bool Serialize(ArchiveWriter&) const override { return true; }
  int* gone_;
};

// A minimal concrete array, so ownership can be checked without formula classes.
struct TrackedArray : CBaseArray {
  const char* ClassName() const override { return "TrackedArray"; }
  void Serialize(ArchiveReader&) override {}
  bool Serialize(ArchiveWriter&) const override { return true; }
};

// Trace: four adds at indices 0..3. RemoveAt(1) destroys the second element, leaving the raw
// objects 0, 2 and 3. Remove(raw[3]) leaves 0 and 2. InsertAt(0) gives new, 0, 2, so raw[2] is
// found at index 2. RemoveAll destroys three more, making 5 in all, and the array's destructor
// takes the last one for 6.
TEST(FormulaObjects, BaseArrayOwnsItsElements) {
  int gone = 0;
  {
    TrackedArray a;
    std::vector<CBaseObject*> raw;
    for (int i = 0; i < 4; ++i) {
      auto t = std::make_unique<Tracked>(&gone);
      raw.push_back(t.get());
      EXPECT_EQ(a.Add(std::move(t)), static_cast<size_t>(i));
    }
    EXPECT_EQ(a.GetAt(3), raw[3]);
    EXPECT_EQ(a.GetAt(4), nullptr);
    // A size_t that wrapped to its maximum is just out of range and gives null.
    EXPECT_EQ(a.GetAt(static_cast<size_t>(-1)), nullptr);
    EXPECT_FALSE(a.RemoveAt(4));
    EXPECT_TRUE(a.RemoveAt(1));
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(a.GetAt(1), raw[2]);
    EXPECT_TRUE(a.Remove(raw[3]));
    // Removing an object no longer held returns false and destroys nothing more.
    EXPECT_FALSE(a.Remove(raw[3]));
    EXPECT_EQ(gone, 2);
    a.InsertAt(0, std::make_unique<Tracked>(&gone));
    EXPECT_EQ(a.GetSize(), 3u);
    EXPECT_EQ(a.Find(raw[2]), 2);
    a.RemoveAll();
    EXPECT_EQ(gone, 5);
    EXPECT_EQ(a.GetSize(), 0u);
    a.Add(std::make_unique<Tracked>(&gone));
  }
  EXPECT_EQ(gone, 6);
}

// Assign copies every compared field between objects of one class, but the target keeps its own
// inCommonList mark.
TEST(FormulaObjects, AssignCopiesEveryFieldOfTheSameClass) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CFormula> from = c.build();
    std::unique_ptr<CFormula> to = CreateFormula(c.kind);
    to->inCommonList = true;
    ASSERT_TRUE(to->Assign(*from));
    ExpectSameFormula(*to, *from);
    EXPECT_TRUE(to->inCommonList);  // the store's mark stays with the object
  }
  CTradeSystem t;
  // selectedSignal is not compared by ExpectSameFormula, so it is checked here directly.
  t.selectedSignal = 3;
  CTradeSystem u;
  ASSERT_TRUE(u.Assign(t));
  EXPECT_EQ(u.selectedSignal, 3);
  CIndicator i;
  // Assign across classes returns false both ways.
  EXPECT_FALSE(i.Assign(t));
  EXPECT_FALSE(t.Assign(i));
}

TEST(FormulaObjects, GroupRecordRoundTrip) {
  Bytes b;
  // A group record is 256, kind, count, then records with no u16 kind prefix.
  b.i32(256).i32(0).i32(2).raw(PlainIndicatorRecord()).raw(BuySignalIndicatorRecord());
  CFormulaType group;
  ArchiveReader r(b.str());
  group.Serialize(r);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(group.kind, 0);
  // Reading sets the group name from the kind, not from the bytes.
  EXPECT_EQ(group.groupName, FormulaGroupName(0));
  ASSERT_EQ(group.GetSize(), 2u);
  ExpectSameFormula(*group.Formula(0), *PlainIndicator());
  ExpectSameFormula(*group.Formula(1), *BuySignalIndicator());
  ArchiveWriter w;
  ASSERT_TRUE(group.Serialize(w));
  // Writing must reproduce the input byte for byte.
  EXPECT_EQ(w.data(), b.str());

  // A kind outside 0..3 or a cut record leaves the group as it was.
  for (const std::string& bad : {Bytes().i32(256).i32(4).i32(0).str(), b.str().substr(0, b.size() - 1)}) {
    ArchiveReader rb(bad);
    group.Serialize(rb);
    EXPECT_FALSE(rb.ok());
    EXPECT_EQ(group.GetSize(), 2u);
  }
}

TEST(FormulaObjects, InstructionOperands) {
  FormulaInstruction f = FormulaInstruction::WithFloat(65, -2.25f);
  EXPECT_FLOAT_EQ(f.OperandFloat(), -2.25f);
  // The operand bytes 1, 2, 3, 128 read as a little-endian int give 0x80030201.
  FormulaInstruction b = FormulaInstruction::WithBytes(70, 1, 2, 3, 128);
  EXPECT_EQ(EncodeInstructions({b}), Bytes().i32(70).u8(1).u8(2).u8(3).u8(128).str());
  EXPECT_EQ(b.OperandInt(), static_cast<int32_t>(0x80030201u));
  std::vector<FormulaInstruction> code;
  // Nine bytes are not a whole number of 8-byte instructions, so decoding fails.
  EXPECT_FALSE(DecodeInstructions(std::string(9, '\0'), code));
  // Any i32 opcode, 65281 here, is kept as it is.
  ASSERT_TRUE(DecodeInstructions(Bytes().i32(65281).i32(7).str(), code));
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].opcode, 65281);
  EXPECT_EQ(code[0].OperandInt(), 7);
}

// ---- the file format ----

TEST(FormulaFile, GoldenRecordsWriteAndReadByTheLayout) {
  // For each golden case, one store writes the record and a second store reads the same image
  // back.
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CFormula> built = c.build();
    // IsSystem picks which of the two files the record belongs to.
    bool system = built->IsSystem();
    // One record behind its u16 kind, with the header total 1.
    const std::string golden = FileOf(1, Bytes().u16(static_cast<unsigned>(c.kind)).raw(c.record()).str());

    FormulaStore writer;
    ASSERT_NE(writer.Insert(c.build(), c.kind, false), nullptr);
    int32_t written = -1;
    // written receives the number of records put into this image.
    std::optional<std::string> image = writer.EncodeFile(system, &written);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(written, 1);
    EXPECT_EQ(*image, golden);
    // The other file gets no record but still the store's total.
    EXPECT_EQ(writer.EncodeFile(!system), FileOf(1, ""));

    FormulaStore reader;
    EXPECT_EQ(reader.LoadBytes(golden, "Formula.usr"), 1);
    EXPECT_EQ(reader.LastError(), "");
    const CFormula* got = reader.Find(built->name, c.kind);
    ASSERT_NE(got, nullptr);
    ExpectSameFormula(*got, *built);
  }
}

// The writer keeps -1 as -1, so a stored 0 colour only comes from an existing file, and reading
// maps it to -1.
TEST(FormulaFile, StoredColourZeroReadsAsAutomatic) {
  std::string record = CandlesFormRecord();
  // The colour is the last field of the one output line: 0x0000FF -> 0.
  std::string line = Bytes().text("").u16(1).u16(0).i32(0x0000FF).str();
  size_t at = record.find(line);
  ASSERT_NE(at, std::string::npos);
  record.replace(at, line.size(), Bytes().text("").u16(1).u16(0).i32(0).str());
  FormulaStore store;
  ASSERT_EQ(store.LoadBytes(FileOf(1, Bytes().u16(3).raw(record).str()), "f"), 1);
  const CFormula* f = store.Find("RED", 3);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->outputs.size(), 1u);
  EXPECT_EQ(f->outputs[0].colour, -1);
}

TEST(FormulaFile, PasswordProtectedSourceIsScrambledOnDiskAndPlainInMemory) {
  TempDir dir;
  FormulaStore store;
  // Directories end in '/'. Only User is created, since Save(false) writes only the user file.
  store.SetDirectories(dir / "System/", dir / "User/");
  std::filesystem::create_directories(dir / "User");
  auto f = LockedTradeSystem();
  f->source = "ENTERLONG:CROSS(C,MA(C,5));";
  // This hash equals kHandHash, so scrambling with kHandHash predicts the exact bytes on disk.
  f->passwordHash = PasswordHash("a\xB0");
  std::string clear = f->source;
  store.Insert(std::move(f), 2, false);
  ASSERT_EQ(store.Save(false), 1);
  std::string disk = ReadFile(store.FilePath(false));
  EXPECT_EQ(disk.find(clear), std::string::npos);
  EXPECT_NE(disk.find(ScrambleSource(clear, kHandHash)), std::string::npos);

  FormulaStore back;
  // Loading unscrambles the source with the stored hash, and CheckPassword then compares the hash
  // of the given text.
  ASSERT_EQ(back.Load(store.FilePath(false)), 1);
  const CFormula* got = back.Find("SYS1", 2);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->source, clear);
  EXPECT_TRUE(got->CheckPassword("a\xB0"));
  EXPECT_FALSE(got->CheckPassword("a"));

  // Without a password the text is stored as it is.
  FormulaStore plain;
  plain.Insert(PlainIndicator(), 0, false);
  EXPECT_NE(plain.EncodeFile(false)->find(Bytes().i32(4).raw("K:C;").str()), std::string::npos);
}

// Six formulas: a system MACD plus the five golden ones, of which the exploration is the only
// system formula. So the system file gets two records and the user file four.
TEST(FormulaFile, SystemAndUserFilesRoundTripFieldByFieldAndByteByByte) {
  TempDir dir;
  std::filesystem::create_directories(dir / "System");
  std::filesystem::create_directories(dir / "User");
  FormulaStore store;
  store.SetDirectories(dir / "System/", dir / "User/");
  auto sysIndicator = PlainIndicator();
  sysIndicator->name = "MACD";
  sysIndicator->systemFlag = 1;
  store.Insert(std::move(sysIndicator), 0, false);
  for (const GoldenCase& c : GoldenCases()) store.Insert(c.build(), c.kind, false);
  ASSERT_EQ(store.TotalCount(), 6);
  EXPECT_EQ(store.Save(true), 2);   // MACD and the system exploration
  EXPECT_EQ(store.Save(false), 4);

  FormulaStore back;
  back.SetDirectories(dir / "System/", dir / "User/");
  // StartupLoad reads both files. The groups must come back in the same order, and re-encoding
  // must match both files byte for byte.
  EXPECT_TRUE(back.StartupLoad(std::nullopt));
  ASSERT_EQ(back.TotalCount(), 6);
  for (int32_t k = 0; k < kFormulaKindCount; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(back.Group(k).GetSize(), store.Group(k).GetSize());
    for (size_t i = 0; i < store.Group(k).GetSize(); ++i) {
      ExpectSameFormula(*back.Group(k).Formula(i), *store.Group(k).Formula(i));
    }
  }
  EXPECT_EQ(*back.EncodeFile(true), ReadFile(dir / "System/Formula.sys"));
  EXPECT_EQ(*back.EncodeFile(false), ReadFile(dir / "User/Formula.usr"));
}

// Each spoiled formula is one the reader would refuse. EncodeFile then gives nullopt, Save returns
// -1, and the existing user file keeps its bytes.
TEST(FormulaFile, SaveRefusesWhatTheReaderCouldNotTakeBack) {
  TempDir dir;
  std::filesystem::create_directories(dir / "User");
  const std::string before = "the user's file";
  // A file already in place lets the test show that a refused save neither truncates nor replaces
  // it.
  WriteFile(dir / "User/Formula.usr", before);

  struct Case {
    const char* what;
    std::function<void(CIndicator&)> spoil;
  };
  const std::vector<Case> cases = {
      {"more instructions than the working buffer",
       [](CIndicator& f) { f.code.assign(kMaxStoredInstructions + 1, FormulaInstruction::WithInt(65, 1)); }},
      {"block list above the working buffer", [](CIndicator& f) { f.blockList.assign(kMaxPackedBytes + 1, 'b'); }},
      {"eight reference lines", [](CIndicator& f) { f.referenceLines.assign(8, 1.0f); }},
      {"17 parameters", [](CIndicator& f) { f.paramCount = 17; }},
      {"negative parameter count", [](CIndicator& f) { f.paramCount = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormulaStore store;
    store.SetDirectories(dir / "System/", dir / "User/");
    auto f = PlainIndicator();
    c.spoil(*f);
    store.Insert(std::move(f), 0, false);
    EXPECT_FALSE(store.EncodeFile(false).has_value());
    EXPECT_EQ(store.Save(false), -1);
    EXPECT_EQ(ReadFile(dir / "User/Formula.usr"), before);
  }
  // The largest storable compiled form still goes through.
  FormulaStore store;
  auto f = PlainIndicator();
  f->code.assign(kMaxStoredInstructions, FormulaInstruction::WithInt(65, 1));
  store.Insert(std::move(f), 0, false);
  std::optional<std::string> image = store.EncodeFile(false);
  ASSERT_TRUE(image.has_value());
  FormulaStore back;
  ASSERT_EQ(back.LoadBytes(*image, "f"), 1);
  EXPECT_EQ(back.Find("KDJ", 0)->code.size(), kMaxStoredInstructions);
}

// ---- store operations ----

std::unique_ptr<CFormula> Named(int32_t kind, const std::string& name) {
  // A blank formula of that kind carrying only a name.
  std::unique_ptr<CFormula> f = CreateFormula(kind);
  f->name = name;
  return f;
}

// The names of one group, in stored order.
std::vector<std::string> Names(const FormulaStore& s, int32_t kind) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.Group(kind).GetSize(); ++i) out.push_back(s.Group(kind).Formula(i)->name);
  return out;
}

// Names compare as unsigned bytes, so the 0xB0 name sorts after "ZZ". Other groups stay empty but
// already have their names.
TEST(FormulaStoreOps, InsertKeepsByteWiseNameOrder) {
  FormulaStore s;
  s.Insert(Named(0, "MACD"), 0, false);
  s.Insert(Named(0, "KDJ"), 0, false);
  EXPECT_EQ(Names(s, 0), (std::vector<std::string>{"KDJ", "MACD"}));
  s.Insert(Named(0, "\xB0\xA1"), 0, false);
  s.Insert(Named(0, "ZZ"), 0, false);
  s.Insert(Named(0, "A"), 0, false);
  EXPECT_EQ(Names(s, 0), (std::vector<std::string>{"A", "KDJ", "MACD", "ZZ", "\xB0\xA1"}));
  EXPECT_EQ(s.TotalCount(), 5);
  for (int32_t k = 1; k < kFormulaKindCount; ++k) EXPECT_EQ(s.Group(k).GetSize(), 0u);
  EXPECT_EQ(s.Group(2).groupName, FormulaGroupName(2));
}

// With replace set, an existing formula of the same name is overwritten by Assign and the same
// pointer is returned. Without it, a second entry goes after the first, and Find returns the
// first.
TEST(FormulaStoreOps, InsertWithReplaceAssignsWithoutReplaceAddsASecond) {
  FormulaStore s;
  CFormula* first = s.Insert(Named(0, "KDJ"), 0, false);
  ASSERT_NE(first, nullptr);
  auto newer = PlainIndicator();
  CFormula* kept = s.Insert(std::move(newer), 0, true);
  EXPECT_EQ(kept, first);
  EXPECT_EQ(s.TotalCount(), 1);
  ExpectSameFormula(*first, *PlainIndicator());

  CFormula* second = s.Insert(Named(0, "KDJ"), 0, false);
  EXPECT_NE(second, first);
  EXPECT_EQ(s.TotalCount(), 2);
  EXPECT_EQ(s.Find("KDJ", 0), first);  // the first of equal names
  EXPECT_EQ(s.Group(0).Formula(1), second);
}

// Refused: a null object, a kind outside 0..3, a class that does not match the kind, and an object
// whose kind field disagrees with its class. None of them is stored.
TEST(FormulaStoreOps, InsertRefusesAKindThatDoesNotFit) {
  FormulaStore s;
  EXPECT_EQ(s.Insert(nullptr, 0, false), nullptr);
  EXPECT_EQ(s.Insert(Named(0, "A"), 1, false), nullptr);
  EXPECT_EQ(s.Insert(Named(0, "A"), 4, false), nullptr);
  EXPECT_EQ(s.Insert(Named(0, "A"), -1, false), nullptr);
  auto wrongKind = Named(0, "A");
  wrongKind->kind = 2;  // an indicator claiming to be a trade system
  EXPECT_EQ(s.Insert(std::move(wrongKind), 2, false), nullptr);
  EXPECT_EQ(s.TotalCount(), 0);
}

// Find matches the exact, case-sensitive name within the one group named by kind.
TEST(FormulaStoreOps, FindByKindAndExactName) {
  FormulaStore s;
  CFormula* kdj = s.Insert(Named(0, "KDJ"), 0, false);
  CFormula* xg = s.Insert(Named(1, "KDJ"), 1, false);
  EXPECT_EQ(s.Find("KDJ", 0), kdj);
  EXPECT_EQ(s.Find("KDJ", 1), xg);
  EXPECT_EQ(s.Find("KDJ", 2), nullptr);
  EXPECT_EQ(s.Find("kdj", 0), nullptr);
  EXPECT_EQ(s.Find("KD", 0), nullptr);
  for (int32_t k : {-1, 4, 100}) EXPECT_EQ(s.Find("KDJ", k), nullptr) << k;
}

// Removing a formula destroys it and drops it from the common indicators. A pointer the store no
// longer holds, or never held, gives false.
TEST(FormulaStoreOps, RemoveDestroysAndLeavesTheCommonIndicators) {
  FormulaStore s;
  CFormula* kdj = s.Insert(Named(0, "KDJ"), 0, false);
  CFormula* rsi = s.Insert(Named(0, "RSI"), 0, false);
  s.SetCommon(kdj, true);
  ASSERT_EQ(s.CommonIndicators().size(), 1u);
  EXPECT_TRUE(s.Remove(kdj));
  EXPECT_EQ(s.TotalCount(), 1);
  EXPECT_EQ(s.Find("KDJ", 0), nullptr);
  EXPECT_TRUE(s.CommonIndicators().empty());
  EXPECT_FALSE(s.Remove(kdj));
  CIndicator stranger;
  EXPECT_FALSE(s.Remove(&stranger));
  EXPECT_EQ(s.Find("RSI", 0), rsi);
}

// The common list is text made of "kind,name;" entries. SetCommon appends or removes an entry,
// sets the object's flag, and passes the new text to the writer, once for each of the five calls
// here.
TEST(FormulaStoreOps, CommonListAddAndRemove) {
  FormulaStore s;
  std::vector<std::string> writes;
  s.SetCommonListWriter([&](const std::string& t) { writes.push_back(t); });
  CFormula* xkdj = s.Insert(Named(0, "XKDJ"), 0, false);
  CFormula* kdj = s.Insert(Named(0, "KDJ"), 0, false);
  CFormula* sys = s.Insert(Named(2, "SYS"), 2, false);
  const std::string initial = kInitialCommonList;
  // The initial text alone marks nothing, so KDJ is not yet among CommonIndicators.
  EXPECT_EQ(s.CommonListText(), "0,DMI;0,KDJ;0,MACD;0,OBV;0,RSI;");

  s.SetCommon(xkdj, true);
  EXPECT_EQ(s.CommonListText(), initial + "0,XKDJ;");
  EXPECT_TRUE(xkdj->inCommonList);
  ASSERT_EQ(s.CommonIndicators().size(), 1u);
  EXPECT_EQ(s.CommonIndicators()[0], xkdj);
  // Any kind may be listed in the text, but CommonIndicators holds only kind 0.
  s.SetCommon(sys, true);
  EXPECT_EQ(s.CommonListText(), initial + "0,XKDJ;2,SYS;");
  EXPECT_EQ(s.CommonIndicators().size(), 1u);  // only indicators

  // KDJ's entry comes from the initial text, so its flag is set by hand before the removal.
  kdj->inCommonList = true;
  s.SetCommon(kdj, false);
  EXPECT_EQ(s.CommonListText(), "0,DMI;0,MACD;0,OBV;0,RSI;0,XKDJ;2,SYS;");
  s.SetCommon(sys, false);
  s.SetCommon(xkdj, false);
  EXPECT_EQ(s.CommonListText(), "0,DMI;0,MACD;0,OBV;0,RSI;");
  EXPECT_FALSE(xkdj->inCommonList);
  EXPECT_TRUE(s.CommonIndicators().empty());
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes.back(), s.CommonListText());
}

// ApplyCommonListText marks KDJ from a whole entry. Removal deletes only the first entry that
// starts at the beginning or after a ';'.
TEST(FormulaStoreOps, RemovalTakesAWholeEntryOnly) {
  // A list text from the settings may hold foreign entries; "0,KDJ;" inside
  // "x0,KDJ;" is not the entry of KDJ.
  FormulaStore s;
  CFormula* kdj = s.Insert(Named(0, "KDJ"), 0, false);
  s.ApplyCommonListText("x0,KDJ;A;0,KDJ;0,KDJ;");
  ASSERT_TRUE(kdj->inCommonList);
  s.SetCommon(kdj, false);
  EXPECT_EQ(s.CommonListText(), "x0,KDJ;A;0,KDJ;");  // the first whole entry only
  EXPECT_FALSE(kdj->inCommonList);
}

// Appending and then removing the same entry must give back the exact earlier text.
TEST(FormulaStoreOps, AddingThenRemovingRestoresTheText) {
  FormulaStore s;
  CFormula* f = s.Insert(Named(0, "MYIND"), 0, false);
  const std::string before = s.CommonListText();
  s.SetCommon(f, true);
  EXPECT_EQ(s.CommonListText(), before + "0,MYIND;");
  s.SetCommon(f, false);
  EXPECT_EQ(s.CommonListText(), before);
}

TEST(FormulaStoreOps, StartupReadsTheCommonListOrWritesTheInitialOne) {
  TempDir dir;
  // Three system records of kinds 0, 1 and 3. There is no user file.
  WriteFile(dir / "System/Formula.sys",
            FileOf(3, Bytes()
                          .u16(0).raw(PlainIndicatorRecord())            // KDJ
                          .u16(1).raw(SystemExplorationRecord())         // XG
                          .u16(3).raw(CandlesFormRecord())               // RED
                          .str()));
  ValueStore settings(dir / "settings", "k");

  FormulaStore s;
  s.SetDirectories(dir / "System/", dir / "User/");
  s.BindSettings(&settings);
  // With no stored value, the initial list is written to the bound settings and applied. Of its
  // names only KDJ exists here.
  ASSERT_TRUE(s.StartupLoad());  // no user file: fine
  EXPECT_EQ(s.TotalCount(), 3);
  EXPECT_EQ(settings.Get(kHostFormulaValue), std::optional<std::string>(kInitialCommonList));
  ASSERT_EQ(s.CommonIndicators().size(), 1u);
  EXPECT_EQ(s.CommonIndicators()[0]->name, "KDJ");
  EXPECT_TRUE(s.Find("KDJ", 0)->inCommonList);

  // 35 characters plus a trailing NUL. Entries with an unknown name, a bad kind, no comma or no
  // text mark nothing. XG, RED and the final KDJ are marked, and the kept text drops the NUL.
  settings.Set(kHostFormulaValue, std::string("1,XG;3,RED;0,NONE;x,KDJ;0KDJ;;0,KDJ", 35) + '\0');
  FormulaStore t;
  t.SetDirectories(dir / "System/", dir / "User/");
  t.BindSettings(&settings);
  ASSERT_TRUE(t.StartupLoad());
  EXPECT_TRUE(t.Find("XG", 1)->inCommonList);
  EXPECT_TRUE(t.Find("RED", 3)->inCommonList);
  EXPECT_TRUE(t.Find("KDJ", 0)->inCommonList);  // the last entry, without ';'
  ASSERT_EQ(t.CommonIndicators().size(), 1u);
  EXPECT_EQ(t.CommonListText(), "1,XG;3,RED;0,NONE;x,KDJ;0KDJ;;0,KDJ");

  FormulaStore none;
  // With no system file, StartupLoad fails.
  none.SetDirectories(dir / "Nowhere/", dir / "User/");
  EXPECT_FALSE(none.StartupLoad(std::nullopt));
}

// ---- damaged and hostile files ----

std::string TwoRecordFile() {
  // An indicator followed by a trade system, so truncation reaches every field type, including the
  // stop block.
  return FileOf(2, Bytes().u16(0).raw(PlainIndicatorRecord()).u16(2).raw(LockedTradeSystemRecord()).str());
}

// A store that already holds one system formula, as after "Formula.sys".
struct Loaded {
  TempDir dir;
  FormulaStore store;
  std::vector<std::string> messages;
  Loaded() {
    store.SetDirectories(dir / "System/", dir / "User/");
    // Every message the store reports is collected, so tests can check there is exactly one.
    store.SetMessageSink([this](const std::string& m) { messages.push_back(m); });
    auto sys = PlainIndicator();
    sys->name = "SYSIND";
    sys->systemFlag = 1;
    store.Insert(std::move(sys), 0, false);
  }
  std::string UserPath() { return dir / "User/Formula.usr"; }
  // A refused load must leave only SYSIND in the store, leave the file's bytes alone, and create
  // no .damaged copy.
  void ExpectUntouched(const std::string& bytes) {
    EXPECT_EQ(store.TotalCount(), 1);
    EXPECT_NE(store.Find("SYSIND", 0), nullptr);
    for (int32_t k = 1; k < kFormulaKindCount; ++k) EXPECT_EQ(store.Group(k).GetSize(), 0u);
    EXPECT_EQ(ReadFile(UserPath()), bytes);
    EXPECT_FALSE(FileExists(UserPath() + ".damaged"));
  }
};

std::string MessageFor(const std::string& path) {
  // Every file error message starts with this fixed text, then the path, then a reason after it.
  return std::string("文件操作时出现以下错误:\n文件名称: ") + path + "\n错误信息: ";
}

TEST(FormulaDamage, EveryTruncationIsRefusedAndChangesNothing) {
  // A whole copy must load first, so each shorter prefix fails only because it was cut.
  const std::string whole = TwoRecordFile();
  {
    Loaded ok;
    WriteFile(ok.UserPath(), whole);
    ASSERT_EQ(ok.store.Load(ok.UserPath()), 2);
  }
  // Every prefix from empty up to one byte short is refused with one message that carries a
  // reason, and LastError repeats that message.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    Loaded l;
    WriteFile(l.UserPath(), whole.substr(0, n));
    EXPECT_EQ(l.store.Load(l.UserPath()), 0);
    ASSERT_EQ(l.messages.size(), 1u);
    EXPECT_EQ(l.messages[0].rfind(MessageFor(l.UserPath()), 0), 0u);
    EXPECT_GT(l.messages[0].size(), MessageFor(l.UserPath()).size());  // with a reason
    EXPECT_EQ(l.store.LastError(), l.messages[0]);
    l.ExpectUntouched(whole.substr(0, n));
    // Stops at the first failing length, so a single fault does not report once per byte.
    if (HasFailure()) return;
  }
}

std::string WithKind(unsigned kind) {
  // Replaces the second record's kind prefix. Kind 101 ends the records quietly, while other kinds
  // above 3 are refused.
  return FileOf(2, Bytes().u16(0).raw(PlainIndicatorRecord()).u16(kind).raw(CandlesFormRecord()).str());
}

std::string IndicatorWith(const std::string& from, const std::string& to) {
  // Swaps the first match of a byte pattern. It returns empty when the pattern is absent, which
  // the test asserts against, so a pattern that no longer matches is caught.
  std::string r = PlainIndicatorRecord();
  size_t at = r.find(from);
  if (at == std::string::npos) return {};
  r.replace(at, from.size(), to);
  return FileOf(1, Bytes().u16(0).raw(r).str());
}

TEST(FormulaDamage, HostileFilesAreRefusedWithTheMessage) {
  const std::string codeField = Packed(TwoInstructions());
  const std::string refs = Bytes().i32(1).text("MACD").text("DIFF").str();
  const std::string outs = Bytes().i32(1).text("K").u16(1).u16(2).i32(0x0000FF).str();
  const std::string params = Bytes().i32(1).text("N").str();
  const std::string lines = Bytes().i32(2).f32(20).f32(80).str();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"record kind 4", WithKind(4)},
      {"record kind 50", WithKind(50)},
      {"record kind 100", WithKind(100)},
      {"compiled size above the working buffer", IndicatorWith(codeField, Bytes().i32(65537).str())},
      {"negative compiled size", IndicatorWith(codeField, Bytes().i32(-1).str())},
      {"compiled size past the data", IndicatorWith(codeField, Bytes().i32(60000).raw("x").str())},
      {"compiled bytes that are not LZHUF", IndicatorWith(codeField, Bytes().i32(8).u32(0xFFFFFFFF).u32(0).str())},
      {"unpacked length above the working buffer",
       IndicatorWith(codeField, Bytes().i32(4).u32(1000000).str())},
      {"compiled form not whole instructions",
       IndicatorWith(codeField, Packed(TwoInstructions().substr(0, 12)))},
      {"huge reference count", IndicatorWith(refs, Bytes().i32(0x7FFFFFFF).str())},
      {"negative reference count", IndicatorWith(refs, Bytes().i32(-2).str())},
      {"huge output count", IndicatorWith(outs, Bytes().i32(0x10000000).str())},
      {"17 parameters", IndicatorWith(params, Bytes().i32(17).text("N").str())},
      {"8 reference lines", IndicatorWith(lines, Bytes().i32(8).f32(20).f32(80).str())},
      {"source length past the data", IndicatorWith(Bytes().i32(4).raw("K:C;").str(), Bytes().i32(0x7FFFFFF0).str())},
      {"negative source length", IndicatorWith(Bytes().i32(4).raw("K:C;").str(), Bytes().i32(-4).str())},
      {"name with a 32-bit length past the data", IndicatorWith(Bytes().text("KDJ").str(),
                                                                 Bytes().u8(0xFF).u16(0xFFFF).u32(0xFFFFFFF0).str())},
      {"name with the unused length 0xFFFE", IndicatorWith(Bytes().text("KDJ").str(), Bytes().u8(0xFF).u16(0xFFFE).str())},
      {"end marker missing", TwoRecordFile().substr(0, TwoRecordFile().size() - 2)},
      // Perhaps the user's formulas under a damaged first word: named, kept.
      {"not a formula file", Bytes().i32(-5).i32(1000).i32(0).u16(0xFFFF).str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    Loaded l;
    WriteFile(l.UserPath(), c.bytes);
    EXPECT_EQ(l.store.Load(l.UserPath()), 0);
    ASSERT_EQ(l.messages.size(), 1u);
    EXPECT_EQ(l.messages[0].rfind(MessageFor(l.UserPath()), 0), 0u);
    // The load must refuse the file without keeping any record from it.
    l.ExpectUntouched(c.bytes);
  }
}

// These files load without any message. An empty store file reads nothing, kind 101 stops after
// one record, and the header total is not used as a record count.
TEST(FormulaDamage, QuietCasesFollowTheFileRules) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t read;
  };
  const std::vector<Case> cases = {
      {"empty store file", FileOf(0, ""), 0},
      {"kind 101 ends the records", WithKind(101), 1},
      {"count in the header is not trusted", FileOf(0x7FFFFFFF, Bytes().u16(0).raw(PlainIndicatorRecord()).str()), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    WriteFile(l.UserPath(), c.bytes);
    EXPECT_EQ(l.store.Load(l.UserPath()), c.read);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.store.TotalCount(), 1 + c.read);
  }
  // A missing user file is not an error: it reads 0 records and sends no message.
  Loaded missing;
  EXPECT_EQ(missing.store.Load(missing.UserPath()), 0);
  EXPECT_TRUE(missing.messages.empty());
}

// The load is all-or-nothing: a bad kind in the second record drops the good first record too.
TEST(FormulaDamage, ABadKindAfterGoodRecordsKeepsNoneOfThem) {
  Loaded l;
  const std::string bytes = WithKind(7);
  WriteFile(l.UserPath(), bytes);
  EXPECT_EQ(l.store.Load(l.UserPath()), 0);
  EXPECT_EQ(l.store.Find("KDJ", 0), nullptr);
  l.ExpectUntouched(bytes);
}

// After a damaged load, Save keeps the user's bytes in the file path plus ".damaged" and then
// writes the new file, which loads back with one record.
TEST(FormulaDamage, ASaveAfterADamagedLoadKeepsTheUsersBytesAside) {
  Loaded l;
  const std::string bytes = TwoRecordFile().substr(0, 40);
  WriteFile(l.UserPath(), bytes);
  EXPECT_EQ(l.store.Load(l.UserPath()), 0);
  l.store.Insert(Named(0, "NEW"), 0, false);
  EXPECT_EQ(l.store.Save(false), 1);
  EXPECT_EQ(ReadFile(l.UserPath() + ".damaged"), bytes);
  FormulaStore back;
  EXPECT_EQ(back.Load(l.UserPath()), 1);
  EXPECT_NE(back.Find("NEW", 0), nullptr);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A store that was never given its directories (nothing loaded) has no file
// to write: saving refuses instead of writing into the working directory.
TEST(FormulaStoreWithoutDirectories, SavesNothingAnywhere) {
  test::TempDir dir;
  // Holds the old working directory so it can be restored.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // Saving from inside the temp directory means any stray relative write lands where it can be
  // detected.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Never given directories, so it has no file path.
  FormulaStore store;
  const int32_t user = store.Save(false);
  const int32_t system = store.Save(true);
  std::string bytes;
  const ReadResult userFile = ReadWholeFile("Formula.usr", bytes);
  const ReadResult systemFile = ReadWholeFile("Formula.sys", bytes);
  // Restored before the expectations and before TempDir removes the directory at scope end.
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(user, -1);
  EXPECT_EQ(system, -1);
  EXPECT_NE(userFile, ReadResult::kOk);
  EXPECT_NE(systemFile, ReadResult::kOk);
}

}  // namespace
}  // namespace hx
