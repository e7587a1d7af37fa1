#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace hx {

// Calendar breakdowns use local time (the markets' own zone in practice).
std::tm LocalTm(int64_t t);
int64_t MakeLocal(std::tm tm);  // normalises out-of-range fields
// The local time of day of `timeOfDayFrom`, on the local date of `dateFrom`.
int64_t OnLocalDate(int64_t timeOfDayFrom, int64_t dateFrom);
// "YYYY-MM-DD HH:MM:SS" local time.
std::string FormatLocalTime(int64_t t);
int64_t NowSeconds();
// Moves NowSeconds by `seconds` for the whole process (a demo or test clock
// set at start-up, before any thread reads it).
void SetClockOffset(int64_t seconds);

}  // namespace hx
