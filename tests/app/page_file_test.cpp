/*
 * Checks the page layout codec: DecodePage turns a page's bytes into a CLayout of window items
 * plus an optional pane tree, and EncodePage writes a CLayout back to bytes. A page written field
 * by field with the Bytes builder serves as the golden image, which is decoded, re-encoded byte
 * for byte and rebuilt from model fields. Further tests cover the longer text length forms, a
 * round trip of each window kind, the pane depth bound, truncation at every byte, and damaged
 * counts or kinds, each refused with an error that names the reason.
 */
#include "app/page_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"

namespace hx {
namespace {

using test::Bytes;

// Every page begins with these raw bytes; the tests only copy them.
const std::string kTag("\xF4\xFF\xFF\xFF\x00\x10\x00\x00", 8);

// Writes the six int32 of a window placement, in the order the decode test reads back as
// PagePlacement.
Bytes& Placement(Bytes& b, int show, int flags, int l, int t, int r, int bo) {
  return b.i32(show).i32(flags).i32(l).i32(t).i32(r).i32(bo);
}
// "ChartSplitPos": two int32 and 30 float32, here with only the first ratio set.
Bytes& SplitPos(Bytes& b, int a, int c, float first) {
  b.i32(a).i32(c).f32(first);
  for (int i = 1; i < 30; ++i) b.f32(0);
  return b;
}

// A page with a quote list, a maximised chart and a split window whose
// pane tree is a chart pane beside a tick-list pane, written field by field.
std::string GoldenPage() {
  Bytes b;
  // Header: tag, reserved 7, narrowWindow 0 and a window count of 3, twenty bytes in all.
  b.raw(kTag).i32(7).i32(0).i32(3);
  // Quote list: two columns, block "SHFE".
  b.i32(0);
  Placement(b, 1, 0, 0, 0, 400, 300);
  // Column count 2, the id and width pairs (0, 60) and (3, 80), then the block name as a
  // length-prefixed text.
  b.i32(2).i32(0).i32(60).i32(3).i32(80).text("SHFE");
  // Chart of SQ cu2501.
  b.i32(1);
  Placement(b, 3, 2, 10, 20, 610, 420);
  // Market and code texts, then numChart 3, period 10, the last indicator, infoPanel 1 and
  // chartValue 5.
  b.text("SQ").text("cu2501").i32(3).i32(10).text("MACD").i32(1).i32(5);
  SplitPos(b, 200, 150, 0.5f);
  // Split window.
  b.i32(5);
  Placement(b, 1, 0, 0, 0, 800, 600);
  // Pane tree: side by side at a quarter.
  b.u8(0).i32(0).i32(1).f32(0.25f);
  //   first: active chart pane
  b.u8(1).i32(1).u16(2);
  // The leaf holds a window item of kind 6; the damaged-input test shows a pane holding kind 1 is
  // refused.
  b.i32(6);
  Placement(b, 0, 0, 0, 0, 0, 0);
  b.i32(0).i32(2).i32(5).text("KDJ").text("").i32(0).i32(0);
  SplitPos(b, 200, 200, 0);
  // News number 0, the instrument key, a page-key count of 1 and that key.
  b.i32(0).u32(0x01000002).i32(1).u32(0x01000002);
  //   second: tick-list pane
  b.u8(1).i32(0).u16(3);
  b.i32(6);
  Placement(b, 0, 0, 0, 0, 0, 0);
  b.i32(1).i32(1).i32(70).i32(3).i32(10).text("").text("DL").i32(0).i32(0);
  SplitPos(b, 200, 200, 0);
  // News number 12, instrument key 0 and no page keys.
  b.i32(12).u32(0).i32(0);
  return b.str();
}

TEST(PageFile, DecodesAHandWrittenPage) {
  CLayout page;
  std::string error;
  ASSERT_TRUE(DecodePage(GoldenPage(), page, error)) << error;
  EXPECT_EQ(page.reserved, 7);
  EXPECT_EQ(page.narrowWindow, 0);
  ASSERT_EQ(page.items.size(), 3u);

  const CLayoutItem& list = page.items[0];
  EXPECT_EQ(list.kind, kPageQuoteList);
  EXPECT_EQ(list.placement, (PagePlacement{1, 0, 0, 0, 400, 300}));
  ASSERT_EQ(list.columns.size(), 2u);
  EXPECT_EQ(list.columns[1].id, 3);
  EXPECT_EQ(list.columns[1].width, 80);
  EXPECT_EQ(list.blockName, "SHFE");

  const CLayoutItem& chart = page.items[1];
  EXPECT_EQ(chart.kind, kPageChart);
  EXPECT_EQ(chart.placement, (PagePlacement{3, 2, 10, 20, 610, 420}));
  EXPECT_EQ(chart.instrument, (PageInstrument{"SQ", "cu2501"}));
  EXPECT_EQ(chart.numChart, 3);
  EXPECT_EQ(chart.period, 10);
  EXPECT_EQ(chart.lastIndi, "MACD");
  EXPECT_EQ(chart.infoPanel, 1);
  EXPECT_EQ(chart.chartValue, 5);
  EXPECT_EQ(chart.splitPos.a, 200);
  EXPECT_EQ(chart.splitPos.b, 150);
  EXPECT_EQ(chart.splitPos.ratios[0], 0.5f);

  EXPECT_EQ(page.items[2].kind, kPageSplit);
  ASSERT_TRUE(page.paneTree);
  const PaneNode& root = *page.paneTree;
  EXPECT_FALSE(root.leaf);
  EXPECT_EQ(root.direction, 1);
  EXPECT_EQ(root.ratio, 0.25f);
  ASSERT_TRUE(root.first && root.second);
  EXPECT_TRUE(root.first->leaf);
  EXPECT_TRUE(root.first->active);
  EXPECT_EQ(root.first->viewKind, kPaneChart);
  EXPECT_EQ(root.first->doc.item.lastIndi, "KDJ");
  EXPECT_EQ(root.first->doc.item.period, 5);
  EXPECT_EQ(root.first->doc.instrumentKey, 0x01000002u);
  EXPECT_EQ(root.first->doc.pageKeys, std::vector<uint32_t>{0x01000002u});
  EXPECT_FALSE(root.second->active);
  EXPECT_EQ(root.second->viewKind, kPaneTickList);
  EXPECT_EQ(root.second->doc.item.blockName, "DL");
  ASSERT_EQ(root.second->doc.item.columns.size(), 1u);
  EXPECT_EQ(root.second->doc.item.columns[0].width, 70);
  EXPECT_EQ(root.second->doc.newsNumber, 12);
  EXPECT_TRUE(root.second->doc.pageKeys.empty());
}

TEST(PageFile, RoundTripsByteForByte) {
  CLayout page;
  std::string error;
  ASSERT_TRUE(DecodePage(GoldenPage(), page, error)) << error;
  // Decoding keeps everything the encoder needs, so the golden page comes back unchanged.
  EXPECT_EQ(EncodePage(page), GoldenPage());
}

TEST(PageFile, WritesTheHandWrittenPageFromItsModel) {
  CLayout page;
  page.reserved = 7;
  CLayoutItem list;
  list.placement = {1, 0, 0, 0, 400, 300};
  list.columns = {{0, 60}, {3, 80}};
  list.blockName = "SHFE";
  // numChart and period are left unset here yet encode as the golden 3 and 10, so those are the
  // defaults.
  CLayoutItem chart{kPageChart};
  chart.placement = {3, 2, 10, 20, 610, 420};
  chart.instrument = {"SQ", "cu2501"};
  chart.lastIndi = "MACD";
  chart.infoPanel = 1;
  chart.chartValue = 5;
  chart.splitPos = {200, 150, {}};
  chart.splitPos.ratios[0] = 0.5f;
  CLayoutItem split{kPageSplit};
  split.placement = {1, 0, 0, 0, 800, 600};
  page.items = {list, chart, split};
  page.paneTree = std::make_unique<PaneNode>();
  PaneNode& root = *page.paneTree;
  root.leaf = false;
  root.direction = 1;
  root.ratio = 0.25f;
  root.first = std::make_unique<PaneNode>();
  root.first->active = true;
  root.first->viewKind = kPaneChart;
  root.first->doc.item.placement = {0, 0, 0, 0, 0, 0};
  root.first->doc.item.numChart = 2;
  root.first->doc.item.period = 5;
  root.first->doc.item.lastIndi = "KDJ";
  root.first->doc.instrumentKey = 0x01000002;
  root.first->doc.pageKeys = {0x01000002};
  root.second = std::make_unique<PaneNode>();
  root.second->viewKind = kPaneTickList;
  root.second->doc.item.placement = {0, 0, 0, 0, 0, 0};
  root.second->doc.item.columns = {{1, 70}};
  root.second->doc.item.blockName = "DL";
  root.second->doc.newsNumber = 12;
  EXPECT_EQ(EncodePage(page), GoldenPage());
}

TEST(PageFile, AnEmptyPageIsTheTagTheTwoValuesAndACountOfZero) {
  CLayout page;
  page.reserved = -3;
  page.narrowWindow = 1;
  // With no items a page is just its 20-byte header.
  EXPECT_EQ(EncodePage(page), Bytes().raw(kTag).i32(-3).i32(1).i32(0).str());
}

TEST(PageFile, LongTextsUseTheLongerLengthForms) {
  CLayout page;
  CLayoutItem list;
  // 300 does not fit the one-byte length form, so it is 0xFF then a uint16: 300 is 0x012C, written
  // FF 2C 01.
  list.blockName = std::string(300, 'b');  // 0xFF + uint16
  CLayoutItem chart{kPageChart};
  chart.instrument = {"SQ", "cu2501"};
  chart.lastIndi = std::string(0x10000, 'i');  // 0xFF, 0xFFFF + uint32
  page.items = {list, chart};
  std::string bytes = EncodePage(page);
  // Header 20, item head 28, column count 4: then the block name's length.
  EXPECT_EQ(bytes.substr(52, 3), std::string("\xFF\x2C\x01", 3));
  CLayout back;
  std::string error;
  ASSERT_TRUE(DecodePage(bytes, back, error)) << error;
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[0].blockName, list.blockName);
  EXPECT_EQ(back.items[1].lastIndi, chart.lastIndi);
  // Re-encoding the decoded page picks the same length forms again.
  EXPECT_EQ(EncodePage(back), bytes);
}

// Every kind with its extra data survives a round trip.
TEST(PageFile, EveryKindRoundTrips) {
  CLayout page;
  page.narrowWindow = 1;
  // Each kind from quote list to option gets placement values derived from its number, so a mix-up
  // between items shows in the comparison.
  for (int32_t kind = kPageQuoteList; kind <= kPageOption; ++kind) {
    if (kind == kPagePane) continue;  // only inside a pane document
    CLayoutItem item{kind};
    item.placement = {kind == 1 ? 3 : 1, 0, kind, kind * 2, 100 + kind, 200 + kind};
    if (kind == kPageQuoteList || kind == kPageOption) item.columns = {{kind, 50}};
    if (kind == kPageQuoteList) item.blockName = "DCE";
    if (kind == kPageChart || kind == kPageInfoText || kind == kPageTickList || kind == kPageOption)
      item.instrument = {"DL", "m250" + std::to_string(kind)};
    if (kind == kPageChart) {
      item.period = 6;
      item.lastIndi = "RSI";
    }
    page.items.push_back(item);
  }
  // A single-leaf pane tree, active, showing news text with news number 42.
  page.paneTree = std::make_unique<PaneNode>();
  page.paneTree->active = true;
  page.paneTree->viewKind = kPaneNewsText;
  page.paneTree->doc.newsNumber = 42;
  std::string bytes = EncodePage(page);
  CLayout back;
  std::string error;
  ASSERT_TRUE(DecodePage(bytes, back, error)) << error;
  ASSERT_EQ(back.items.size(), page.items.size());
  for (size_t i = 0; i < page.items.size(); ++i) EXPECT_EQ(back.items[i], page.items[i]) << i;
  ASSERT_TRUE(back.paneTree);
  EXPECT_TRUE(*back.paneTree == *page.paneTree);
}

// A chain of splits `depth` levels deep (the root is level 1), leaves below.
std::string Nested(int depth) {
  Bytes b;
  b.raw(kTag).i32(0).i32(0).i32(1).i32(5);
  Placement(b, 1, 0, 0, 0, 10, 10);
  auto leaf = [&b] {
    b.u8(1).i32(0).u16(0).i32(6);
    Placement(b, 0, 0, 0, 0, 0, 0);
    b.i32(0).i32(3).i32(10).text("").text("").i32(0).i32(0);
    SplitPos(b, 0, 0, 0);
    b.i32(0).u32(0).i32(0);
  };
  // Pre-order: depth-1 inner nodes, each the first child of the one before, then depth leaves, two
  // under the deepest node and one as second child of each node above; depth 1 writes a single
  // leaf.
  for (int i = 1; i < depth; ++i) b.u8(0).i32(0).i32(0).f32(0.5f);
  for (int i = 1; i < depth; ++i) leaf();
  leaf();
  return b.str();
}

TEST(PageFile, PaneTreesNestUpToTheBound) {
  CLayout page;
  std::string error;
  ASSERT_TRUE(DecodePage(Nested(kMaxPaneDepth), page, error)) << error;
  const PaneNode* n = page.paneTree.get();
  int depth = 1;
  // Follows first children down, counting levels from 1 at the root.
  while (!n->leaf) {
    n = n->first.get();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxPaneDepth);
  // One level more is refused, and the error names the bound of 64.
  EXPECT_FALSE(DecodePage(Nested(kMaxPaneDepth + 1), page, error));
  EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;
}

TEST(PageFile, EveryTruncationIsAClearError) {
  const std::string golden = GoldenPage();
  // Every proper prefix, down to the empty string, must fail with a non-empty error rather than
  // succeed on partial data.
  for (size_t n = 0; n < golden.size(); ++n) {
    CLayout page;
    std::string error;
    EXPECT_FALSE(DecodePage(golden.substr(0, n), page, error)) << n;
    EXPECT_FALSE(error.empty()) << n;
  }
}

struct Damaged {
  const char* name;
  std::string bytes;
  const char* reason;  // part of the error text
};

std::string QuoteListHead(int32_t count, int32_t kind) {
  Bytes b;
  b.raw(kTag).i32(0).i32(0).i32(count).i32(kind);
  return Placement(b, 1, 0, 0, 0, 1, 1).str();
}

TEST(PageFile, DamagedInputsAreRefusedWithAReason) {
  // A header with one split window and nothing after it, the start for the pane-tree cases.
  std::string splitHead = QuoteListHead(1, 5);
  const std::vector<Damaged> cases = {
      {"empty", "", "ends inside the page header"},
      {"huge window count", Bytes().raw(kTag).i32(0).i32(0).i32(0x7FFFFFFF).str(), "window count 2147483647"},
      {"negative window count", Bytes().raw(kTag).i32(0).i32(0).i32(-1).str(), "window count -1"},
      {"unknown kind", QuoteListHead(1, 9), "unknown window kind 9"},
      {"negative kind", QuoteListHead(1, -2), "unknown window kind -2"},
      {"huge column count", Bytes().raw(QuoteListHead(1, 0)).i32(0x40000000).str(), "column count 1073741824"},
      {"negative column count", Bytes().raw(QuoteListHead(1, 0)).i32(-5).text("x").str(), "column count -5"},
      {"huge text length",
       Bytes().raw(QuoteListHead(1, 0)).i32(0).u8(0xFF).u16(0xFFFF).u32(0xFFFFFFF0).str(), "ends inside"},
      {"split window without its panes", splitHead, "pane tree"},
      {"leaf flag neither 0 nor 1", Bytes().raw(splitHead).u8(7).i32(0).i32(0).f32(0.5f).str(),
       "leaf flag 7"},
      {"pane holding another kind",
       [&] {
         Bytes b;
         // A leaf whose embedded item is a chart window, kind 1, instead of kind 6.
         b.raw(splitHead).u8(1).i32(1).u16(2).i32(1);
         Placement(b, 1, 0, 0, 0, 1, 1).text("SQ").text("cu2501").i32(3).i32(10).text("").i32(0).i32(0);
         return SplitPos(b, 0, 0, 0).i32(0).u32(0).i32(0).str();
       }(),
       "pane holds a window item of kind 1"},
  };
  for (const Damaged& c : cases) {
    CLayout page;
    std::string error;
    EXPECT_FALSE(DecodePage(c.bytes, page, error)) << c.name;
    // Only part of each error text is checked, so the full wording may hold more than the reason.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(PageFile, AHugePageInstrumentCountIsRefused) {
  // Nested(1) is a single leaf, which ends with its page-instrument count.
  std::string bytes = Nested(1);
  // The leaf's page-instrument count is the last four bytes.
  bytes.replace(bytes.size() - 4, 4, Bytes().i32(0x3FFFFFFF).str());
  CLayout page;
  std::string error;
  EXPECT_FALSE(DecodePage(bytes, page, error));
  EXPECT_NE(error.find("page instrument count 1073741823"), std::string::npos) << error;
}

}  // namespace
}  // namespace hx
