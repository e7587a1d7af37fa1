/*
 * Compiles formula source text into a flat list of stack instructions, plus side tables (outputs,
 * references, string literals, intermediate names and text blocks) stored in the CFormula. A lexer
 * turns the text into tokens on demand and creates variable slots as new words appear. A
 * recursive-descent parser reads semicolon-separated statements, emits each operator after its
 * operands, and tracks each expression's type as one bit (number, series or string) to check
 * operands and function arguments. Errors are recorded rather than thrown: the run stops after the
 * first statement that recorded one, and CompileFormula then clears every generated table. On
 * success, the functions the code calls decide the period exclusions and the default period.
 */
#include "formula/formula_compiler.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "formula/function_table.h"

namespace hx {
namespace {

// The type bits are distinct powers of two, so a function's argument mask can accept several types
// with a single AND.
constexpr uint8_t kTypeNumber = 2;
constexpr uint8_t kTypeSeries = 4;
constexpr uint8_t kTypeString = 8;

// Digits are counted on both sides of the point; more than this gives error 16.
constexpr size_t kMaxNumberDigits = 25;
constexpr size_t kMaxListEntries = 256;  // list indices are stored in one byte
// Depth is counted only in ParseExpression, so parentheses, call arguments and reference arguments
// each add one level; going past the limit is reported as kCompileErrorTooLong.
constexpr int kMaxNesting = 200;         // keeps hostile texts off the stack limit

enum class Tok { End, Function, Keyword, Colour, Thick, Param, Var, Name, Number, String, Block, Punct, Illegal };

enum class P { LParen, RParen, Comma, Semi, Plus, Minus, Star, Slash, Eq, Ne, Lt, Le, Gt, Ge, Colon, Assign, Quote, Dot, Hash, Dollar, At };

enum class Kw { And, Or, Explorer, System, Style, Period, Field };

// One lexed token. Which of punct, kw, function, number and text matter depends on kind.
struct Token {
  Tok kind = Tok::End;
  P punct = P::LParen;
  Kw kw = Kw::And;
  int value = 0;  // function id, keyword value, index, colour or thickness
  const FunctionTableEntry* function = nullptr;
  float number = 0.0f;
  std::string text;  // upper-cased word or literal contents
  int line = 0;
  int column = 0;
  int error = 0;  // lexical error, reported when the token is consumed
};

struct KeywordDef {
  std::string_view word;
  Kw kind;
  int value;
};

// Words are matched here after function names and before colour, thickness and variable names. A
// Style value becomes the output's style, a Field value becomes the field byte of a '$' reference,
// and Period words are accepted only after '#'.
constexpr KeywordDef kKeywords[] = {
    {"AND", Kw::And, 0},         {"OR", Kw::Or, 0},           {"EXPLORER", Kw::Explorer, 0},
    {"SYSTEM", Kw::System, 0},   {"STICK", Kw::Style, 2},     {"COLORSTICK", Kw::Style, 3},
    {"VOLSTICK", Kw::Style, 4},  {"LINESTICK", Kw::Style, 5}, {"CROSSDOT", Kw::Style, 6},
    {"CIRCLEDOT", Kw::Style, 7}, {"POINTDOT", Kw::Style, 8},  {"MIN1", Kw::Period, 0},
    {"MIN3", Kw::Period, 0},     {"MIN5", Kw::Period, 0},     {"MIN15", Kw::Period, 0},
    {"MIN30", Kw::Period, 0},    {"MIN60", Kw::Period, 0},    {"DAY", Kw::Period, 0},
    {"WEEK", Kw::Period, 0},     {"MONTH", Kw::Period, 0},    {"OPEN", Kw::Field, 0},
    {"HIGH", Kw::Field, 1},      {"LOW", Kw::Field, 2},       {"CLOSE", Kw::Field, 3},
    {"VOL", Kw::Field, 4},       {"AMOUNT", Kw::Field, 5},
};

struct NamedColour {
  std::string_view word;
  int32_t rgb;
};

constexpr NamedColour kColours[] = {
    {"COLORRED", 0x0000FF},    {"COLORGREEN", 0x00FF00},  {"COLORBLUE", 0xFF0000},   {"COLORBLACK", 0x000000},
    {"COLORWHITE", 0xFFFFFF},  {"COLORGRAY", 0x808080},   {"COLORYELLOW", 0x00FFFF}, {"COLORCYAN", 0xFFFF00},
    {"COLORMAGENTA", 0xFF00FF}, {"COLORBROWN", 0x000080},
};

// Bytes 0xB0..0xD8 may start a name and any byte from 0xA1 up may continue one, so names with such
// non-ASCII bytes lex as single words.
bool IsIdentStart(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '%' || c == '&' || (c >= 0xB0 && c <= 0xD8);
}
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsIdentPart(uint8_t c) { return IsIdentStart(c) || IsDigit(c) || c >= 0xA1; }

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// Only digits and upper-case A..F count, and anything else reads as 0; words reach this function
// already upper-cased.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// A named colour wins. Otherwise the characters after COLOR are read as up to six hex digits in
// red, green and blue pairs, with missing or non-hex digits read as 0, and packed with red lowest.
// COLOR12 gives red 18 and therefore 18; COLOR0000FF gives blue 255 and therefore 255 × 65536.
int32_t ColourValue(std::string_view word) {
  for (const NamedColour& c : kColours) {
    if (c.word == word) return c.rgb;
  }
  std::string_view rest = word.substr(5);
  auto at = [&](size_t i) { return i < rest.size() ? HexDigit(rest[i]) : 0; };
  const int red = at(0) * 16 + at(1);
  const int green = at(2) * 16 + at(3);
  const int blue = at(4) * 16 + at(5);
  return red + green * 256 + blue * 65536;
}

// Stored thickness (2 n), or 0 when n is not 1..8.
int ThicknessValue(std::string_view word) {
  // This reads the characters after LINETHICK. LINETHICK3 gives 6, while LINETHICK, LINETHICK9 and
  // LINETHICK1A give 0, which the lexer flags as error 13.
  std::string_view digits = word.substr(9);
  if (digits.empty() || digits.size() > 3) return 0;
  int n = 0;
  for (char c : digits) {
    if (!IsDigit(static_cast<uint8_t>(c))) return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 8 ? 2 * n : 0;
}

// One slot of the variable table: parameters first, then named and anonymous statement results in
// the order they are first met. Its index is the operand byte of kOpVariable, kOpParam and
// kOpStore.
struct Variable {
  std::string name;
  bool isParam = false;
  // Set only once a statement assigning the variable has been fully parsed, so using a variable
  // inside its own definition reports 22.
  bool defined = false;
  uint8_t type = kTypeSeries;
  bool isOutput = false;
  int16_t style = 1;
  // -1 when no colour attribute was given.
  int32_t colour = -1;
  int16_t thickness = 0;
  float paramValue = 0.0f;
};

class Compiler {
 public:
  Compiler(CFormula& f, const FormulaLookup& lookup) : f_(f), lookup_(lookup) {
    text_ = f.source;
    // The table never grows past its limit, so pointers into it stay valid
    // while the lexer adds names.
    vars_.reserve(kMaxFormulaVariables);
    const int params = std::clamp<int32_t>(f.paramCount, 0, kMaxFormulaParams);
    for (int i = 0; i < params; ++i) {
      Variable v;
      v.name = UpperAscii(f.paramNames[i]);
      v.isParam = true;
      v.defined = true;
      v.type = kTypeNumber;
      v.paramValue = f.params[i].defaultValue;
      vars_.push_back(std::move(v));
    }
  }

  CompileResult Run();

 private:
  // ---- lexer ----
  uint8_t At(size_t i) const { return i < text_.size() ? static_cast<uint8_t>(text_[i]) : 0; }
  // Advances one byte while keeping line and column for error positions. A tab moves the column to
  // the next multiple of four, so 5 becomes 8 and 8 becomes 12.
  void Step() {
    const uint8_t c = At(pos_);
    ++pos_;
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else if (c == '\r') {
      // carriage returns take no column
    } else if (c == '\t') {
      col_ = (col_ / 4 + 1) * 4;
    } else {
      ++col_;
    }
  }
  Token Lex();
  void LexWord(Token& t);
  void SkipBlanks();

  // ---- parser ----
  const Token& Cur() const { return cur_; }
  void Next();
  const Token& Peek();
  bool IsPunct(P p) const { return cur_.kind == Tok::Punct && cur_.punct == p; }
  bool IsKw(Kw k) const { return cur_.kind == Tok::Keyword && cur_.kw == k; }
  // A later failure in the same statement overwrites the recorded one. Once a too-long or
  // too-many-variables error is recorded, nothing replaces it.
  void Fail(int code, const Token& at) {
    // A broken limit is the real cause of whatever the parser trips over next.
    if (limitHit_) return;
    stmtError_ = {code, at.line, at.column};
    limitHit_ = code == kCompileErrorTooLong || code == kCompileErrorTooManyVariables;
  }
  // Instructions past kMaxCompiledInstructions are dropped, and only the first overflow records an
  // error.
  void Emit(const FormulaInstruction& ins) {
    if (code_.size() >= kMaxCompiledInstructions) {
      if (!tooLong_) Fail(kCompileErrorTooLong, cur_);
      tooLong_ = true;
      return;
    }
    code_.push_back(ins);
  }
  int NewVariable(std::string name, int& error);

  void ParseStatement();
  uint8_t ParseExpression();
  uint8_t ParseRelation();
  uint8_t ParseSum();
  uint8_t ParseTerm();
  uint8_t ParseFactor();
  uint8_t ParseCall();
  uint8_t ParseReference();
  void ParseAttributes(Variable* target);
  bool CanStartStatement() const;

  CFormula& f_;
  const FormulaLookup& lookup_;
  std::string text_;
  size_t pos_ = 0;
  int line_ = 0;
  int col_ = 0;
  bool quoteMode_ = false;

  Token cur_;
  std::optional<Token> ahead_;
  CompileResult stmtError_;
  bool tooLong_ = false;
  bool limitHit_ = false;
  int depth_ = 0;

  std::vector<Variable> vars_;
  std::vector<FormulaInstruction> code_;
  std::vector<int> outputOrder_;
  std::vector<FormulaReference> refs_;
  std::string strings_;
  size_t stringCount_ = 0;
  std::string intermediates_;
  std::string blocks_;
  size_t blockCount_ = 0;
};

// Skips whitespace and brace comments. An unclosed '{' consumes the rest of the text, and a NUL
// byte ends the text just as its real end does.
void Compiler::SkipBlanks() {
  for (;;) {
    const uint8_t c = At(pos_);
    if (pos_ >= text_.size() || c == 0) return;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      Step();
    } else if (c == '{') {
      while (pos_ < text_.size() && At(pos_) != 0 && At(pos_) != '}') Step();
      if (At(pos_) == '}') Step();
    } else {
      return;
    }
  }
}

// When the table is full, this returns 0 with `error` set. Callers carry on with slot 0, so the
// error has to be recorded, either through the token or through Fail.
int Compiler::NewVariable(std::string name, int& error) {
  if (vars_.size() >= kMaxFormulaVariables) {
    error = kCompileErrorTooManyVariables;
    return 0;
  }
  Variable v;
  v.name = std::move(name);
  vars_.push_back(std::move(v));
  return static_cast<int>(vars_.size() - 1);
}

// The lookup order decides what a word is: a function name (outside quotes), then a keyword, then
// any word beginning COLOR or LINETHICK, then a plain Name inside quotes, then a parameter, then a
// known variable, and otherwise a new variable slot. So no parameter or variable can share a name
// with a function or keyword, or start with those prefixes.
void Compiler::LexWord(Token& t) {
  const size_t start = pos_;
  Step();
  while (pos_ < text_.size() && IsIdentPart(At(pos_))) Step();
  t.text = UpperAscii(std::string_view(text_).substr(start, pos_ - start));
  const std::string& w = t.text;
  if (!quoteMode_) {
    if (const FunctionTableEntry* fn = FindFunction(w); fn != nullptr) {
      t.kind = Tok::Function;
      t.function = fn;
      t.value = fn->id;
      return;
    }
  }
  for (const KeywordDef& k : kKeywords) {
    if (k.word == w) {
      t.kind = Tok::Keyword;
      t.kw = k.kind;
      t.value = k.value;
      return;
    }
  }
  if (w.starts_with("COLOR")) {
    t.kind = Tok::Colour;
    t.value = ColourValue(w);
    return;
  }
  if (w.starts_with("LINETHICK")) {
    t.kind = Tok::Thick;
    t.value = ThicknessValue(w);
    if (t.value == 0) t.error = 13;
    return;
  }
  if (quoteMode_) {
    t.kind = Tok::Name;
    return;
  }
  for (size_t i = 0; i < vars_.size(); ++i) {
    if (vars_[i].isParam && vars_[i].name == w) {
      t.kind = Tok::Param;
      t.value = static_cast<int>(i);
      return;
    }
  }
  t.kind = Tok::Var;
  for (size_t i = 0; i < vars_.size(); ++i) {
    if (!vars_[i].isParam && vars_[i].name == w) {
      t.value = static_cast<int>(i);
      return;
    }
  }
  // Any unknown word takes a variable slot here, even one that was only peeked at or is used
  // before it is defined.
  t.value = NewVariable(w, t.error);
}

// The token's position is taken after blanks. A lexical error travels in t.error until Next
// consumes the token.
Token Compiler::Lex() {
  SkipBlanks();
  Token t;
  t.line = line_;
  t.column = col_;
  const uint8_t c = At(pos_);
  if (pos_ >= text_.size() || c == 0) {
    t.kind = Tok::End;
    return t;
  }
  // Inside quotes, a leading digit starts a word rather than a number.
  if (IsIdentStart(c) || (quoteMode_ && IsDigit(c))) {
    LexWord(t);
    return t;
  }
  // Accepts digits with an optional point and fraction, such as 12, 12. and 12.5, and from_chars
  // reads that span as a float. A leading point is not part of a number; it lexes as Dot.
  if (IsDigit(c)) {
    const size_t start = pos_;
    size_t digits = 0;
    while (IsDigit(At(pos_)) && pos_ < text_.size()) {
      Step();
      ++digits;
    }
    if (At(pos_) == '.' && pos_ < text_.size()) {
      Step();
      while (IsDigit(At(pos_)) && pos_ < text_.size()) {
        Step();
        ++digits;
      }
    }
    t.kind = Tok::Number;
    const char* first = text_.data() + start;
    std::from_chars(first, text_.data() + pos_, t.number);
    if (digits > kMaxNumberDigits) t.error = 16;
    return t;
  }
  // A single-quoted literal has no escapes, and an unclosed one runs to the end of the text.
  if (c == '\'') {
    Step();
    const size_t start = pos_;
    while (pos_ < text_.size() && At(pos_) != 0 && At(pos_) != '\'') Step();
    t.kind = Tok::String;
    t.text = text_.substr(start, pos_ - start);
    if (At(pos_) == '\'') Step();
    return t;
  }
  // A <% %> block is kept as raw text with its quote-to-end-of-line parts dropped, and is appended
  // to blocks_ with an 0xFF terminator. The token carries the block's index, which stays at 255
  // with a too-long error from the 257th block on.
  if (c == '<' && At(pos_ + 1) == '%') {
    Step();
    Step();
    std::string block;
    for (;;) {
      const uint8_t b = At(pos_);
      if (pos_ >= text_.size() || b == 0) break;
      if (b == '%' && At(pos_ + 1) == '>') {
        Step();
        Step();
        break;
      }
      if (b == '\'') {
        // A quote comments out the rest of its line, line break included.
        while (pos_ < text_.size() && At(pos_) != 0 && At(pos_) != '\r' && At(pos_) != '\n') Step();
        // After a carriage return, the next character is consumed as well, which covers the \n of
        // a \r\n pair.
        if (At(pos_) == '\r') {
          Step();
          if (pos_ < text_.size() && At(pos_) != 0) Step();
        } else if (At(pos_) == '\n') {
          Step();
        }
        continue;
      }
      block.push_back(static_cast<char>(b));
      Step();
    }
    t.kind = Tok::Block;
    if (blockCount_ >= kMaxListEntries) t.error = kCompileErrorTooLong;
    t.value = static_cast<int>(std::min(blockCount_, kMaxListEntries - 1));
    blocks_ += block;
    blocks_.push_back('\xFF');
    ++blockCount_;
    return t;
  }
  // The two-character operators <>, <=, >= and := are checked before their one-character forms.
  // Any other character becomes an Illegal token with error 3 and is still consumed.
  t.kind = Tok::Punct;
  const uint8_t n = At(pos_ + 1);
  int len = 1;
  switch (c) {
    case '(': t.punct = P::LParen; break;
    case ')': t.punct = P::RParen; break;
    case ',': t.punct = P::Comma; break;
    case ';': t.punct = P::Semi; break;
    case '+': t.punct = P::Plus; break;
    case '-': t.punct = P::Minus; break;
    case '*': t.punct = P::Star; break;
    case '/': t.punct = P::Slash; break;
    case '=': t.punct = P::Eq; break;
    case '<':
      if (n == '>') {
        t.punct = P::Ne;
        len = 2;
      } else if (n == '=') {
        t.punct = P::Le;
        len = 2;
      } else {
        t.punct = P::Lt;
      }
      break;
    case '>':
      if (n == '=') {
        t.punct = P::Ge;
        len = 2;
      } else {
        t.punct = P::Gt;
      }
      break;
    case ':':
      if (n == '=') {
        t.punct = P::Assign;
        len = 2;
      } else {
        t.punct = P::Colon;
      }
      break;
    case '"': t.punct = P::Quote; break;
    case '.': t.punct = P::Dot; break;
    case '#': t.punct = P::Hash; break;
    case '$': t.punct = P::Dollar; break;
    case '@': t.punct = P::At; break;
    default:
      t.kind = Tok::Illegal;
      t.error = 3;
      break;
  }
  for (int i = 0; i < len; ++i) Step();
  return t;
}

// The lexical error of the token being left is recorded here, so it is reported at the token that
// caused it.
void Compiler::Next() {
  if (cur_.error != 0) Fail(cur_.error, cur_);
  if (ahead_) {
    cur_ = std::move(*ahead_);
    ahead_.reset();
  } else {
    cur_ = Lex();
  }
}

// One token of lookahead. Lexing it can already create a variable slot.
const Token& Compiler::Peek() {
  if (!ahead_) ahead_ = Lex();
  return *ahead_;
}

// True for ';', the end, and tokens that could begin a statement, so the caller reports a missing
// semicolon (4) for those. Anything else is a syntax error (3).
bool Compiler::CanStartStatement() const {
  switch (cur_.kind) {
    case Tok::Var:
    case Tok::Param:
    case Tok::Number:
    case Tok::Function:
    case Tok::End:
      return true;
    case Tok::Punct:
      return cur_.punct == P::Quote || cur_.punct == P::LParen || cur_.punct == P::Minus || cur_.punct == P::Semi;
    default:
      return false;
  }
}

// Lowest precedence: AND and OR, left to right, over relations, sums, terms and factors. Each
// operator is emitted after both operands, and its result is a series whatever the operand types.
uint8_t Compiler::ParseExpression() {
  if (depth_ >= kMaxNesting) {
    Fail(kCompileErrorTooLong, cur_);
    return kTypeSeries;
  }
  ++depth_;
  uint8_t type = ParseRelation();
  while (IsKw(Kw::And) || IsKw(Kw::Or)) {
    const int op = IsKw(Kw::And) ? kOpAnd : kOpOr;
    Next();
    ParseRelation();
    Emit(FormulaInstruction::WithInt(op, 0));
    type = kTypeSeries;
  }
  --depth_;
  return type;
}

// At most one comparison is read per level. A>B>C parses A>B and leaves >C for the statement
// checks to reject.
uint8_t Compiler::ParseRelation() {
  uint8_t type = ParseSum();
  if (cur_.kind == Tok::Punct) {
    int op = 0;
    switch (cur_.punct) {
      case P::Eq: op = kOpEq; break;
      case P::Ne: op = kOpNe; break;
      case P::Gt: op = kOpGt; break;
      case P::Ge: op = kOpGe; break;
      case P::Lt: op = kOpLt; break;
      case P::Le: op = kOpLe; break;
      default: break;
    }
    if (op != 0) {
      Next();
      ParseSum();
      Emit(FormulaInstruction::WithInt(op, 0));
      type = kTypeSeries;
    }
  }
  return type;
}

// A leading minus is compiled as 0 − operand: -2*3 emits 0, 2, 3, Mul, Sub. A leading plus emits
// nothing. The loop then handles + and − left to right, so 1-2-3 emits 1, 2, Sub, 3, Sub.
uint8_t Compiler::ParseSum() {
  uint8_t type = 0;
  if (IsPunct(P::Minus) || IsPunct(P::Plus)) {
    const bool minus = IsPunct(P::Minus);
    const Token sign = cur_;
    Next();
    if (minus) Emit(FormulaInstruction::WithFloat(kOpNumber, 0.0f));
    type = ParseTerm();
    if (type == kTypeString) {
      Fail(15, sign);
      type = kTypeSeries;
    }
    if (minus) Emit(FormulaInstruction::WithInt(kOpSub, 0));
  } else {
    type = ParseTerm();
  }
  while (IsPunct(P::Plus) || IsPunct(P::Minus)) {
    const Token op = cur_;
    Next();
    const uint8_t right = ParseTerm();
    if (type == kTypeString || right == kTypeString) Fail(15, op);
    Emit(FormulaInstruction::WithInt(op.punct == P::Plus ? kOpAdd : kOpSub, 0));
    // Two numbers give a number and anything involving a series gives a series. A parameter times
    // 2 stays a number, while a variable assigned a series, minus 1, is a series.
    type = (type == kTypeNumber && right == kTypeNumber) ? kTypeNumber : kTypeSeries;
  }
  return type;
}

uint8_t Compiler::ParseTerm() {
  uint8_t type = ParseFactor();
  while (IsPunct(P::Star) || IsPunct(P::Slash)) {
    const Token op = cur_;
    Next();
    const uint8_t right = ParseFactor();
    if (type == kTypeString || right == kTypeString) Fail(15, op);
    Emit(FormulaInstruction::WithInt(op.punct == P::Star ? kOpMul : kOpDiv, 0));
    type = (type == kTypeNumber && right == kTypeNumber) ? kTypeNumber : kTypeSeries;
  }
  return type;
}

// An operand is a number, parameter, variable, string literal, function call, parenthesised
// expression or quoted reference. Anything else reports 3 at that token without consuming it.
uint8_t Compiler::ParseFactor() {
  switch (cur_.kind) {
    case Tok::Number:
      Emit(FormulaInstruction::WithFloat(kOpNumber, cur_.number));
      Next();
      return kTypeNumber;
    case Tok::Param:
      Emit(FormulaInstruction::WithBytes(kOpParam, static_cast<uint8_t>(cur_.value)));
      Next();
      return kTypeNumber;
    case Tok::Var: {
      // A variable has the type of the expression assigned to it, so after N:=5 the name N is a
      // number. A name never assigned reports 22 and is treated as a series.
      const Variable& v = vars_[static_cast<size_t>(cur_.value)];
      uint8_t type = v.type;
      if (!v.defined) {
        Fail(22, cur_);
        type = kTypeSeries;
      }
      Emit(FormulaInstruction::WithBytes(kOpVariable, static_cast<uint8_t>(cur_.value)));
      Next();
      return type;
    }
    // String literals share the one-byte index limit. From the 257th literal on, the error is
    // recorded and the index stays 255.
    case Tok::String: {
      if (stringCount_ >= kMaxListEntries) Fail(kCompileErrorTooLong, cur_);
      Emit(FormulaInstruction::WithBytes(kOpString, static_cast<uint8_t>(std::min(stringCount_, kMaxListEntries - 1))));
      strings_ += cur_.text;
      strings_.push_back('9');
      ++stringCount_;
      Next();
      return kTypeString;
    }
    case Tok::Function:
      return ParseCall();
    case Tok::Punct:
      if (cur_.punct == P::LParen) {
        Next();
        const uint8_t type = ParseExpression();
        if (IsPunct(P::RParen)) {
          Next();
        } else {
          Fail(6, cur_);
        }
        return type;
      }
      if (cur_.punct == P::Quote) return ParseReference();
      break;
    default:
      break;
  }
  Fail(3, cur_);
  return kTypeSeries;
}

// Reads exactly the table's argument count, and a function with no arguments takes no parentheses.
// Too few arguments give 17, and an extra one leaves a comma where ')' is expected, which gives 6.
// Each argument's type must share a bit with the table's mask for its position, otherwise 15 is
// reported at the argument's first token.
uint8_t Compiler::ParseCall() {
  const FunctionTableEntry* fn = cur_.function;
  Next();
  const int argCount = std::clamp<int32_t>(fn->argCount, 0, kMaxFunctionArgs);
  if (argCount > 0) {
    if (!IsPunct(P::LParen)) {
      Fail(17, cur_);
    } else {
      Next();
      for (int i = 0; i < argCount; ++i) {
        if (i > 0) {
          if (!IsPunct(P::Comma)) {
            Fail(17, cur_);
            break;
          }
          Next();
        }
        const Token start = cur_;
        const uint8_t type = ParseExpression();
        if ((type & fn->argTypes[static_cast<size_t>(i)]) == 0) Fail(15, start);
      }
      if (IsPunct(P::RParen)) {
        Next();
      } else {
        Fail(6, cur_);
      }
    }
  }
  // The call is emitted after its arguments, with the function id as the opcode.
  Emit(FormulaInstruction::WithInt(fn->id, 0));
  const std::string_view n = fn->name;
  // Only these functions yield a number; every other call is a series.
  if (n == "COUNT" || n == "BARSLAST" || n == "BUYVOL" || n == "SELLVOL" || n == "ISBUYORDER") return kTypeNumber;
  return kTypeSeries;
}

bool IsWord(const Token& t) {
  return t.kind == Tok::Name || t.kind == Tok::Keyword || t.kind == Tok::Colour || t.kind == Tok::Thick;
}

// Parses a double-quoted reference with quoteMode_ on, so words inside are neither functions nor
// new variables. The forms are "NAME.LINE" for an indicator line, "EXPLORER.NAME" and
// "SYSTEM.NAME" for the other formula kinds, "NAME@FUNC" for a library function and "NAME$FIELD"
// for an instrument field. A "#PERIOD" part is parsed but always reports 26. Arguments in
// parentheses may follow the closing quote.
uint8_t Compiler::ParseReference() {
  quoteMode_ = true;
  Next();  // past the opening quote
  uint8_t kind = kRefIndicator;
  uint8_t field = 0;
  std::string name;
  std::string line;
  Token nameToken = cur_;
  if (IsWord(cur_)) {
    name = cur_.text;
    const bool prefix = IsKw(Kw::Explorer) || IsKw(Kw::System);
    const uint8_t prefixKind = IsKw(Kw::Explorer) ? kRefExploration : kRefTradeSystem;
    // The prefix word was read; the thickness error of a plain word must not fire.
    cur_.error = 0;
    Next();
    if (prefix && IsPunct(P::Dot)) {
      kind = prefixKind;
      Next();
      if (IsWord(cur_)) {
        name = cur_.text;
        nameToken = cur_;
        cur_.error = 0;
        Next();
      } else {
        Fail(3, cur_);
      }
    }
  } else {
    Fail(3, cur_);
    if (cur_.kind != Tok::End && !IsPunct(P::Quote)) Next();
  }

  // Formula references are checked as soon as their name is read; the
  // referenced formula supplies the required argument count.
  const CFormula* target = nullptr;
  // Library (@) and instrument ($) references name no stored formula, so only the other forms are
  // looked up. A missing lookup function or an unknown name gives 29.
  if (kind != kRefIndicator || (!IsPunct(P::At) && !IsPunct(P::Dollar))) {
    const int storeKind = kind == kRefIndicator ? kFormulaIndicator : kind == kRefExploration ? kFormulaExploration : kFormulaTradeSystem;
    if (lookup_) target = lookup_(storeKind, name);
    if (target == nullptr) Fail(29, nameToken);
  }
  if (IsPunct(P::Dot)) {
    Next();
    if (cur_.kind == Tok::Name) {
      line = cur_.text;
      Next();
    } else {
      Fail(3, cur_);
      if (IsWord(cur_)) Next();
    }
  } else if (IsPunct(P::At) && kind == kRefIndicator) {
    kind = kRefLibrary;
    Next();
    if (IsWord(cur_)) {
      line = cur_.text;
      cur_.error = 0;
      Next();
    } else {
      Fail(35, cur_);
    }
  } else if (IsPunct(P::Dollar) && kind == kRefIndicator) {
    kind = kRefInstrument;
    Next();
    if (IsKw(Kw::Field)) {
      field = static_cast<uint8_t>(cur_.value);
      line = cur_.text;
      Next();
    } else {
      Fail(38, cur_);
      if (IsWord(cur_)) Next();
    }
  }
  if (IsPunct(P::Hash)) {
    Fail(26, cur_);
    Next();
    if (IsKw(Kw::Period)) {
      Next();
    } else {
      Fail(27, cur_);
      if (IsWord(cur_)) Next();
    }
  }
  // Anything left before the closing quote is a syntax error and is skipped up to the quote or the
  // end.
  if (!IsPunct(P::Quote)) {
    if (cur_.kind != Tok::End) Fail(3, cur_);
    while (cur_.kind != Tok::End && !IsPunct(P::Quote)) Next();
  }
  if (IsPunct(P::Quote)) {
    quoteMode_ = false;
    Next();
  } else {
    Fail(8, cur_);
    quoteMode_ = false;
  }

  // Reference indices are one byte, like string and block indices.
  if (refs_.size() >= kMaxListEntries) Fail(kCompileErrorTooLong, cur_);
  const uint8_t index = static_cast<uint8_t>(std::min(refs_.size(), kMaxListEntries - 1));
  refs_.push_back({name, line});

  // With a known target, exactly its parameter count of arguments is read, and each must be a
  // number. For a target with two parameters, "X"(5,10) passes, while a series as the first
  // argument gives 15. Without a target, any number of arguments is parsed, unchecked. No
  // parentheses means no arguments.
  int args = 0;
  if (IsPunct(P::LParen)) {
    Next();
    if (target != nullptr) {
      const int want = std::clamp<int32_t>(target->paramCount, 0, kMaxFormulaParams);
      for (int i = 0; i < want; ++i) {
        if (i > 0) {
          if (!IsPunct(P::Comma)) {
            Fail(17, cur_);
            break;
          }
          Next();
        }
        const Token start = cur_;
        if (ParseExpression() != kTypeNumber) Fail(15, start);
        ++args;
      }
    } else if (!IsPunct(P::RParen)) {
      ParseExpression();
      ++args;
      while (IsPunct(P::Comma)) {
        Next();
        ParseExpression();
        ++args;
      }
    }
    if (IsPunct(P::RParen)) {
      Next();
    } else {
      Fail(6, cur_);
    }
  }
  // The operands are the reference index, the field (0 unless $FIELD), the argument count capped
  // at 255, and the reference kind.
  Emit(FormulaInstruction::WithBytes(kOpReference, index, field, static_cast<uint8_t>(std::min(args, 255)), kind));
  return kTypeSeries;
}

// Reads the ',STYLE', ',COLOR…' and ',LINETHICKn' attributes that follow a statement. A later
// attribute of the same kind replaces an earlier one, and a thickness of 0 leaves the thickness
// unchanged. With no target variable, the attributes are parsed and discarded.
void Compiler::ParseAttributes(Variable* target) {
  while (IsPunct(P::Comma)) {
    Next();
    if (cur_.kind == Tok::Keyword && cur_.kw == Kw::Style) {
      if (target) target->style = static_cast<int16_t>(cur_.value);
    } else if (cur_.kind == Tok::Colour) {
      if (target) target->colour = cur_.value;
    } else if (cur_.kind == Tok::Thick) {
      if (target && cur_.value != 0) target->thickness = static_cast<int16_t>(cur_.value);
    } else {
      Fail(3, cur_);
      if (cur_.kind == Tok::End || IsPunct(P::Semi)) return;
    }
    Next();
  }
}

// A statement is NAME: expr (an output), NAME:= expr (an intermediate) or a bare expr (an output
// with an empty name). The target's type and output flag are set before its attributes are read,
// but the target counts as defined only after the statement ends, so A:A+1 fails with 22.
void Compiler::ParseStatement() {
  int target = -1;
  bool intermediate = false;
  bool named = false;
  if (!IsPunct(P::Quote)) {
    const Token& after = Peek();
    if (after.kind == Tok::Punct && (after.punct == P::Colon || after.punct == P::Assign)) {
      named = true;
      intermediate = after.punct == P::Assign;
      // Gives 19 for anything that is not a plain variable name, such as a parameter, function or
      // keyword, and 23 when the name was assigned in an earlier statement.
      if (cur_.kind != Tok::Var) {
        Fail(19, cur_);
      } else if (vars_[static_cast<size_t>(cur_.value)].defined) {
        Fail(23, cur_);
      } else {
        target = cur_.value;
      }
      // The name and the colon are both consumed even on error, so the expression is still parsed.
      Next();
      Next();
    }
  }
  const uint8_t type = ParseExpression();
  if (!named) {
    int error = 0;
    target = NewVariable(std::string(), error);
    if (error != 0) {
      Fail(error, cur_);
      target = -1;
    }
  }
  Variable* v = target >= 0 ? &vars_[static_cast<size_t>(target)] : nullptr;
  if (v != nullptr) {
    v->type = type;
    v->isOutput = !intermediate;
    // Outputs of candles-form formulas start with this fixed colour, which a colour attribute read
    // next can still replace.
    if (v->isOutput && f_.kind == kFormulaCandlesForm) v->colour = 0x0000FF;
  }
  ParseAttributes(v);
  if (!CanStartStatement()) {
    Fail(3, cur_);
    Next();
  }
  // After the attributes, only ';' or the end may follow; anything else gives 4.
  if (cur_.kind != Tok::End && !IsPunct(P::Semi)) Fail(4, cur_);
  if (v != nullptr) {
    v->defined = true;
    if (intermediate) {
      intermediates_ += v->name;
      intermediates_.push_back('\xFF');
    } else {
      outputOrder_.push_back(target);
    }
    // The Store operands are the target slot, 0, and 1 for an intermediate. Output order follows
    // statement order, not slot order.
    Emit(FormulaInstruction::WithBytes(kOpStore, static_cast<uint8_t>(target), 0, intermediate ? 1 : 0));
  }
}

// Compiles one statement after another and returns a statement's error as soon as that statement
// ends. Runs of ';' are skipped. A <% %> block may stand only after a ';' and is emitted as
// kOpBlock with its index. The text may not begin with a block, and a ';' right after a block is
// error 3.
CompileResult Compiler::Run() {
  cur_ = Lex();
  if (cur_.kind == Tok::Block) {
    Fail(3, cur_);
    return stmtError_;
  }
  for (;;) {
    stmtError_ = {};
    ParseStatement();
    if (stmtError_.code != 0) return stmtError_;
    if (cur_.kind == Tok::End) break;
    // cur_ is ';' here
    while (IsPunct(P::Semi)) Next();
    if (cur_.kind == Tok::End) break;
    if (cur_.kind == Tok::Block) {
      stmtError_ = {};
      Emit(FormulaInstruction::WithBytes(kOpBlock, static_cast<uint8_t>(cur_.value)));
      Next();
      if (IsPunct(P::Semi)) Fail(3, cur_);
      if (stmtError_.code != 0) return stmtError_;
      if (cur_.kind == Tok::End) break;
    }
  }

  // Reached only without error. The tables move into f, and the outputs are listed in statement
  // order with their name, style, thickness and colour.
  f_.code = std::move(code_);
  for (int index : outputOrder_) {
    const Variable& v = vars_[static_cast<size_t>(index)];
    f_.outputs.push_back({v.name, v.style, v.thickness, v.colour});
  }
  f_.references = std::move(refs_);
  f_.stringList = std::move(strings_);
  f_.intermediateNames = std::move(intermediates_);
  f_.blockList = std::move(blocks_);

  int16_t flags = 0;
  // Exclusion bits are added to those f already holds. Zero-extending through uint16_t keeps the
  // int to the low 16 bits.
  int excluded = static_cast<uint16_t>(f_.excludedPeriods);
  // True when the compiled code calls any of the named functions the function table knows; names
  // the table lacks are ignored.
  auto calls = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
      const FunctionTableEntry* fn = FindFunction(n);
      if (fn == nullptr) continue;
      for (const FormulaInstruction& ins : f_.code) {
        if (ins.opcode == fn->id) return true;
      }
    }
    return false;
  };
  // Using any of these functions excludes periods 3..11 and makes 2 the default period.
  if (calls({"BUYVOL", "SELLVOL", "ISBUYORDER", "BIDPRICE", "BIDVOL", "ASKPRICE", "ASKVOL"})) {
    flags |= 0x08 | 0x40;
    for (int p = 3; p <= 11; ++p) excluded |= 1 << p;
    f_.defaultPeriod = 2;
  }
  // These exclude periods 2..14 except 10 and make 10 the default. When both groups appear, this
  // default wins and both exclusion sets apply.
  if (calls({"EXTDATA", "COST", "WINNER"})) {
    flags |= 0x10;
    for (int p = 2; p <= 14; ++p) {
      if (p != 10) excluded |= 1 << p;
    }
    f_.defaultPeriod = 10;
  }
  f_.availability = flags;
  f_.excludedPeriods = static_cast<int16_t>(static_cast<uint16_t>(excluded));
  return {};
}

}  // namespace

// Clears every generated table first, so a recompile never appends to old results, and again on
// failure, so a formula that failed to compile carries no code. Availability, excluded periods and
// default period are written only on success.
CompileResult CompileFormula(CFormula& f, const FormulaLookup& lookup) {
  f.code.clear();
  f.outputs.clear();
  f.references.clear();
  f.stringList.clear();
  f.intermediateNames.clear();
  f.blockList.clear();
  Compiler compiler(f, lookup);
  const CompileResult result = compiler.Run();
  if (result.code != 0) {
    f.code.clear();
    f.outputs.clear();
    f.references.clear();
    f.stringList.clear();
    f.intermediateNames.clear();
    f.blockList.clear();
  }
  return result;
}

// True when the compiled code's opcodes include the id of any listed function the table knows.
bool UsesFutureData(const CFormula& f) {
  for (std::string_view n : {"ZIG", "PEAK", "PEAKBARS", "TROUGH", "TROUGHBARS", "BACKSET"}) {
    const FunctionTableEntry* fn = FindFunction(n);
    if (fn == nullptr) continue;
    for (const FormulaInstruction& ins : f.code) {
      if (ins.opcode == fn->id) return true;
    }
  }
  return false;
}

// Returns the message for an error code; unknown codes give an empty view.
std::string_view CompileErrorText(int code) {
  switch (code) {
    case 0: return "没有错误";
    case 1: return "名称为空或已存在";
    case 2: return "必须至少有一个公式表达式";
    case 3: return "语法错误";
    case 4: return "语句缺少分号";
    case 6: return "括号不配对";
    case 8: return "引号不配对";
    case 13: return "定义非法修饰符";
    case 15: return "操作数类型错误";
    case 16: return "非法数字";
    case 17: return "函数调用参数数量不对";
    case 19: return "保留字,不可作为变量名";
    case 22: return "未定义的标识符";
    case 23: return "变量已定义";
    case 26: return "不支持跨周期引用";
    case 27: return "非法分析周期";
    case 29: return "符号引用指标中不存在指定的名称";
    case 31: return "参数缺省值超出范围";
    case 32: return "测试步长过小";
    case 35: return "扩展函数调用缺少函数名";
    case kCompileErrorTooLong: return "公式过长";
    case kCompileErrorTooManyVariables: return "变量太多";
    case 101: return "已从系统中删除";
    case 102: return "不能用于当前分析周期";
    case 103: return "不能用于分笔成交分析";
    case 104: return "只能用于分笔成交图分析";
    case 105: return "只能用于日线分析周期";
    case 106: return "只能用于指数分析";
    case 107: return "只能用于个股分析";
    // Our own run-time limits (value stack, memory) and damaged compiled code.
    case 108: return "公式运算过于复杂";
    case 109: return "公式代码已损坏";
    default: return {};
  }
}

}  // namespace hx
