#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace hx {

// Argument type masks, shared with the compiler's expression types.
constexpr uint8_t kArgNumber = 2;
constexpr uint8_t kArgSeries = 4;
constexpr uint8_t kArgNumberOrSeries = 6;
constexpr uint8_t kArgString = 8;

constexpr int32_t kMaxFunctionArgs = 5;  // DRAWLINE and STICKLINE
constexpr int32_t kFunctionCategoryCount = 14;

// Encodings: every name is upper-case ASCII, so it is its own GBK form and the
// lexer's GBK identifiers compare against it byte for byte with no conversion.
// Titles and help texts are only ever shown (insert dialog, CLI), so they stay
// UTF-8 like every other text of the program; a GBK copy would only be
// converted back at display.
struct FunctionTableEntry {
  int32_t id;
  std::string_view name;
  std::string_view title;
  std::string_view help;
  int32_t argCount;  // 0: written without parentheses
  int32_t category;
  std::array<uint8_t, kMaxFunctionArgs> argTypes;  // masks; 0 past argCount
};

// All rows in the insert dialog's order, then the all-zero row that ends them.
std::span<const FunctionTableEntry> FunctionTable();

// First row whose name is exactly upperCaseName (GBK or ASCII bytes, already
// upper-cased as the lexer does); null when none.
const FunctionTableEntry* FindFunction(std::string_view upperCaseName);
// First row with this id (so the long name, not its short form); null when none.
const FunctionTableEntry* FindFunctionById(int32_t id);

// "所有函数" … "其他函数" (UTF-8); empty outside 0..13.
std::string_view FunctionCategoryName(int32_t category);

}  // namespace hx
