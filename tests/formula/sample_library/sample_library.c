/* A small external formula library (FmlDLL/SAMPLE.so) for the tests of the
 * evaluator's library calls: a formula reaches these entry points as
 * "SAMPLE@FUNC"(...).
 *
 * ELF linkers read "@4" in "_FUNC@4" as a symbol version, so a library built
 * here exports its entry points under the plain names FUNC and FUNCVAR. */
#include <stdint.h>
#include <string.h>

#include "formula/fml_library.h"

#define HX_ENTRY(function, name) \
  int32_t function(HxFunctionCallData* d) __asm__(name); \
  int32_t function(HxFunctionCallData* d)

static float FloatFromBits(intptr_t a) {
  const uint32_t bits = (uint32_t)a;
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

/* Argument 1 comes as a pointer only; its pair tells a series (the values
 * pointer) from a number (the value's bits). */
static int Arg1IsSeries(const HxFunctionCallData* d) {
  return d->argCount > 0 && d->args && d->arg1 && d->args[0].a == (intptr_t)d->arg1;
}

/* ADD(A, B): A + B bar by bar; either side a number or a series. */
HX_ENTRY(SampleAdd, "ADD") {
  if (d->argCount != 2 || !d->arg1 || !d->arg2) return -1;
  const int aSeries = Arg1IsSeries(d);
  const HxStackEntry* b = d->arg2;
  const int bSeries = b->type == HX_ENTRY_SERIES;
  if (bSeries && !b->series) return -1;
  int32_t first = aSeries ? d->firstValid1 : 0;
  const int32_t bFirst = bSeries ? b->series->firstValid : 0;
  if (first < 0 || bFirst < 0) return -1;
  if (bFirst > first) first = bFirst;
  for (int32_t j = first; j < d->barCount; ++j)
    d->result[j] = (aSeries ? d->arg1[j] : d->arg1[0]) + (bSeries ? b->series->values[j] : b->value);
  return first < d->barCount ? first : -1;
}

/* INFO(...): a report of what the call record held, one fact per bar
 * (as far as there are bars), valid from bar 0. Only the "VAR" name is
 * exported, so a call finds it through the fallback. */
enum {
  kSlotArgCount,
  kSlotBarCount,
  kSlotIsIndex,
  kSlotPeriod,
  kSlotCodeLength,
  kSlotCodeFirstByte,
  kSlotFirstOpen,
  kSlotLastClose,
  kSlotLastTickAsk, /* -1 without ticks */
  kSlotLastFinance, /* the 38th figure; -1 without a block */
  kSlotAbsent,      /* bits: arg1, arg2, arg3, arg4, args null */
  kSlotFirstValid1,
  kSlotArgs, /* then per argument (at most 5): kind, value, last, agree */
};
enum { kReportedArgs = 5 };

static void Put(HxFunctionCallData* d, int32_t slot, float v) {
  if (slot < d->barCount) d->result[slot] = v;
}

HX_ENTRY(SampleInfo, "INFOVAR") {
  for (int32_t j = 0; j < d->barCount; ++j) d->result[j] = 0.0f;
  const int32_t last = d->barCount - 1;
  Put(d, kSlotArgCount, (float)d->argCount);
  Put(d, kSlotBarCount, (float)d->barCount);
  Put(d, kSlotIsIndex, (float)d->isIndex);
  Put(d, kSlotPeriod, (float)d->period);
  Put(d, kSlotCodeLength, d->code ? (float)strlen(d->code) : -1.0f);
  Put(d, kSlotCodeFirstByte, d->code ? (float)(unsigned char)d->code[0] : -1.0f);
  if (d->barCount > 0 && d->bars) {
    Put(d, kSlotFirstOpen, d->bars[0].open);
    Put(d, kSlotLastClose, d->bars[last].close);
  }
  Put(d, kSlotLastTickAsk, d->ticks && d->barCount > 0 ? d->ticks[last].ask : -1.0f);
  Put(d, kSlotLastFinance, d->finance ? d->finance[37] : -1.0f);
  const int absent = (d->arg1 ? 0 : 1) | (d->arg2 ? 0 : 2) | (d->arg3 ? 0 : 4) | (d->arg4 ? 0 : 8) | (d->args ? 0 : 16);
  Put(d, kSlotAbsent, (float)absent);
  Put(d, kSlotFirstValid1, (float)d->firstValid1);

  const HxStackEntry* entries[4] = {0, d->arg2, d->arg3, d->arg4};
  for (int32_t i = 0; i < d->argCount && i < kReportedArgs && d->args; ++i) {
    const HxArgPair p = d->args[i];
    int series;
    int agree;
    if (i == 0) {
      series = Arg1IsSeries(d);
      agree = series ? p.b == d->firstValid1 : p.b == -1 && d->arg1 && *d->arg1 == FloatFromBits(p.a);
    } else if (i < 4) {
      const HxStackEntry* e = entries[i];
      series = e && e->type == HX_ENTRY_SERIES;
      if (!e)
        agree = 0;
      else if (series)
        agree = e->series && (intptr_t)e->series->values == p.a && e->series->firstValid == p.b &&
                e->series->count == d->barCount;
      else
        agree = e->type == HX_ENTRY_NUMBER && p.b == -1 && e->value == FloatFromBits(p.a);
    } else {
      series = p.b != -1;
      agree = 1;
    }
    const float value = series ? (float)p.b : FloatFromBits(p.a);
    const float lastValue = series ? (last >= 0 ? ((const float*)p.a)[last] : 0.0f) : value;
    const int32_t slot = kSlotArgs + 4 * i;
    Put(d, slot, series ? (float)HX_ENTRY_SERIES : (float)HX_ENTRY_NUMBER);
    Put(d, slot + 1, value);
    Put(d, slot + 2, lastValue);
    Put(d, slot + 3, (float)agree);
  }
  return d->barCount > 0 ? 0 : -1;
}

/* BOTH: exported under both names; the exact one must win. */
HX_ENTRY(SampleBoth, "BOTH") {
  for (int32_t j = 0; j < d->barCount; ++j) d->result[j] = 1.0f;
  return 0;
}
HX_ENTRY(SampleBothVar, "BOTHVAR") {
  for (int32_t j = 0; j < d->barCount; ++j) d->result[j] = 2.0f;
  return 0;
}

/* FIRST(K): every bar gets its index and the call returns K as the first
 * valid index, in range or not (-1: the library's "no values"). */
HX_ENTRY(SampleFirst, "FIRST") {
  for (int32_t j = 0; j < d->barCount; ++j) d->result[j] = (float)j;
  if (d->argCount < 1 || !d->arg1) return -1;
  const float k = d->arg1[0];
  if (k >= 2147483520.0f) return INT32_MAX;
  if (k <= -2147483648.0f) return INT32_MIN;
  return (int32_t)k;
}
