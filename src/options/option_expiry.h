#pragma once
// Time to expiry of a chain's options, read from the underlying's code.
//
// Five-character names: the code's character 2 is the last digit of the
// year (the year with that digit among the ten starting with last year);
// characters 3-4 the month, and the options expire in the month before it
// (December of the year before for month 01), on the 8th, or the 6th when
// the month begins on a Sunday.
//
// Exchange codes: the contract month is the digit group after the product
// letters (YMM, YYMM or YYYYMM; one digit of year as above), and the day
// follows the exchange's rule, counting Monday to Friday as trading days
// (exchange holidays are not known here):
//   SHFE, INE, GFEX  the fifth-last trading day of the month before the contract month;
//   DCE              the twelfth trading day of the month before;
//   CZCE             the fifteenth trading day of the month before;
//   CFFEX (IO/HO/MO) the third Friday of the contract month.
#include <cstdint>
#include <optional>
#include <string_view>

#include "options/option_chain.h"

namespace hx {

// The year ending in `digit` (0-9) among the ten years that start with the
// year before `nowYear`.
int YearOfDigit(int digit, int nowYear);

// The local calendar date of the expiry of options on `underlyingCode`
// under `rule`, or none when the code carries no usable month.
struct CalendarDate {
  int year = 0, month = 0, day = 0;  // month 1-12
  bool operator==(const CalendarDate&) const = default;
};
std::optional<CalendarDate> ExpiryDate(std::string_view underlyingCode, ExpiryRule rule, int64_t now);

// Years to expiry of the chain's options: no chain, or a row index below 0
// or above the row count, gives 0.5; a code without a usable month gives 0.
// Whole days from `now` to the expiry date at now's local time of day (not
// below 0), over 365.
float YearsToExpiry(const OptionChain* chain, int rowIndex, int64_t now);

}  // namespace hx
