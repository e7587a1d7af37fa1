/* The call contract of external formula libraries (FmlDLL/NAME.so).
 * A formula calls "NAME@FUNC"(...). The library file is looked for under the
 * name as the formula stores it, then in upper case, then in lower case
 * (a compiled formula holds the name upper-cased: "mylib@f" finds MYLIB.so
 * or mylib.so, but not MyLib.so). The library exports the entry point
 * "_FUNC@4" (or "_FUNCVAR@4"), or, since ELF linkers take "@4" for a symbol
 * version, the plain FUNC (or FUNCVAR), as int32_t f(HxFunctionCallData*), which writes
 * its result into `result` and returns the result's first valid index
 * (-1: no values). Field order and meaning are fixed; pointers are native
 * width, so on a 32-bit build the record is exactly 76 bytes. Plain C so that
 * library authors can include it. */
#ifndef HX_FML_LIBRARY_H
#define HX_FML_LIBRARY_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One bar, as in the history files. */
typedef struct HxBar {
  int32_t time;
  float open, high, low, close, volume, seventh;
  uint32_t eighth;
} HxBar;

/* One trade of the tick period. */
typedef struct HxTick {
  int32_t time;
  float price, volume, seventh, bid, ask, bidVolume, askVolume;
} HxTick;

/* A series argument: `values` holds `count` floats, valid from `firstValid`. */
typedef struct HxSeries {
  const float* values;
  int32_t count;
  int32_t firstValid;
} HxSeries;

enum { HX_ENTRY_NUMBER = 2, HX_ENTRY_SERIES = 4 };

/* A value stack entry: a number, or a series. */
typedef struct HxStackEntry {
  float value;
  const HxSeries* series;
  int32_t type; /* HX_ENTRY_NUMBER or HX_ENTRY_SERIES */
} HxStackEntry;

/* Per argument: a series gives a = its values pointer, b = its first valid
 * index; a number gives a = the float32 bits of the value, b = -1. */
typedef struct HxArgPair {
  intptr_t a;
  int32_t b;
} HxArgPair;

typedef struct HxFunctionCallData {
  char reserved[12];
  const char* code;            /* instrument code, NUL-terminated */
  int32_t isIndex;
  int32_t barCount;
  const HxBar* bars;           /* barCount bars, oldest first */
  const HxTick* ticks;         /* parallel to the bars in the tick period, else null */
  int32_t firstValid1;         /* of argument 1 */
  const float* arg1;           /* its values, or its single value */
  const HxStackEntry* arg2;    /* null when absent */
  const HxStackEntry* arg3;
  const HxStackEntry* arg4;
  float* result;               /* barCount floats */
  int32_t period;              /* analysis period number */
  const float* finance;        /* the instrument's 38 financial figures */
  int32_t functionId;
  int32_t argCount;
  const HxArgPair* args;       /* argCount pairs */
} HxFunctionCallData;

typedef int32_t (*HxLibraryFunction)(HxFunctionCallData*);

#ifdef __cplusplus
}
#endif
#endif
