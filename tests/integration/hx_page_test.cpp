// hx page show over page files written field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "integration/hx_run.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace hx::test {
namespace {

// These eight bytes open every page built here, both in Windows and in the unknown-kind case.
const std::string kTag("\xF4\xFF\xFF\xFF\x00\x10\x00\x00", 8);

// Writes kind, show and a zero, then the left, top, right and bottom placement. The expected
// output shows show 1 as "normal" and 3 as "maximised".
Bytes& Head(Bytes& b, int kind, int show, int l, int t, int r, int bo) {
  return b.i32(kind).i32(show).i32(0).i32(l).i32(t).i32(r).i32(bo);
}
// Two ints of 200 followed by thirty floats of 1. It closes the chart window in Windows and each
// pane leaf.
Bytes& SplitPos(Bytes& b) {
  b.i32(200).i32(200);
  for (int i = 0; i < 30; ++i) b.f32(1);
  return b;
}
// A leaf starts with the byte 1, while the split node in Page starts with 0. The expected output
// shows view 2 as chart-pane and view 3 as tick-list-pane, and the key picks the instrument, or
// "#" plus its hex when no instrument has it.
Bytes& PaneLeaf(Bytes& b, bool active, int view, int period, uint32_t key) {
  b.u8(1).i32(active ? 1 : 0).u16(static_cast<unsigned>(view));
  Head(b, 6, 1, 0, 0, 0, 0).i32(0).i32(3).i32(period).text("").text("").i32(0).i32(0);
  return SplitPos(b).i32(0).u32(key).i32(0);
}

// A quote list, a maximised chart and a split window of a chart pane of
// DCE m2602 (key 0x01000002) beside a tick-list pane of an unknown key.
std::string Windows() {
  Bytes b;
  // i32(3) is the window count for the three Head calls that follow.
  b.raw(kTag).i32(0).i32(0).i32(3);
  Head(b, 0, 1, 0, 0, 400, 300).i32(1).i32(0).i32(60).text("DCE");
  Head(b, 1, 3, 10, 20, 610, 420).text("DCE").text("m2601").i32(3).i32(12).text("MACD").i32(0).i32(0);
  SplitPos(b);
  Head(b, 5, 1, 0, 0, 800, 600);
  return b.str();
}

std::string Page() {
  Bytes b;
  b.raw(Windows());
  // The split node: it shows as split-side-by-side with ratio 0.25, and its two leaves follow as
  // children.
  b.u8(0).i32(0).i32(1).f32(0.25f);
  PaneLeaf(b, true, 2, 10, 0x01000002);
  PaneLeaf(b, false, 3, 10, 0x0100FFFF);
  return b.str();
}

class HxPage : public ::testing::Test {
 protected:
  HxPage() {
    const std::string make = std::string(HX_DEMO_DATA) + " '" + root_.path() + "' >/dev/null";
    made_ = std::system(make.c_str()) == 0;
  }
  Result Hx(const std::string& args) {
    return RunHxWith("HALVORIX_CONFIG_DIR=" + config_.path(), "--root " + root_.path() + " " + args);
  }
  TempDir root_, config_;
  bool made_ = false;
};

TEST_F(HxPage, ShowsEveryWindowAndPaneWithItsDepth) {
  ASSERT_TRUE(made_);
  WriteFile(root_ / "User/01.pag", Page());
  // The same file must be found by full path and by bare name, the latter resolved inside User.
  for (const std::string& name : {root_ / "User/01.pag", std::string("01.pag")}) {
    Result r = Hx("page show '" + name + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Depth is shown by two spaces of indent per level: the split window, its split, then its
    // panes.
    EXPECT_EQ(r.out,
              "kind\tinstrument\tperiod\tplacement\n"
              "quote-list\t\t\tnormal 0,0,400,300\n"
              "chart\tm2601\t12\tmaximised 10,20,610,420\n"
              "split-window\t\t\tnormal 0,0,800,600\n"
              "  split-side-by-side\t\t\tratio 0.25\n"
              "    chart-pane\tm2602\t10\tactive\n"
              "    tick-list-pane\t#0100FFFF\t10\t\n")
        << name;
  }
}

TEST_F(HxPage, DamagedPagesAreAClearErrorAndExitOne) {
  ASSERT_TRUE(made_);
  const std::string page = Page();
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut inside the chart", page.substr(0, 130), "ends inside a chart item"},
      {"cut before the pane tree", Windows(), "pane tree"},
      {"unknown kind", Bytes().raw(kTag).i32(0).i32(0).i32(1).i32(11).str() + std::string(24, '\0'),
       "unknown window kind 11"},
  };
  for (const Case& c : cases) {
    WriteFile(root_ / "User/bad.pag", c.bytes);
    Result r = Hx("page show bad.pag");
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
    EXPECT_NE(r.err.find("is not a readable page"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
  }
  // A missing file also exits 1. An unknown subcommand, "page list", exits 2.
  Result missing = Hx("page show nothing.pag");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
  EXPECT_EQ(Hx("page list").exitCode, 2);
}

}  // namespace
}  // namespace hx::test
