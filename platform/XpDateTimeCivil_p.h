// Calendar arithmetic shared by XpDateTime.cpp and its POSIX part. Private to
// the platform library.
#pragma once

#include <cstdint>

namespace XpDateTimeCivil {

struct Parts {
  std::int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0, dayOfWeek = 0;
};

bool IsLeapYear(std::int64_t year) noexcept;
// Month 1..12.
int DaysInMonth(std::int64_t year, int month) noexcept;
// Days from 30 December 1899 (proleptic Gregorian).
std::int64_t DayNumber(std::int64_t year, int month, int day) noexcept;
void CivilFromDayNumber(std::int64_t n, std::int64_t* year, int* month, int* day) noexcept;
// A day value rounded to the nearest second and split; false when the value
// is not a number or absurdly large.
bool Split(double value, Parts* out) noexcept;
bool ComponentsValid(int year, int month, int day, int hour, int minute, int second) noexcept;
double ValueFromComponents(int year, int month, int day, int hour, int minute, int second) noexcept;

}  // namespace XpDateTimeCivil
