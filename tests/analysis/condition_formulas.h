/*
 * Builders for the condition tests. Compiled compiles a formula and records any compile error as a
 * non-fatal test failure. Indicator fills one indicator test, encoding each value either as a line
 * index or as float bits. Owned copies a condition onto the heap for groups that take unique_ptr
 * ownership.
 */
#pragma once
// Compiled formulas and hand-made conditions for the condition tests.
#include <bit>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "analysis/condition.h"
#include "formula/formula_compiler.h"

namespace hx::test_conditions {

// Compiles with an empty FormulaLookup and returns the formula even when compilation fails, so
// later checks still run and report their own failures.
template <class F>
std::unique_ptr<F> Compiled(const std::string& name, const std::string& text) {
  auto f = std::make_unique<F>();
  f->name = name;
  f->source = text;
  const CompileResult r = CompileFormula(*f, FormulaLookup{});
  EXPECT_EQ(r.code, 0) << text;
  return f;
}

// Test values are stored as raw float bits in 32-bit fields. Bits(50) gives the pattern of 50.0f,
// not the integer 50.
inline uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

// An indicator test: line `line`, operator, value 1 (number or line), value 2.
inline CCondition Indicator(const CFormula* f, int32_t line, int32_t op, float a, float b = 10.0f, int aIsLine = 0,
                            int bIsLine = 0) {
  CCondition c;
  c.kind = kFormulaIndicator;
  c.formula = f;
  c.formulaName = f ? f->name : "";
  c.test.line = line;
  c.test.op = op;
  c.test.value1IsLine = aIsLine;
  // A line value is stored as a plain integer index and a number as its bit pattern. The IsLine
  // flag tells the evaluator which encoding it holds.
  c.test.value1 = aIsLine ? static_cast<uint32_t>(a) : Bits(a);
  c.test.value2IsLine = bIsLine;
  c.test.value2 = bIsLine ? static_cast<uint32_t>(b) : Bits(b);
  return c;
}

inline std::unique_ptr<CCondition> Owned(const CCondition& c) {
  auto p = std::make_unique<CCondition>();
  // CopyFrom fills a fresh object, so the returned pointer owns its own copy, separate from the
  // argument.
  p->CopyFrom(c);
  return p;
}

}  // namespace hx::test_conditions
