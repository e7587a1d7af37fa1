#pragma once
// Page files (".pag"): the arrangement of the main window's child windows and
// of the split window's pane tree, in the archive encoding. Platform-free so
// that the CLI can show a page and the tests can feed it hostile bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/registry_settings.h"
#include "base/archive.h"

namespace hx {

// Window kinds of a page item.
enum PageKind : int32_t {
  kPageQuoteList = 0,
  kPageChart = 1,
  kPageInfoText = 2,
  kPageTickList = 3,
  kPageNews = 4,
  kPageSplit = 5,
  kPagePane = 6,
  kPageReport = 7,
  kPageOption = 8,
};
const char* PageKindName(int32_t kind);

// View kinds of a pane leaf.
enum PaneViewKind : uint16_t {
  kPaneEmpty = 0,
  kPaneQuoteList = 1,
  kPaneChart = 2,
  kPaneTickList = 3,
  kPaneNewsTitles = 4,
  kPaneNewsText = 5,
  kPaneInfoText = 6,
  kPaneReport = 7,
};
const char* PaneViewKindName(uint16_t kind);

// showCmd values of a placement.
constexpr int32_t kShowNormal = 1;
constexpr int32_t kShowMinimized = 2;
constexpr int32_t kShowMaximized = 3;

struct PagePlacement {
  int32_t showCmd = kShowNormal;
  int32_t flags = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PagePlacement&) const = default;
};

// An instrument as the page names it: its market's dirCode and its code.
struct PageInstrument {
  std::string dirCode, code;
  bool empty() const { return dirCode.empty() && code.empty(); }
  bool operator==(const PageInstrument&) const = default;
};

// "ChartSplitPos": two int32, then 30 float32.
struct PageSplitPos {
  int32_t a = 200, b = 200;
  std::array<float, 30> ratios{};
  bool operator==(const PageSplitPos&) const = default;
};
constexpr size_t kSplitPosBytes = 128;

struct CLayoutItem {
  CLayoutItem() = default;
  explicit CLayoutItem(int32_t k) : kind(k) {}
  int32_t kind = kPageQuoteList;
  PagePlacement placement;
  std::vector<ColumnSpec> columns;  // kinds 0, 6, 8
  std::string blockName;            // kinds 0, 6
  PageInstrument instrument;        // kinds 1, 2, 3, 8
  int32_t numChart = 3;             // kinds 1, 6
  int32_t period = 10;
  std::string lastIndi;
  int32_t infoPanel = 0;
  int32_t chartValue = 0;  // carried unchanged, not applied
  PageSplitPos splitPos;
  bool operator==(const CLayoutItem& o) const;
};

// A pane's document: its kind-6 item, the news it shows, its instrument and
// its page instruments, by instrument key.
struct CPaneDoc {
  CLayoutItem item{kPagePane};
  int32_t newsNumber = 0;
  uint32_t instrumentKey = 0;
  std::vector<uint32_t> pageKeys;
  bool operator==(const CPaneDoc&) const = default;
};

struct PaneNode {
  bool leaf = true;
  bool active = false;
  // Split nodes: 0 one above the other, 1 side by side; the first child's share.
  int32_t direction = 0;
  float ratio = 0.5f;
  std::unique_ptr<PaneNode> first, second;
  // Leaves.
  uint16_t viewKind = kPaneEmpty;
  CPaneDoc doc;
  bool operator==(const PaneNode& o) const;
};

struct CLayout {
  int32_t reserved = 0;
  int32_t narrowWindow = 0;
  std::vector<CLayoutItem> items;
  // Present when the page holds a split window (a kind-5 item).
  std::unique_ptr<PaneNode> paneTree;
  bool HasSplitWindow() const;
};

// Pane trees nest no deeper than this; deeper input is damaged.
constexpr int kMaxPaneDepth = 64;

// A chart item's values (numChart, period, lastIndi, infoPanel, splitPos)
// taken from the chart settings, and made the chart settings.
void ChartSettingsToItem(const RegistrySettings& settings, CLayoutItem& item);
void ChartItemToSettings(const CLayoutItem& item, RegistrySettings& settings);

std::string EncodePage(const CLayout& page);
// False with a one-line reason in `error` when the bytes are not a page;
// `page` is then unspecified.
bool DecodePage(std::string_view bytes, CLayout& page, std::string& error);

// The pieces, for the split window's memory archives.
void WritePaneTree(ArchiveWriter& w, const PaneNode& node);
std::unique_ptr<PaneNode> ReadPaneTree(ArchiveReader& r, std::string& error);

}  // namespace hx
