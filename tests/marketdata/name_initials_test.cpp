// Pinyin initials of GBK names, used by the keyboard wizard and the search.
#include <gtest/gtest.h>

#include <string>

#include "marketdata/block.h"
#include "marketdata/instrument.h"

namespace hx {
namespace {

std::string Gb(unsigned lead, unsigned trail) {
  return std::string{static_cast<char>(lead), static_cast<char>(trail)};
}

TEST(NameInitials, BytesAndCharacters) {
  struct Case {
    const char* label;
    std::string name, initials;
  };
  const Case cases[] = {
      {"leading star, letters, 中", "*ab\xD6\xD0z", "ABZZ"},
      {"only a leading star is skipped", "**a*b", "*A*B"},
      {"digits and symbols copied", "IF2406-c~", "IF2406-C~"},
      {"full-width digit and letter", "\xA3\xB0\xA3\xE1\xA3\xC1", "0AA"},
      {"symbol without reading", "\xA1\xA2" "a", " A"},
      {"bad trail consumes both", "\xD6\x41" "b", "B"},
      {"bad trail 0xFF", "\xD6\xFF" "c", "C"},
      {"bad trail 0xA0", "\xB0\xA0" "d", "D"},
      {"dropped single bytes", std::string("\x01\x1F \x7F\x80\x9F\xA0\xFF", 8) + "e", "E"},
      {"NUL byte dropped", std::string("f\0g", 3), "FG"},
      {"lead byte cut off at the end", "g\xD6", "G"},
      {"empty", "", ""},
      {"star alone", "*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(NameInitials(c.name), c.initials);
  }
}

TEST(NameInitials, TableEntries) {
  struct Case {
    unsigned lead, trail;
    char initial;
  };
  const Case cases[] = {
      {0xD6, 0xD0, 'Z'},  // 中
      {0xB0, 0xA1, 'A'},  // 啊, first of level 1
      {0xD9, 0xDA, 'T'},  // 仝, level 2
      {0xDA, 0xF7, 'K'},  // 邝
      {0xD8, 0xC2, 'M'},  // 芈
      {0xEA, 0xF1, 'J'},  // 犟
      {0xF7, 0xFA, 'Y'},  // 鼹, near the end of level 2
      {0xA3, 0xB0, '0'},  // full-width 0
      {0xA3, 0xB9, '9'},
      {0xA3, 0xC1, 'A'},  // full-width A
      {0xA3, 0xDA, 'Z'},
      {0xA3, 0xE1, 'A'},  // full-width a
      {0xA3, 0xFA, 'Z'},
      {0xA1, 0xA2, ' '},  // 、
      {0xA1, 0xA1, ' '},  // ideographic space
      {0xD7, 0xFA, ' '},  // empty cells after level 1
      {0xFE, 0xFE, ' '},  // last cell of the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.lead << c.trail);
    EXPECT_EQ(NameInitials(Gb(c.lead, c.trail)), std::string(1, c.initial));
  }
}

// Level 1 of GB2312 (B0A1..D7F9) is sorted by pinyin: its initials never go
// back, and each letter starts at the well-known first character.
TEST(NameInitials, LevelOneFollowsPinyinOrder) {
  struct First {
    char letter;
    unsigned code;
  };
  const First firsts[] = {
      {'A', 0xB0A1}, {'B', 0xB0C5}, {'C', 0xB2C1}, {'D', 0xB4EE}, {'E', 0xB6EA}, {'F', 0xB7A2},
      {'G', 0xB8C1}, {'H', 0xB9FE}, {'J', 0xBBF7}, {'K', 0xBFA6}, {'L', 0xC0AC}, {'M', 0xC2E8},
      {'N', 0xC4C3}, {'O', 0xC5B6}, {'P', 0xC5BE}, {'Q', 0xC6DA}, {'R', 0xC8BB}, {'S', 0xC8F6},
      {'T', 0xCBFA}, {'W', 0xCDDA}, {'X', 0xCEF4}, {'Y', 0xD1B9}, {'Z', 0xD4D1},
  };
  for (const First& f : firsts) {
    EXPECT_EQ(NameInitials(Gb(f.code >> 8, f.code & 0xFF)), std::string(1, f.letter)) << std::hex << f.code;
  }
  char previous = 'A';
  for (unsigned lead = 0xB0; lead <= 0xD7; ++lead) {
    for (unsigned trail = 0xA1; trail <= (lead == 0xD7 ? 0xF9u : 0xFEu); ++trail) {
      std::string ini = NameInitials(Gb(lead, trail));
      ASSERT_EQ(ini.size(), 1u) << std::hex << lead << trail;
      ASSERT_TRUE(ini[0] >= 'A' && ini[0] <= 'Z') << std::hex << lead << trail;
      ASSERT_GE(ini[0], previous) << std::hex << lead << trail;
      previous = ini[0];
    }
  }
  EXPECT_EQ(previous, 'Z');
}

TEST(NameInitials, StoredWithTheNameAndCut) {
  InstrumentInfo inst;
  inst.SetName("*\xBB\xA6\xCD\xAD" "2406");  // *沪铜2406
  EXPECT_STREQ(inst.initials, "HT2406");

  // A name fills its 18 bytes; its initials fit the 20-byte field.
  const std::string eighteen = "abcdefghijklmnopqr";
  inst.SetName(eighteen + "st");
  EXPECT_EQ(inst.Name(), eighteen);
  EXPECT_STREQ(inst.initials, "ABCDEFGHIJKLMNOPQR");

  EXPECT_EQ(NameInitials(std::string(30, 'x')), std::string(19, 'X'));
  EXPECT_EQ(NameInitials("abcdef", 4), "ABCD");

  // A block keeps at most 9 initials and the terminator.
  Block b;
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "\xD6\xD0";
  b.SetName(twelve);
  EXPECT_EQ(b.name, twelve);
  EXPECT_STREQ(b.initials, "ZZZZZZZZZ");
}

}  // namespace
}  // namespace hx
