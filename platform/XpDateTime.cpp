// XpDateTime and XpDateTimeSpan: the calendar arithmetic. Locale text and
// time-zone conversions are in posix/XpDateTimePosix.cpp.
#include "platform/XpDateTime.h"

#include "platform/XpDateTimeCivil_p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr double kSecondsPerDay = 86400.0;

bool InRange(double linear) {
  // NaN fails both tests.
  return linear >= XpDateTime::kMinValue && linear <= XpDateTime::kMaxValue;
}

}  // namespace

namespace XpDateTimeCivil {

bool IsLeapYear(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(std::int64_t y, int m) noexcept {
  return m == 2 && IsLeapYear(y) ? 29 : kDaysBefore[m] - kDaysBefore[m - 1];
}

// Counts days from year 0 plus the leap days of years up to y, then subtracts 693959 so that 30
// December 1899 is 0; y/4, y/100 and y/400 already include year y's own leap day.
std::int64_t DayNumber(std::int64_t y, int m, int d) noexcept {
  std::int64_t days = 365 * y + y / 4 - y / 100 + y / 400 + kDaysBefore[m - 1] + d - 693959;
  // January and February come before year y's leap day, which y/4 already counted. Example: 1
  // January 2000 gives 730000 + 500 - 20 + 5 + 0 + 1 - 693959 = 36527, less one = 36526.
  if (IsLeapYear(y) && m <= 2) --days;
  return days;
}

// Inverse of DayNumber over 400-year eras of 146097 days, with years starting on 1 March. Example
// n = 0: z = 693899, era 4, doe 109511, yoe 299, doy 304, mp 9, giving day 30, month 12 and year
// 299 + 1600 = 1899.
void CivilFromDayNumber(std::int64_t n, std::int64_t* y, int* m, int* d) noexcept {
  // Days from 1 March of year 0, so that the leap day ends each cycle year.
  std::int64_t z = n + 693959 - 60;
  // Floor division: subtracting 146096 first makes a negative z round down, so doe never goes
  // negative.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;                                  // [0, 146096]
  // The subtractions take out the leap days (one per 1460 days, less one per 36524, plus one at
  // 146096), so every year of the era counts 365 days and division by 365 gives its index.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  // Maps day of year to month with the 153-days-per-five-months pattern from March; mp 10 and 11
  // are January and February of the next civil year, hence the +1 to the year below.
  std::int64_t mp = (5 * doy + 2) / 153;                                // March = 0
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

bool Split(double value, Parts* out) noexcept {
  // On the linear (continuous) axis, rounded to the nearest second.
  double seconds = std::nearbyint(XpDateTime::ToLinear(value) * kSecondsPerDay);
  // NaN and infinities fail here, and the limit keeps the int64 cast and the day arithmetic far
  // from overflow.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return false;
  auto total = static_cast<std::int64_t>(seconds);
  // Floor division for negative totals: total -1 gives day -1 and sod 86399, 23:59:59 of the day
  // before day 0.
  std::int64_t day = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  std::int64_t sod = total - day * 86400;
  std::int64_t y = 0;
  CivilFromDayNumber(day, &y, &out->month, &out->day);
  out->year = y;
  out->hour = static_cast<int>(sod / 3600);
  out->minute = static_cast<int>(sod / 60 % 60);
  out->second = static_cast<int>(sod % 60);
  // Day 0 gives 693958 % 7 = 6, with 0 = Sunday; the second modulo brings negative days back into
  // 0..6.
  out->dayOfWeek = static_cast<int>(((day + 693958) % 7 + 7) % 7);
  return true;
}

// && stops before DaysInMonth when the month is out of 1..12, so no bad index reaches kDaysBefore.
// The year bounds match kMinValue and kMaxValue.
bool ComponentsValid(int year, int month, int day, int hour, int minute, int second) noexcept {
  return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59;
}

double ValueFromComponents(int year, int month, int day, int hour, int minute, int second) noexcept {
  auto days = static_cast<double>(DayNumber(year, month, day));
  double time = (3600.0 * hour + 60.0 * minute + second) / kSecondsPerDay;
  // Before day 0 the time of day is subtracted so that the fraction still counts forward in the
  // stored form: day -1 at time 0.25 (06:00) is stored as -1.25.
  return days >= 0 ? days + time : days - time;
}

}  // namespace XpDateTimeCivil

// ---- XpDateTime ----

XpDateTime::XpDateTime(double value) noexcept { SetValue(value); }

XpDateTime::XpDateTime(int year, int month, int day, int hour, int minute, int second) noexcept {
  SetDateTime(year, month, day, hour, minute, second);
}

bool XpDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) noexcept {
  valid_ = XpDateTimeCivil::ComponentsValid(year, month, day, hour, minute, second);
  // A failed set stores 0, not the rejected components.
  value_ = valid_ ? XpDateTimeCivil::ValueFromComponents(year, month, day, hour, minute, second) : 0.0;
  return valid_;
}

void XpDateTime::SetValue(double value) noexcept {
  value_ = value;
  // The raw value is kept even when it is out of range; only the flag reports that.
  valid_ = InRange(ToLinear(value));
}

double XpDateTime::ToLinear(double value) noexcept {
  // Negative values count whole days backwards and the fraction forwards;
  // unfolding the fraction gives a continuous time axis. -0.5 is day 0 at
  // noon, like 0.5.
  if (!(value < 0)) return value;
  // Example -2.25: ceil gives -2, the fraction is -0.25, and the result is -2 + 0.25 = -1.75.
  double whole = std::ceil(value);
  return whole - (value - whole);
}

double XpDateTime::FromLinear(double linear) noexcept {
  if (!(linear < 0)) return linear;
  // Example -1.75: floor gives -2, and -2 + (-2 + 1.75) = -2.25, the stored form back again.
  double whole = std::floor(linear);
  return whole + (whole - linear);
}

bool XpDateTime::GetComponents(int* year, int* month, int* day, int* hour, int* minute, int* second,
                               int* dayOfWeek) const noexcept {
  XpDateTimeCivil::Parts p;
  // All outputs or none: the function returns before writing any when the date is invalid or
  // cannot be split.
  if (!valid_ || !XpDateTimeCivil::Split(value_, &p)) return false;
  if (year) *year = static_cast<int>(p.year);
  if (month) *month = p.month;
  if (day) *day = p.day;
  if (hour) *hour = p.hour;
  if (minute) *minute = p.minute;
  if (second) *second = p.second;
  if (dayOfWeek) *dayOfWeek = p.dayOfWeek;
  return true;
}

namespace {
// The component is picked by a pointer-to-member template argument, so one body serves every int
// field; Parts::year is int64 and so has its own function below.
template <int XpDateTimeCivil::Parts::*Field>
int GetPart(const XpDateTime& date) {
  XpDateTimeCivil::Parts p;
  if (!date.IsValid() || !XpDateTimeCivil::Split(date.GetValue(), &p)) return -1;
  return p.*Field;
}
}  // namespace

int XpDateTime::GetYear() const noexcept {
  XpDateTimeCivil::Parts p;
  if (!valid_ || !XpDateTimeCivil::Split(value_, &p)) return -1;
  return static_cast<int>(p.year);
}
int XpDateTime::GetMonth() const noexcept { return GetPart<&XpDateTimeCivil::Parts::month>(*this); }
int XpDateTime::GetDay() const noexcept { return GetPart<&XpDateTimeCivil::Parts::day>(*this); }
int XpDateTime::GetHour() const noexcept { return GetPart<&XpDateTimeCivil::Parts::hour>(*this); }
int XpDateTime::GetMinute() const noexcept { return GetPart<&XpDateTimeCivil::Parts::minute>(*this); }
int XpDateTime::GetSecond() const noexcept { return GetPart<&XpDateTimeCivil::Parts::second>(*this); }
int XpDateTime::GetDayOfWeek() const noexcept {
  return GetPart<&XpDateTimeCivil::Parts::dayOfWeek>(*this);
}

int XpDateTime::GetDayOfYear() const noexcept {
  XpDateTimeCivil::Parts p;
  if (!valid_ || !XpDateTimeCivil::Split(value_, &p)) return -1;
  // Example 1 March of a leap year: 59 + 1 = 60, plus the leap day gives 61.
  int n = kDaysBefore[p.month - 1] + p.day;
  if (p.month > 2 && XpDateTimeCivil::IsLeapYear(p.year)) ++n;
  return n;
}

XpString XpDateTime::FormatDateTime(int dateStyle, int timeStyle, bool force24) const {
  return FormatDate(dateStyle) + u" " + FormatTime(timeStyle, force24);
}

// ---- Parse ----

namespace {

// The space character plus \t, \n, \v, \f and \r.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A scanf subset for integers: %d, %i and %u (decimal, optional width, "*"
// to skip), %%, white space (any run, also none) and literal characters.
// Returns the number of stored fields, or -1 for a conversion it does not
// know (the caller then reads nothing).
int ScanIntegers(std::u16string_view text, std::u16string_view format, int* out, int maxOut) {
  std::size_t t = 0;
  int stored = 0;
  for (std::size_t f = 0; f < format.size();) {
    char16_t c = format[f];
    // One run of blanks in the format matches any run of blanks in the text, an empty run
    // included.
    if (IsSpace(c)) {
      while (f < format.size() && IsSpace(format[f])) ++f;
      while (t < text.size() && IsSpace(text[t])) ++t;
      continue;
    }
    // Literal branch: a plain character, or the first % of "%%", which steps on to the second %
    // and compares that with the text.
    if (c != u'%' || (f + 1 < format.size() && format[f + 1] == u'%')) {
      if (c == u'%') ++f;  // "%%" matches one "%"
      if (t >= text.size() || text[t] != format[f]) return stored;
      ++t;
      ++f;
      continue;
    }
    ++f;
    bool skip = f < format.size() && format[f] == u'*';
    if (skip) ++f;
    std::size_t width = 0;
    while (f < format.size() && IsDigit(format[f])) width = width * 10 + (format[f++] - u'0');
    // A % at the end of the format, or a conversion other than d, i or u, returns -1 so the caller
    // takes nothing from the text.
    if (f >= format.size()) return -1;
    char16_t conv = format[f++];
    if (conv != u'd' && conv != u'i' && conv != u'u') return -1;
    while (t < text.size() && IsSpace(text[t])) ++t;
    // The width counts from after the skipped blanks and includes the sign: "%2d" on "-56" reads
    // -5.
    std::size_t limit = width == 0 ? text.size() : std::min(text.size(), t + width);
    bool negative = false;
    if (t < limit && (text[t] == u'+' || text[t] == u'-')) negative = text[t++] == u'-';
    // With no digit where a number is expected, the count stored so far is returned.
    if (t >= limit || !IsDigit(text[t])) return stored;
    std::int64_t v = 0;
    while (t < limit && IsDigit(text[t])) {
      // Digits past the cap are still consumed, so v cannot overflow however long the run is.
      if (v < 100000000000LL) v = v * 10 + (text[t] - u'0');
      ++t;
    }
    if (skip) continue;
    // A seventh stored field returns -1, so Parse fails instead of dropping it.
    if (stored >= maxOut) return -1;
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;  // out of every range: fails validation
    out[stored++] = static_cast<int>(negative ? -v : v);
  }
  return stored;
}

}  // namespace

// Example: format "%4d%2d%2d" on "12345678" stores 1234, 56 and 78 and returns 3; hour, minute and
// second stay 0 from the initializer, and SetDateTime then rejects month 56.
bool XpDateTime::Parse(const XpString& text, const XpString& format) {
  int f[6] = {0, 0, 0, 0, 0, 0};
  int n = ScanIntegers(text.ToView(), format.ToView(), f, 6);
  // Also catches -1 from ScanIntegers; the date keeps its previous value and validity.
  if (n < 3 || n > 6) return false;
  return SetDateTime(f[0], f[1], f[2], f[3], f[4], f[5]);
}

// ---- Arithmetic and comparison ----

XpDateTime XpDateTime::operator+(const XpDateTimeSpan& span) const noexcept {
  // Works on the linear axis, so the sum is continuous across day 0: -1.25 (linear -0.75) plus 0.5
  // is linear -0.25, stored as -1.75 (18:00 of the same day). Validity comes from the range test
  // in the double constructor.
  return XpDateTime(FromLinear(ToLinear(value_) + span.GetValue()));
}
XpDateTime XpDateTime::operator-(const XpDateTimeSpan& span) const noexcept {
  return XpDateTime(FromLinear(ToLinear(value_) - span.GetValue()));
}
XpDateTime& XpDateTime::operator+=(const XpDateTimeSpan& span) noexcept { return *this = *this + span; }
XpDateTime& XpDateTime::operator-=(const XpDateTimeSpan& span) noexcept { return *this = *this - span; }

XpDateTimeSpan XpDateTime::operator-(const XpDateTime& other) const noexcept {
  // Example: -1.25 minus 0.25 gives linear -0.75 - 0.25 = -1.0 day, although the stored values
  // differ by 1.5.
  return XpDateTimeSpan(ToLinear(value_) - ToLinear(other.value_));
}

bool XpDateTime::operator==(const XpDateTime& o) const noexcept { return ToLinear(value_) == ToLinear(o.value_); }
bool XpDateTime::operator!=(const XpDateTime& o) const noexcept { return !(*this == o); }
bool XpDateTime::operator<(const XpDateTime& o) const noexcept { return ToLinear(value_) < ToLinear(o.value_); }
bool XpDateTime::operator>(const XpDateTime& o) const noexcept { return ToLinear(value_) > ToLinear(o.value_); }
bool XpDateTime::operator<=(const XpDateTime& o) const noexcept { return ToLinear(value_) <= ToLinear(o.value_); }
bool XpDateTime::operator>=(const XpDateTime& o) const noexcept { return ToLinear(value_) >= ToLinear(o.value_); }

// ---- XpDateTimeSpan ----

namespace {
// fabs(NaN) fails the comparison, so a NaN span is invalid.
bool SpanInRange(double v) { return std::fabs(v) <= XpDateTimeSpan::kMaxDays; }

// Rounded to the nearest second, then truncated to units of `perDay`.
std::int64_t WholeUnits(double days, double perDay) {
  // Half a second in days, added away from zero so that the truncation below lands on the nearest
  // second.
  double half = 0.5 / kSecondsPerDay;
  double v = (days + (days < 0 ? -half : half)) * perDay;
  // Non-finite products and products too large for int64 return 0 instead of being cast.
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
  return static_cast<std::int64_t>(v);
}
}  // namespace

XpDateTimeSpan::XpDateTimeSpan(double days) noexcept : valid_(SpanInRange(days)), value_(days) {}

// The parts are summed as fractions of a day, so larger values carry over: hours 25 adds one day
// and one hour.
XpDateTimeSpan::XpDateTimeSpan(std::int64_t days, int hours, int minutes, int seconds) noexcept
    : XpDateTimeSpan(static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 +
                     seconds / kSecondsPerDay) {}

XpDateTimeSpan XpDateTimeSpan::operator+(const XpDateTimeSpan& o) const noexcept {
  XpDateTimeSpan r(value_ + o.value_);
  // The sum's own range check is combined with both operands' validity, so one invalid operand
  // makes the result invalid.
  r.valid_ = r.valid_ && valid_ && o.valid_;
  return r;
}
XpDateTimeSpan XpDateTimeSpan::operator-(const XpDateTimeSpan& o) const noexcept {
  XpDateTimeSpan r(value_ - o.value_);
  r.valid_ = r.valid_ && valid_ && o.valid_;
  return r;
}
XpDateTimeSpan& XpDateTimeSpan::operator+=(const XpDateTimeSpan& o) noexcept { return *this = *this + o; }
XpDateTimeSpan& XpDateTimeSpan::operator-=(const XpDateTimeSpan& o) noexcept { return *this = *this - o; }
XpDateTimeSpan XpDateTimeSpan::operator-() const noexcept {
  XpDateTimeSpan r(-value_);
  // The range is symmetric about zero, so negation keeps the validity as it is.
  r.valid_ = valid_;
  return r;
}

std::int64_t XpDateTimeSpan::GetTotalDays() const noexcept {
  // Truncates without the half-second rounding of the other totals: 0.999995 days gives 0 here
  // while GetTotalHours gives 24.
  if (!std::isfinite(value_) || std::fabs(value_) > 9.0e18) return 0;
  return static_cast<std::int64_t>(value_);
}
std::int64_t XpDateTimeSpan::GetTotalHours() const noexcept { return WholeUnits(value_, 24.0); }
// % takes the sign of the span: -25 hours gives -1.
int XpDateTimeSpan::GetHours() const noexcept { return static_cast<int>(GetTotalHours() % 24); }
std::int64_t XpDateTimeSpan::GetTotalMinutes() const noexcept { return WholeUnits(value_, 1440.0); }
int XpDateTimeSpan::GetMinutes() const noexcept { return static_cast<int>(GetTotalMinutes() % 60); }
std::int64_t XpDateTimeSpan::GetTotalSeconds() const noexcept { return WholeUnits(value_, kSecondsPerDay); }
int XpDateTimeSpan::GetSeconds() const noexcept { return static_cast<int>(GetTotalSeconds() % 60); }

bool XpDateTimeSpan::operator==(const XpDateTimeSpan& o) const noexcept {
  // Two invalid spans with the same value are equal, and a valid span never equals an invalid one.
  return valid_ == o.valid_ && value_ == o.value_;
}
bool XpDateTimeSpan::operator!=(const XpDateTimeSpan& o) const noexcept { return !(*this == o); }
bool XpDateTimeSpan::operator<(const XpDateTimeSpan& o) const noexcept {
  return valid_ && o.valid_ && value_ < o.value_;
}
bool XpDateTimeSpan::operator>(const XpDateTimeSpan& o) const noexcept {
  return valid_ && o.valid_ && value_ > o.value_;
}
// Through ==, two equal invalid spans satisfy <= and >= although neither < nor > holds.
bool XpDateTimeSpan::operator<=(const XpDateTimeSpan& o) const noexcept { return *this < o || *this == o; }
bool XpDateTimeSpan::operator>=(const XpDateTimeSpan& o) const noexcept { return *this > o || *this == o; }
