/*
 * Reads and writes a page: a header, a list of child-window items, and, when one of those items is
 * a split window, a binary tree of panes. Each item is a fixed seven-int32 head followed by a body
 * whose layout depends on its kind, and the Write and Read helpers must list the same fields in
 * the same order. The readers never allocate from a count that the remaining bytes could not hold.
 * The first problem they meet is kept in `error` as a one-line reason, and the read stops at the
 * first failure.
 */
#include "app/page_file.h"

#include <algorithm>
#include <cstring>

namespace hx {

namespace {

// Written as the first two header words by EncodePage; DecodePage reads past both without
// comparing them.
constexpr int32_t kTagA = -12;
constexpr int32_t kTagB = 4096;
// kind + showCmd + flags + four rectangle sides.
constexpr size_t kItemHeadBytes = 7 * 4;
// leaf flag + active flag + the smallest body (a split node's direction and ratio).
constexpr size_t kPaneNodeMinBytes = 1 + 4 + 8;
// One column on disk is its id and its width, both int32; ReadColumns uses this to bound a column
// count.
constexpr size_t kColumnBytes = 8;

// Relies on the kinds being the contiguous range 0..8; a new kind past kPageOption must move this
// bound.
bool KnownKind(int32_t kind) { return kind >= kPageQuoteList && kind <= kPageOption; }

// A column list is an int32 count followed by id/width pairs, which ReadColumns reads back in that
// order.
void WriteColumns(ArchiveWriter& w, const std::vector<ColumnSpec>& columns) {
  w.I32(static_cast<int32_t>(columns.size()));
  for (const ColumnSpec& c : columns) {
    w.I32(c.id);
    w.I32(c.width);
  }
}

void WriteInstrument(ArchiveWriter& w, const PageInstrument& inst) {
  w.Text(inst.dirCode);
  w.Text(inst.code);
}

// Two int32 and thirty float32 make 8 + 120 = 128 bytes, the kSplitPosBytes size.
void WriteSplitPos(ArchiveWriter& w, const PageSplitPos& s) {
  w.I32(s.a);
  w.I32(s.b);
  for (float f : s.ratios) w.F32(f);
}

// The body order for each kind must match ReadItem case by case; a field added on one side only
// shifts every later byte of the file.
void WriteItem(ArchiveWriter& w, const CLayoutItem& item) {
  w.I32(item.kind);
  w.I32(item.placement.showCmd);
  w.I32(item.placement.flags);
  w.I32(item.placement.left);
  w.I32(item.placement.top);
  w.I32(item.placement.right);
  w.I32(item.placement.bottom);
  switch (item.kind) {
    case kPageQuoteList:
      WriteColumns(w, item.columns);
      w.Text(item.blockName);
      break;
    case kPageChart:
      WriteInstrument(w, item.instrument);
      w.I32(item.numChart);
      w.I32(item.period);
      w.Text(item.lastIndi);
      w.I32(item.infoPanel);
      w.I32(item.chartValue);
      WriteSplitPos(w, item.splitPos);
      break;
    case kPageInfoText:
    case kPageTickList:
      WriteInstrument(w, item.instrument);
      break;
    case kPagePane:
      WriteColumns(w, item.columns);
      w.I32(item.numChart);
      w.I32(item.period);
      w.Text(item.lastIndi);
      w.Text(item.blockName);
      w.I32(item.infoPanel);
      w.I32(item.chartValue);
      WriteSplitPos(w, item.splitPos);
      break;
    case kPageOption:
      WriteInstrument(w, item.instrument);
      WriteColumns(w, item.columns);
      break;
    default:  // 4, 5, 7: nothing more
      break;
  }
}

// Builds the byte-offset suffix of an error message from the reader's current position.
std::string At(const ArchiveReader& r) { return " at byte " + std::to_string(r.position()); }

// Reads what the reader failed on into a reason, once.
bool Truncated(const ArchiveReader& r, std::string& error, const char* what) {
  // Later failures leave an existing reason alone, so the message names the first place the read
  // went wrong.
  if (r.ok()) return false;
  if (error.empty()) error = std::string("the file ends inside ") + what;
  return true;
}

// The count is checked against the bytes left before resizing. With 20 bytes remaining, 20 / 8 = 2
// columns fit, so a count of 3 or a negative count fails without allocating.
bool ReadColumns(ArchiveReader& r, std::vector<ColumnSpec>& columns, std::string& error) {
  size_t where = r.position();
  int32_t n = r.I32();
  if (Truncated(r, error, "a column count")) return false;
  if (n < 0 || static_cast<size_t>(n) > r.remaining() / kColumnBytes) {
    error = "column count " + std::to_string(n) + " at byte " + std::to_string(where) +
            " does not fit in the file";
    return false;
  }
  columns.resize(static_cast<size_t>(n));
  for (ColumnSpec& c : columns) {
    c.id = r.I32();
    c.width = r.I32();
  }
  return !Truncated(r, error, "the columns");
}

void ReadInstrument(ArchiveReader& r, PageInstrument& inst) {
  inst.dirCode = r.Text();
  inst.code = r.Text();
}

void ReadSplitPos(ArchiveReader& r, PageSplitPos& s) {
  s.a = r.I32();
  s.b = r.I32();
  for (float& f : s.ratios) f = r.F32();
}

// The seven head fields are read before any check, and a single Truncated call then covers all of
// them. The kind is checked only after that, so an unknown kind is reported with the byte where
// its item began.
bool ReadItem(ArchiveReader& r, CLayoutItem& item, std::string& error) {
  size_t where = r.position();
  item.kind = r.I32();
  item.placement.showCmd = r.I32();
  item.placement.flags = r.I32();
  item.placement.left = r.I32();
  item.placement.top = r.I32();
  item.placement.right = r.I32();
  item.placement.bottom = r.I32();
  if (Truncated(r, error, "a window item")) return false;
  if (!KnownKind(item.kind)) {
    error = "unknown window kind " + std::to_string(item.kind) + " at byte " + std::to_string(where);
    return false;
  }
  switch (item.kind) {
    case kPageQuoteList:
      if (!ReadColumns(r, item.columns, error)) return false;
      item.blockName = r.Text();
      break;
    case kPageChart:
      ReadInstrument(r, item.instrument);
      item.numChart = r.I32();
      item.period = r.I32();
      item.lastIndi = r.Text();
      item.infoPanel = r.I32();
      item.chartValue = r.I32();
      ReadSplitPos(r, item.splitPos);
      break;
    case kPageInfoText:
    case kPageTickList:
      ReadInstrument(r, item.instrument);
      break;
    case kPagePane:
      if (!ReadColumns(r, item.columns, error)) return false;
      item.numChart = r.I32();
      item.period = r.I32();
      item.lastIndi = r.Text();
      item.blockName = r.Text();
      item.infoPanel = r.I32();
      item.chartValue = r.I32();
      ReadSplitPos(r, item.splitPos);
      break;
    case kPageOption:
      ReadInstrument(r, item.instrument);
      if (!ReadColumns(r, item.columns, error)) return false;
      break;
    default:
      break;
  }
  // Names the item's kind in the reason, giving for example "the file ends inside a chart item";
  // the temporary string lives until the call returns.
  return !Truncated(r, error, std::string("a " + std::string(PageKindName(item.kind)) + " item").c_str());
}

// The item is copied and its kind forced to 6, so a pane document always carries a kind-6 item and
// ReadPaneDoc's kind check accepts what was written.
void WritePaneDoc(ArchiveWriter& w, const CPaneDoc& doc) {
  CLayoutItem item = doc.item;
  item.kind = kPagePane;
  WriteItem(w, item);
  w.I32(doc.newsNumber);
  w.U32(doc.instrumentKey);
  w.I32(static_cast<int32_t>(doc.pageKeys.size()));
  for (uint32_t k : doc.pageKeys) w.U32(k);
}

// Reads the pane's item, its news number and instrument key, and then a counted list of uint32
// page keys.
bool ReadPaneDoc(ArchiveReader& r, CPaneDoc& doc, std::string& error) {
  size_t where = r.position();
  if (!ReadItem(r, doc.item, error)) return false;
  if (doc.item.kind != kPagePane) {
    error = "a pane holds a window item of kind " + std::to_string(doc.item.kind) + " at byte " +
            std::to_string(where);
    return false;
  }
  doc.newsNumber = r.I32();
  doc.instrumentKey = r.U32();
  where = r.position();
  int32_t n = r.I32();
  if (Truncated(r, error, "a pane document")) return false;
  // Each key takes 4 bytes, so a count above remaining / 4 cannot be real and is refused before
  // the resize.
  if (n < 0 || static_cast<size_t>(n) > r.remaining() / 4) {
    error = "page instrument count " + std::to_string(n) + " at byte " + std::to_string(where) +
            " does not fit in the file";
    return false;
  }
  doc.pageKeys.resize(static_cast<size_t>(n));
  for (uint32_t& k : doc.pageKeys) k = r.U32();
  return !Truncated(r, error, "the page instruments");
}

// Depth starts at 1 from ReadPaneTree, so at most kMaxPaneDepth (64) levels are accepted and
// recursion on damaged input stays bounded.
std::unique_ptr<PaneNode> ReadNode(ArchiveReader& r, int depth, std::string& error) {
  if (depth > kMaxPaneDepth) {
    error = "the pane tree nests deeper than " + std::to_string(kMaxPaneDepth) + " levels" + At(r);
    return nullptr;
  }
  size_t where = r.position();
  auto node = std::make_unique<PaneNode>();
  // The leaf flag and the active flag are both read before the single truncation check that covers
  // them.
  uint8_t leaf = r.U8();
  node->active = r.I32() == 1;
  if (Truncated(r, error, "a pane")) return nullptr;
  // Only 0 and 1 are accepted, so the file cannot hide other values in this byte.
  if (leaf > 1) {
    error = "pane leaf flag " + std::to_string(leaf) + " at byte " + std::to_string(where) + " is neither 0 nor 1";
    return nullptr;
  }
  node->leaf = leaf == 1;
  if (node->leaf) {
    node->viewKind = r.U16();
    if (Truncated(r, error, "a pane")) return nullptr;
    if (!ReadPaneDoc(r, node->doc, error)) return nullptr;
    return node;
  }
  node->direction = r.I32();
  node->ratio = r.F32();
  if (Truncated(r, error, "a pane split")) return nullptr;
  // The first child is read completely before the second, which matches the order WritePaneTree
  // emits them in.
  node->first = ReadNode(r, depth + 1, error);
  if (!node->first) return nullptr;
  node->second = ReadNode(r, depth + 1, error);
  if (!node->second) return nullptr;
  return node;
}

}  // namespace

const char* PageKindName(int32_t kind) {
  switch (kind) {
    case kPageQuoteList: return "quote-list";
    case kPageChart: return "chart";
    case kPageInfoText: return "info-text";
    case kPageTickList: return "tick-list";
    case kPageNews: return "news";
    case kPageSplit: return "split-window";
    case kPagePane: return "pane";
    case kPageReport: return "trade-report";
    case kPageOption: return "option";
    default: return "unknown";
  }
}

const char* PaneViewKindName(uint16_t kind) {
  switch (kind) {
    case kPaneEmpty: return "empty-pane";
    case kPaneQuoteList: return "quote-list-pane";
    case kPaneChart: return "chart-pane";
    case kPaneTickList: return "tick-list-pane";
    case kPaneNewsTitles: return "news-titles-pane";
    case kPaneNewsText: return "news-text-pane";
    case kPaneInfoText: return "info-text-pane";
    case kPaneReport: return "trade-report-pane";
    default: return "unknown-pane";
  }
}

// Columns are compared field by field, and only after their sizes are found equal, because
// ColumnSpec declares no operator==.
bool CLayoutItem::operator==(const CLayoutItem& o) const {
  return kind == o.kind && placement == o.placement && blockName == o.blockName &&
         instrument == o.instrument && numChart == o.numChart && period == o.period &&
         lastIndi == o.lastIndi && infoPanel == o.infoPanel && chartValue == o.chartValue &&
         splitPos == o.splitPos && columns.size() == o.columns.size() &&
         std::equal(columns.begin(), columns.end(), o.columns.begin(),
                    [](const ColumnSpec& a, const ColumnSpec& b) { return a.id == b.id && a.width == b.width; });
}

// A leaf compares only its view kind and document, and a split compares only its direction, ratio
// and children, so fields that do not belong to the node's role are ignored.
bool PaneNode::operator==(const PaneNode& o) const {
  if (leaf != o.leaf || active != o.active) return false;
  if (leaf) return viewKind == o.viewKind && doc == o.doc;
  auto same = [](const std::unique_ptr<PaneNode>& a, const std::unique_ptr<PaneNode>& b) {
    return (!a && !b) || (a && b && *a == *b);
  };
  // memcmp compares the ratio's bit pattern: a NaN ratio equals itself, while 0.0f and -0.0f count
  // as different.
  return direction == o.direction && std::memcmp(&ratio, &o.ratio, sizeof ratio) == 0 &&
         same(first, o.first) && same(second, o.second);
}

bool CLayout::HasSplitWindow() const {
  for (const CLayoutItem& item : items)
    if (item.kind == kPageSplit) return true;
  return false;
}

// Writes depth-first: the leaf flag, the active flag, then either a leaf's view kind and document
// or a split's direction, ratio and both subtrees.
void WritePaneTree(ArchiveWriter& w, const PaneNode& node) {
  w.U8(node.leaf ? 1 : 0);
  w.I32(node.active ? 1 : 0);
  if (node.leaf) {
    w.U16(node.viewKind);
    WritePaneDoc(w, node.doc);
    return;
  }
  w.I32(node.direction);
  w.F32(node.ratio);
  // A split node always has two children; an incomplete one is written as
  // two empty panes so that the file stays readable.
  PaneNode empty;
  WritePaneTree(w, node.first ? *node.first : empty);
  WritePaneTree(w, node.second ? *node.second : empty);
}

std::unique_ptr<PaneNode> ReadPaneTree(ArchiveReader& r, std::string& error) {
  // Refuses input too short for even one node; when the reader has already failed, ReadNode's
  // truncation reason is reported instead.
  if (r.remaining() < kPaneNodeMinBytes && r.ok()) {
    error = "the file ends where the pane tree should begin";
    return nullptr;
  }
  return ReadNode(r, 1, error);
}

// The header is tag A, tag B, reserved, narrowWindow and the item count. DecodePage reads a pane
// tree only when the items include a kind-5 window, so paneTree must be set exactly in that case.
std::string EncodePage(const CLayout& page) {
  ArchiveWriter w;
  w.I32(kTagA);
  w.I32(kTagB);
  w.I32(page.reserved);
  w.I32(page.narrowWindow);
  w.I32(static_cast<int32_t>(page.items.size()));
  for (const CLayoutItem& item : page.items) WriteItem(w, item);
  if (page.paneTree) WritePaneTree(w, *page.paneTree);
  return w.data();
}

bool DecodePage(std::string_view bytes, CLayout& page, std::string& error) {
  error.clear();
  // The page is reset first, so nothing from a previous decode survives into this one.
  page = CLayout{};
  ArchiveReader r(bytes);
  r.I32();  // the file tag, not checked
  r.I32();
  page.reserved = r.I32();
  page.narrowWindow = r.I32();
  int32_t n = r.I32();
  if (Truncated(r, error, "the page header")) return false;
  // Every item takes at least its 28-byte head. With 100 bytes left, at most 3 items fit, so a
  // count of 4 is refused before the resize.
  if (n < 0 || static_cast<size_t>(n) > r.remaining() / kItemHeadBytes) {
    error = "window count " + std::to_string(n) + " does not fit in the file";
    return false;
  }
  page.items.resize(static_cast<size_t>(n));
  for (CLayoutItem& item : page.items)
    if (!ReadItem(r, item, error)) return false;
  // The tree follows the items directly, and it is present only when one of the items is a split
  // window.
  if (page.HasSplitWindow()) {
    page.paneTree = ReadPaneTree(r, error);
    if (!page.paneTree) return false;
  }
  return true;
}

// chartValue is left as it was, because the registry settings have no such value.
void ChartSettingsToItem(const RegistrySettings& settings, CLayoutItem& item) {
  item.numChart = settings.numChart;
  item.period = settings.period;
  item.lastIndi = settings.lastIndi;
  item.infoPanel = settings.infoPanel;
  item.splitPos = {settings.splitA, settings.splitB, settings.splitRatios};
}

void ChartItemToSettings(const CLayoutItem& item, RegistrySettings& settings) {
  settings.numChart = item.numChart;
  settings.period = item.period;
  settings.lastIndi = item.lastIndi;
  settings.infoPanel = item.infoPanel;
  settings.splitA = item.splitPos.a;
  settings.splitB = item.splitPos.b;
  settings.splitRatios = item.splitPos.ratios;
}

}  // namespace hx
