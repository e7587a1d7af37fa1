// hx news: the news list the terminal holds and the stored news texts.
#include <cstdlib>
#include <ostream>

#include "base/gbk.h"
#include "cli/cli_common.h"
#include "net/news.h"
#include "views/news_tree.h"

namespace hx::cli {
namespace {

// Digits only and at most 10 of them, so strtoull cannot overflow. The range check still refuses
// values above 32 bits: "4294967296" has 10 digits but is refused.
bool ParseNewsId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  id = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int CmdNews(Context& c) {
  // Exactly "list", or "show" followed by one ID. Any other shape is a usage error.
  const bool list = c.args.size() == 1 && c.args[0] == "list";
  const bool show = c.args.size() == 2 && c.args[0] == "show";
  if (!list && !show) {
    c.err << "hx news: say list, or show ID\n" << kUsage;
    return kExitUsage;
  }
  if (show) {
    uint32_t id = 0;
    if (!ParseNewsId(c.args[1], id)) {
      c.err << "hx news: the news id is a whole number, not '" << c.args[1] << "'\n";
      return kExitUsage;
    }
    const auto text = LoadNewsText(c.paths.newsDir, id);
    if (!text) {
      c.err << "hx news: no text of news " << id << " (" << NewsTextPath(c.paths.newsDir, id) << ")\n";
      return kExitError;
    }
    c.out << *text;
    // A newline is added only when the text is non-empty and does not already end with one.
    if (!text->empty() && text->back() != '\n') c.out << '\n';
    return kExitOk;
  }
  int exitCode = kExitOk;
  NewsList news;
  const std::string path = c.paths.newsDir + "news.lib";
  // A damaged list still prints whatever it loaded, and the exit code marks the damage.
  if (!news.Load(path)) {
    c.err << "hx news: damaged: " << path << "\n";
    MarkDamaged(exitCode);
  }
  // Newest first, as "所有新闻" lists them.
  c.out << "id\tcategory\ttitle\n";
  for (auto it = news.items.rbegin(); it != news.items.rend(); ++it)
    c.out << it->id << '\t' << Cell(it->text1) << '\t' << Cell(it->text2) << '\n';
  return exitCode;
}

}  // namespace hx::cli
