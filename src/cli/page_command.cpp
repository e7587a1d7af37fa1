// hx page show: the windows and panes of a page file, one row each.
#include <cstdio>
#include <ostream>
#include <string>

#include "app/page_file.h"
#include "base/file_util.h"
#include "cli/cli_common.h"
#include "marketdata/instrument_store.h"

namespace hx::cli {

namespace {

std::string Placement(const PagePlacement& p) {
  const char* show = p.showCmd == kShowMaximized ? "maximised" : p.showCmd == kShowMinimized ? "minimised" : "normal";
  return std::string(show) + " " + std::to_string(p.left) + "," + std::to_string(p.top) + "," +
         std::to_string(p.right) + "," + std::to_string(p.bottom);
}

std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

bool HasPeriod(int32_t kind) { return kind == kPageChart; }

// Panes name their instrument by key; the root's store tells the code when
// it knows the key.
std::string PaneInstrument(const InstrumentStore* store, uint32_t key) {
  if (key == 0) return "";
  if (store)
    if (const InstrumentInfo* inst = store->FindByKey(key)) return Cell(inst->code);
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%08X", static_cast<unsigned>(key));
  return buf;
}

void PrintNode(std::ostream& out, const PaneNode& node, int depth, const InstrumentStore* store) {
  if (!node.leaf) {
    out << Indent(depth) << (node.direction == 1 ? "split-side-by-side" : "split-across") << "\t\t\t"
        << "ratio " << Num(node.ratio) << "\n";
    if (node.first) PrintNode(out, *node.first, depth + 1, store);
    if (node.second) PrintNode(out, *node.second, depth + 1, store);
    return;
  }
  out << Indent(depth) << PaneViewKindName(node.viewKind) << "\t" << PaneInstrument(store, node.doc.instrumentKey)
      << "\t" << node.doc.item.period << "\t" << (node.active ? "active" : "") << "\n";
}

}  // namespace

int CmdPage(Context& c) {
  if (c.args.size() != 2 || c.args[0] != "show") {
    c.err << "hx page: say show FILE\n" << kUsage;
    return kExitUsage;
  }
  std::string path = c.args[1];
  // A bare name is looked for in the user directory, where pages live.
  if (!FileExists(path) && path.find('/') == std::string::npos && FileExists(c.paths.userDir + path))
    path = c.paths.userDir + path;
  std::string bytes;
  ReadResult rr = ReadWholeFile(path, bytes);
  if (rr != ReadResult::kOk) {
    c.err << "hx page: " << path << (rr == ReadResult::kNotFound ? ": no such file\n" : ": cannot be read\n");
    return kExitError;
  }
  CLayout page;
  std::string error;
  if (!DecodePage(bytes, page, error)) {
    c.err << "hx page: " << path << " is not a readable page: " << error << "\n";
    return kExitError;
  }
  // The instrument names of panes come from the root, when it has one.
  InstrumentStore store(c.paths);
  const InstrumentStore* known = nullptr;
  if (store.LoadOffline().found) known = &store;

  c.out << "kind\tinstrument\tperiod\tplacement\n";
  for (const CLayoutItem& item : page.items) {
    c.out << PageKindName(item.kind) << "\t" << Cell(item.instrument.code) << "\t";
    if (HasPeriod(item.kind)) c.out << item.period;
    c.out << "\t" << Placement(item.placement) << "\n";
    if (item.kind == kPageSplit && page.paneTree) PrintNode(c.out, *page.paneTree, 1, known);
  }
  return kExitOk;
}

}  // namespace hx::cli
