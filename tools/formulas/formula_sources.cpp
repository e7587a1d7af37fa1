/*
 * Turns the four shipped formula text files into compiled system formulas. ReadFormulaSources
 * reads each file in kFormulaSourceFiles order and passes it to ParseFormulaSource. That function
 * splits the text into [NAME] sections of KEY=VALUE lines, each followed by a text: block, and
 * stores the texts as GBK. CompileIntoStore then compiles the formulas in the same order and
 * inserts each, so a formula can only refer to formulas inserted before it. Every step stops at
 * the first problem and fills a SourceError with the file, line, name and message.
 */
#include "formula_sources.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/gbk.h"
#include "formula/formula_compiler.h"

namespace hx {

const std::array<FormulaSourceFile, 4> kFormulaSourceFiles = {{
    {"indicators.txt", kFormulaIndicator},
    {"conditions.txt", kFormulaExploration},
    {"trade_systems.txt", kFormulaTradeSystem},
    {"candles.txt", kFormulaCandlesForm},
}};

namespace {

// Spaces and tabs are stripped from both ends, and a carriage return only from the end, so CRLF
// lines lose their \r.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ParseFloat(std::string_view s, float& v) {
  s = Trim(s);
  if (s.empty()) return false;
  // from_chars does not take a leading '+'; nobody writes one here.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Accepts only when the whole trimmed text is a number, so "1.5x" fails.
  return ec == std::errc() && p == s.data() + s.size();
}

// Always returns at least one part. "" gives one empty part, and "a;;b" gives "a", "", "b". Each
// part is trimmed.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(Trim(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start)));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Lower-case letters fail, so names must already be upper case.
bool IsAsciiName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string FormatSourceError(const SourceError& e) {
  std::string s = e.file + ":" + std::to_string(e.line) + ": " + e.name + ": error";
  if (e.code != 0) {
    // 1-based, as the editor and hx show them.
    s += " " + std::to_string(e.code) + " line " + std::to_string(e.formulaLine + 1) + " column " +
         std::to_string(e.formulaColumn + 1);
  }
  return s + ": " + e.text;
}

bool ParseFormulaSource(std::string_view text, const std::string& fileName, int32_t kind,
                        std::vector<SourceFormula>& out, SourceError& error) {
  // fail always returns false, so callers can return its result directly. Format errors leave the
  // compile fields at zero.
  auto fail = [&](int line, std::string name, std::string message) {
    error = SourceError{fileName, line, std::move(name), 0, 0, 0, std::move(message)};
    return false;
  };
  std::vector<std::string_view> lines = Split(text, '\n');
  // Lines are trimmed: leading blanks in a formula line would only shift the
  // compiler's column numbers.
  SourceFormula* cur = nullptr;
  bool inText = false;
  std::vector<std::string> textLines;
  // Closes the current formula. Trailing empty text lines are dropped, and the rest are joined
  // with CRLF. A formula with no text: line, or with only blank text, is an error.
  auto finish = [&]() -> bool {
    if (!cur) return true;
    while (!textLines.empty() && textLines.back().empty()) textLines.pop_back();
    if (!inText || textLines.empty()) return fail(cur->headerLine, GbkToUtf8(cur->formula->name), "formula without text");
    std::string src;
    for (size_t i = 0; i < textLines.size(); ++i) {
      if (i) src += "\r\n";
      src += textLines[i];
    }
    cur->formula->source = Utf8ToGbk(src);
    textLines.clear();
    inText = false;
    return true;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i) + 1;
    std::string_view ln = lines[i];
    // A UTF-8 byte order mark is dropped from the first line only.
    if (i == 0 && ln.starts_with("\xEF\xBB\xBF")) ln.remove_prefix(3);
    // A line starting with [ always begins a new formula, even inside a text block. A text
    // therefore ends at the next header or at the end of the file.
    if (ln.starts_with("[")) {
      if (!finish()) return false;
      if (!ln.ends_with("]")) return fail(lineNo, "", "expected [NAME]");
      std::string name(Trim(ln.substr(1, ln.size() - 2)));
      if (!IsAsciiName(name)) return fail(lineNo, name, "name must be upper-case letters, digits or '_'");
      // out accumulates across files, but names are compared only within the same kind. The same
      // name may appear once per kind.
      for (const SourceFormula& f : out) {
        if (f.formula->kind == kind && f.formula->name == name) return fail(lineNo, name, "duplicate name");
      }
      // cur is taken again after each push_back, because growing out can move its elements.
      out.push_back(SourceFormula{fileName, lineNo, 0, CreateFormula(kind)});
      cur = &out.back();
      cur->formula->name = name;
      continue;
    }
    // Inside a text block every trimmed line is kept, including empty lines and lines starting
    // with #.
    if (inText) {
      textLines.emplace_back(ln);
      continue;
    }
    if (ln.empty() || ln.starts_with("#")) continue;
    if (!cur) return fail(lineNo, "", "line outside a formula");
    const std::string name = cur->formula->name;
    if (ln == "text:") {
      inText = true;
      // textLine is the line after "text:". Compile errors add their 0-based formula line to it.
      cur->textLine = lineNo + 1;
      continue;
    }
    size_t eq = ln.find('=');
    if (eq == std::string_view::npos) return fail(lineNo, name, "expected KEY=VALUE");
    std::string_view key = Trim(ln.substr(0, eq));
    std::string_view value = Trim(ln.substr(eq + 1));
    CFormula& f = *cur->formula;
    // ind is null for non-indicator formulas, so main and lines fall through to the unknown-key
    // error there.
    auto* ind = dynamic_cast<CIndicator*>(&f);
    if (key == "description") {
      f.description = Utf8ToGbk(value);
    } else if (key == "group") {
      f.groupName = Utf8ToGbk(value);
    } else if (key == "usage") {
      // Repeated usage keys are joined with CRLF, in the order written.
      if (!f.usageNote.empty()) f.usageNote += "\r\n";
      f.usageNote += Utf8ToGbk(value);
    } else if (key == "main" && ind) {
      if (value != "0" && value != "1") return fail(lineNo, name, "main must be 0 or 1");
      ind->mainChartOverlay = value == "1" ? 1 : 0;
    } else if (key == "lines" && ind) {
      // A later lines key replaces the values of an earlier one.
      ind->referenceLines.clear();
      for (std::string_view v : Split(value, ';')) {
        float x = 0;
        if (!ParseFloat(v, x)) return fail(lineNo, name, "bad reference line value");
        ind->referenceLines.push_back(x);
      }
      if (ind->referenceLines.size() > static_cast<size_t>(kMaxReferenceLines)) {
        return fail(lineNo, name, "more than 7 reference lines");
      }
    } else if (key == "param") {
      std::vector<std::string_view> p = Split(value, ',');
      if (p.size() != 5 || !IsAsciiName(p[0])) return fail(lineNo, name, "expected param=NAME,DEFAULT,MIN,MAX,STEP");
      // Parameters are appended in the order written. step is parsed but not range-checked.
      if (f.paramCount >= kMaxFormulaParams) return fail(lineNo, name, "more than 16 parameters");
      FormulaParam fp;
      if (!ParseFloat(p[1], fp.defaultValue) || !ParseFloat(p[2], fp.minimum) || !ParseFloat(p[3], fp.maximum) ||
          !ParseFloat(p[4], fp.step)) {
        return fail(lineNo, name, "bad parameter number");
      }
      if (fp.minimum > fp.maximum || fp.defaultValue < fp.minimum || fp.defaultValue > fp.maximum) {
        return fail(lineNo, name, "parameter default outside its range");
      }
      for (int32_t k = 0; k < f.paramCount; ++k) {
        if (f.paramNames[static_cast<size_t>(k)] == p[0]) return fail(lineNo, name, "duplicate parameter");
      }
      f.paramNames[static_cast<size_t>(f.paramCount)] = std::string(p[0]);
      f.params[static_cast<size_t>(f.paramCount)] = fp;
      ++f.paramCount;
    } else {
      return fail(lineNo, name, "unknown key '" + std::string(key) + "'");
    }
  }
  // The file's last formula is closed here, since no header follows it.
  return finish();
}

// Stops at the first file that cannot be opened or parsed. Formulas from earlier files stay in
// out.
bool ReadFormulaSources(const std::string& dir, std::vector<SourceFormula>& out, SourceError& error) {
  for (const FormulaSourceFile& sf : kFormulaSourceFiles) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += sf.fileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = SourceError{path, 0, "", 0, 0, 0, "cannot read the file"};
      return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!ParseFormulaSource(ss.str(), path, sf.kind, out, error)) return false;
  }
  return true;
}

bool CompileIntoStore(std::vector<SourceFormula>& sources, FormulaStore& store, SourceError& error) {
  // The lookup searches the store, so a reference resolves only to a formula already inserted,
  // meaning one earlier in sources.
  FormulaLookup lookup = [&store](int kind, std::string_view upperName) -> const CFormula* {
    return store.Find(upperName, kind);
  };
  for (SourceFormula& s : sources) {
    CFormula& f = *s.formula;
    const std::string name = f.name;
    CompileResult r = CompileFormula(f, lookup);
    if (r.code != 0) {
      error = SourceError{s.file, s.textLine + r.line, name, r.code, r.line, r.column,
                          std::string(CompileErrorText(r.code))};
      return false;
    }
    f.systemFlag = 1;
    const int32_t kind = f.kind;
    // Catches a name already in the store under this kind, including one put there before this
    // call.
    if (store.Find(name, kind)) {
      error = SourceError{s.file, s.headerLine, name, 0, 0, 0, "duplicate name"};
      return false;
    }
    // After the move, s.formula is empty. name and kind were copied beforehand so the error can
    // still name the formula.
    if (!store.Insert(std::move(s.formula), kind, false)) {
      error = SourceError{s.file, s.headerLine, name, 0, 0, 0, "the store refused the formula"};
      return false;
    }
  }
  return true;
}

}  // namespace hx
