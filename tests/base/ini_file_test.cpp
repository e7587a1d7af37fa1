/*
 * Tests IniFile, which parses profile text into sections and keys matched without regard to case,
 * answers typed lookups with defaults, and serializes edits back. Every untouched line, comment
 * and unknown section is kept byte for byte. Output lines end in CRLF, and a value holding line
 * breaks cannot add lines. ParseProfileInt is checked to agree with what GetInt returns for the
 * same value.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace hx {
namespace {

IniFile Parsed(const std::string& text) {
  IniFile ini;
  ini.Parse(text);
  return ini;
}

// Overlapping matches are counted too, since the search restarts one byte after each hit.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(IniFile, SectionsAndKeysMatchWithoutRegardToCase) {
  IniFile ini = Parsed("[hq_server]\r\nserver_num = 2\r\nUID=Trader\r\n[Other]\r\nUID=someone\r\n");
  EXPECT_TRUE(ini.Has("HQ_SERVER", "Server_Num"));
  EXPECT_EQ(ini.GetInt("HQ_Server", "SERVER_NUM"), 2);
  EXPECT_EQ(ini.GetString("HQ_SERVER", "uid"), "Trader");
  EXPECT_EQ(ini.GetString("OTHER", "Uid"), "someone");
  // Writing under another spelling updates the entry instead of adding one.
  ini.SetString("Hq_Server", "uId", "new");
  std::string out = ini.Serialize();
  // Two headers in the output show that no third section was added.
  EXPECT_EQ(Occurrences(out, "["), 2u) << out;
  EXPECT_EQ(Occurrences(out, "new"), 1u) << out;
  EXPECT_EQ(Parsed(out).GetString("HQ_SERVER", "UID"), "new");
  EXPECT_EQ(Parsed(out).GetString("Other", "UID"), "someone");
}

TEST(IniFile, MissingKeysAndSectionsGiveTheDefault) {
  IniFile ini = Parsed("[A]\nKey=1\nEmpty=\n");
  EXPECT_FALSE(ini.Has("A", "Nope"));
  EXPECT_FALSE(ini.Has("B", "Key"));
  EXPECT_EQ(ini.GetString("A", "Nope", "dflt"), "dflt");
  EXPECT_EQ(ini.GetString("B", "Key", "dflt"), "dflt");
  EXPECT_EQ(ini.GetInt("A", "Nope", 42), 42);
  EXPECT_EQ(ini.GetInt("B", "Key", -3), -3);
  // A present but empty value is a value, not a missing key.
  EXPECT_TRUE(ini.Has("A", "Empty"));
  EXPECT_EQ(ini.GetString("A", "Empty", "dflt"), "");
  // An empty value reads as 0 from GetInt, not as the default.
  EXPECT_EQ(ini.GetInt("A", "Empty", 42), 0);
}

// Leading spaces or tabs and one sign are skipped, and digits are read up to the first non-digit.
// Text without a leading digit gives 0, 0x is not read as hex, and values beyond INT_MAX saturate
// at INT_MAX.
TEST(IniFile, ProfileIntegers) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"12", 12},         {" -7x", -7}, {"abc", 0},  {"", 0},
      {"+3", 3},          {"\t42", 42}, {"0x10", 0}, {"-", 0},
      {"2147483647", INT_MAX}, {"99999999999999999999", INT_MAX}, {"12 34", 12}, {"x12", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProfileInt(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(Parsed(std::string("[S]\nK=") + c.text + "\n").GetInt("S", "K", 777), c.value)
        << '"' << c.text << '"';
  }
  // A huge negative number saturates instead of wrapping to a positive one.
  EXPECT_LE(ParseProfileInt("-99999999999999999999"), -INT_MAX);
}

TEST(IniFile, IntegersWrittenAreReadBack) {
  for (int v : {0, 1, -1, 38400, INT_MAX, -INT_MAX}) {
    IniFile ini;
    ini.SetInt("S", "K", v);
    EXPECT_EQ(Parsed(ini.Serialize()).GetInt("S", "K"), v) << v;
  }
}

TEST(IniFile, SmallestIntegerWrittenIsReadBack) {
  IniFile ini;
  ini.SetInt("S", "K", INT_MIN);
  EXPECT_EQ(Parsed(ini.Serialize()).GetInt("S", "K"), INT_MIN);
  EXPECT_EQ(ParseProfileInt("-2147483648"), INT_MIN);
}

TEST(IniFile, SetStringPlacesNewKeysInTheirSection) {
  IniFile ini = Parsed("[A]\r\nOne=1\r\n\r\n[B]\r\nTwo=2\r\n");
  ini.SetString("A", "One", "uno");  // existing
  ini.SetString("A", "Three", "3");  // new key in an existing section
  ini.SetString("C", "Four", "4");   // new section
  std::string out = ini.Serialize();
  // A new key goes after the last key of its section, ahead of the blank line that ends it; a new
  // section is appended at the end.
  EXPECT_EQ(out, "[A]\r\nOne=uno\r\nThree=3\r\n\r\n[B]\r\nTwo=2\r\n[C]\r\nFour=4\r\n");
  IniFile back = Parsed(out);
  EXPECT_EQ(back.GetString("A", "Three"), "3");
  EXPECT_FALSE(back.Has("B", "Three"));
  EXPECT_EQ(back.GetString("C", "Four"), "4");
}

TEST(IniFile, AFileWithCommentsAndUnknownSectionsSurvivesByteForByte) {
  const std::string text =
      "; written by hand\r\n"
      "[HQ_SERVER]\r\n"
      "Server_Num=1\r\n"
      "; the backup line\r\n"
      "Name_0=\xD6\xF7\xD5\xBE\r\n"  // GBK bytes stay as they are
      "not a key line\r\n"
      "\r\n"
      "[Extra]\r\n"
      "Colour=blue\r\n"
      "[REC_WAY]\r\n"
      "Mode=0\r\n";
  IniFile ini = Parsed(text);
  EXPECT_EQ(ini.GetString("Extra", "Colour"), "blue");
  EXPECT_EQ(ini.GetString("HQ_SERVER", "Name_0"), "\xD6\xF7\xD5\xBE");
  // Setting an unchanged value must leave the serialized text identical.
  ini.SetInt("HQ_SERVER", "Server_Num", 1);  // same value: nothing else may move
  EXPECT_EQ(ini.Serialize(), text);
  // Spaces around the equals sign are not part of the key or value.
  EXPECT_EQ(Parsed("[S]\r\n  Colour =  blue \t\r\n").GetString("S", "Colour"), "blue");
}

TEST(IniFile, BareLineFeedsAndCarriageReturnsAreNotPartOfValues) {
  IniFile lf = Parsed("[S]\nA=1\nB=two\n");
  IniFile crlf = Parsed("[S]\r\nA=1\r\nB=two\r\n");
  for (const IniFile* ini : {&lf, &crlf}) {
    EXPECT_EQ(ini->GetInt("S", "A"), 1);
    EXPECT_EQ(ini->GetString("S", "B"), "two");
  }
  std::string out = lf.Serialize();
  // Equal counts of LF and CRLF mean that no LF stands alone.
  EXPECT_EQ(Occurrences(out, "\n"), Occurrences(out, "\r\n")) << "every line ends in CRLF";
}

TEST(IniFile, ValuesWithLineBreaksCannotInjectLines) {
  // Each value uses a different line break to try to start a new line. Afterwards the stored value
  // must still begin with x, and K must hold no CR or LF.
  for (const char* evil : {"x\r\n[Evil]\r\nInjected=1", "x\n[Evil]\nInjected=1", "x\rInjected=1"}) {
    IniFile ini = Parsed("[S]\r\nK=old\r\n");
    ini.SetString("S", "K", evil);
    ini.SetString("S", "New", evil);
    IniFile back = Parsed(ini.Serialize());
    EXPECT_FALSE(back.Has("Evil", "Injected"));
    EXPECT_FALSE(back.Has("S", "Injected"));
    EXPECT_EQ(back.GetString("S", "K").find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(back.GetString("S", "K").substr(0, 1), "x");
    EXPECT_EQ(back.GetString("S", "New").substr(0, 1), "x");
  }
}

TEST(IniFile, RemoveKeysDropsOnlyTheChosenKeysOfOneSection) {
  IniFile ini = Parsed(
      "[S]\r\nName_0=a\r\n; keep me\r\nName_1=b\r\nOther=c\r\n[T]\r\nName_0=t\r\n");
  // The section name matches without regard to case, a comment between removed keys stays, and the
  // same key in another section is untouched.
  ini.RemoveKeys("s", [](const std::string& k) { return k.rfind("Name_", 0) == 0; });
  // A missing section is no error and changes nothing.
  ini.RemoveKeys("Missing", [](const std::string&) { return true; });
  IniFile back = Parsed(ini.Serialize());
  EXPECT_FALSE(back.Has("S", "Name_0"));
  EXPECT_FALSE(back.Has("S", "Name_1"));
  EXPECT_EQ(back.GetString("S", "Other"), "c");
  EXPECT_EQ(back.GetString("T", "Name_0"), "t");
  EXPECT_NE(ini.Serialize().find("; keep me\r\n"), std::string::npos);
}

}  // namespace
}  // namespace hx
