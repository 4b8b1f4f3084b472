// XpDateTime and XpDateTimeSpan: calendar dates and their differences.
//
// An XpDateTime is a day count from midnight of 30 December 1899 (day 0) as a
// double, the fraction being the time of day, plus a validity flag. It means
// local wall-clock time unless a caller says otherwise; it has no time zone
// of its own. This is the OLE Automation date: before day 0 the integral part
// counts days backwards while the fraction still counts forwards, so -1.25 is
// 29 December 1899, 06:00. Comparison, arithmetic and the range test use the
// linear form, elapsed time since day 0 (2*ceil(x) - x for negative x), under
// which -1.25 (-0.75) lies before -1.5 (-0.5) and after -1.0.
//
// Valid dates lie in [1 January 100 00:00:00, 31 December 9999 23:59:59].
// Components are read back rounded to the nearest second. Leap years are
// Gregorian, proleptic before 1582.
//
// Plain values: copyable, no shared state, every function reentrant. Nothing
// throws. Text comes from the C library's locale data of the calling thread
// (uselocale, falling back to the global locale), so it follows LC_TIME.
#pragma once

#include "platform/XpString.h"

#include <cstdint>

class XpDateTimeSpan;

// An instant as file time stamps take it: seconds and nanoseconds since
// 1970-01-01 00:00:00 UTC (the Unix epoch), nanoseconds in [0, 1e9).
struct XpFileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  friend bool operator==(const XpFileTime&, const XpFileTime&) = default;
};

class XpDateTime {
 public:
  // Range of valid day counts.
  static constexpr double kMinValue = -657434.0;             // 0100-01-01 00:00:00
  static constexpr double kMaxValue = 2958465.999988426;     // 9999-12-31 23:59:59

  // Styles of FormatDate.
  static constexpr int kShortDate = 0;  // the locale's date format (D_FMT)
  static constexpr int kLongDate = 1;   // weekday, day, month name, year in D_FMT's order
  static constexpr int kYearMonth = 2;  // month name and year
  // Styles of FormatTime (any other value shows hours, minutes and seconds).
  static constexpr int kHoursOnly = 0;
  static constexpr int kNoSeconds = 1;

  // Value 0, invalid.
  XpDateTime() noexcept = default;
  XpDateTime(const XpDateTime&) noexcept = default;
  XpDateTime& operator=(const XpDateTime&) noexcept = default;
  // Valid when `value` lies in the range above.
  explicit XpDateTime(double value) noexcept;
  // Valid when year is 100..9999, month 1..12, day within the month, hour
  // 0..23, minute and second 0..59. When invalid the value is unspecified.
  XpDateTime(int year, int month, int day, int hour, int minute, int second) noexcept;
  virtual ~XpDateTime() = default;

  // Seconds since 1970-01-01 UTC, taken to local wall-clock time through the
  // system's time-zone database (TZ honoured). When the conversion fails the
  // result is value 0, invalid.
  static XpDateTime FromTime(std::int64_t time) noexcept;
  // The current local time, to the second.
  static XpDateTime Now() noexcept;

  // Assignment from components; returns the new validity.
  bool SetDateTime(int year, int month, int day, int hour, int minute, int second) noexcept;
  // Assignment from a time value; returns false and leaves the date unchanged
  // when the local-time conversion fails, else the new validity.
  bool SetTime(std::int64_t time) noexcept;

  double GetValue() const noexcept { return value_; }
  bool IsValid() const noexcept { return valid_; }

  // False (outputs untouched) when invalid. Any output may be null. Day of
  // week: 0 = Sunday .. 6 = Saturday.
  bool GetComponents(int* year, int* month, int* day, int* hour, int* minute, int* second,
                     int* dayOfWeek = nullptr) const noexcept;
  // One component each, or -1 when invalid.
  int GetYear() const noexcept;
  int GetMonth() const noexcept;
  int GetDay() const noexcept;
  int GetHour() const noexcept;
  int GetMinute() const noexcept;
  int GetSecond() const noexcept;
  int GetDayOfWeek() const noexcept;
  int GetDayOfYear() const noexcept;  // 1..366

  // Seconds since 1970-01-01 UTC for the components taken as local standard
  // time: during daylight saving time the result is one hour later than the
  // instant the wall clock shows. -1 when invalid or not representable.
  std::int64_t ToTime() const noexcept;
  // The instant the components name in local time, with the zone's offset at
  // that date (daylight saving included), as file time stamps take it. False
  // (output untouched) when invalid or when the zone cannot convert it.
  [[nodiscard]] bool ToFileTime(XpFileTime* fileTime) const noexcept;

  // Takes the date as UTC and turns it into local time. Returns the new
  // validity; false with the date unchanged when it is invalid or the zone
  // cannot convert it.
  bool ToLocalFromUtc() noexcept;

  // Locale text; empty when invalid. See the style constants above.
  XpString FormatDate(int style) const;
  // Style: kHoursOnly, kNoSeconds or anything else for all three fields.
  // `force24` gives a 24-hour clock without an AM/PM marker.
  XpString FormatTime(int style, bool force24) const;
  // FormatDate + " " + FormatTime.
  XpString FormatDateTime(int dateStyle, int timeStyle, bool force24) const;

  // Reads up to six integers with the scanf-style `format` (u16 text, %d
  // conversions) in the order year, month, day, hour, minute, second. 3, 4
  // or 5 fields leave the rest at 0; any other count returns false and
  // leaves the date unchanged. Otherwise returns the new validity.
  bool Parse(const XpString& text, const XpString& format);

  // Names in the calling thread's LC_TIME locale; empty outside 0..6 or
  // 1..12.
  static XpString GetDayName(int dayOfWeek, bool abbreviated);
  static XpString GetMonthName(int month, bool abbreviated);

  // Arithmetic on the linear form. The result's validity follows the range
  // test; the span's validity is not looked at.
  XpDateTime operator+(const XpDateTimeSpan& span) const noexcept;
  XpDateTime operator-(const XpDateTimeSpan& span) const noexcept;
  XpDateTime& operator+=(const XpDateTimeSpan& span) noexcept;
  XpDateTime& operator-=(const XpDateTimeSpan& span) noexcept;
  // Difference of the linear values; invalid only when out of the span range
  // (the dates' validity flags are not looked at).
  XpDateTimeSpan operator-(const XpDateTime& other) const noexcept;

  // Compare linear values; the validity flags are not looked at.
  bool operator==(const XpDateTime& other) const noexcept;
  bool operator!=(const XpDateTime& other) const noexcept;
  bool operator<(const XpDateTime& other) const noexcept;
  bool operator>(const XpDateTime& other) const noexcept;
  bool operator<=(const XpDateTime& other) const noexcept;
  bool operator>=(const XpDateTime& other) const noexcept;

  // The linear form: elapsed days since day 0, continuous across day 0
  // (-1.25 gives -0.75, 29 December 06:00), and back.
  static double ToLinear(double value) noexcept;
  static double FromLinear(double linear) noexcept;

 private:
  void SetValue(double value) noexcept;

  double value_ = 0.0;
  bool valid_ = false;
};

class XpDateTimeSpan {
 public:
  static constexpr double kMaxDays = 3615899.999988426;

  // Value 0, valid.
  XpDateTimeSpan() noexcept = default;
  // Valid when |days| <= kMaxDays.
  explicit XpDateTimeSpan(double days) noexcept;
  XpDateTimeSpan(std::int64_t days, int hours, int minutes, int seconds) noexcept;

  double GetValue() const noexcept { return value_; }
  bool IsValid() const noexcept { return valid_; }

  // Invalid when either operand is invalid or the result is out of range.
  XpDateTimeSpan operator+(const XpDateTimeSpan& other) const noexcept;
  XpDateTimeSpan operator-(const XpDateTimeSpan& other) const noexcept;
  XpDateTimeSpan& operator+=(const XpDateTimeSpan& other) noexcept;
  XpDateTimeSpan& operator-=(const XpDateTimeSpan& other) noexcept;
  XpDateTimeSpan operator-() const noexcept;

  // Whole units. GetTotalDays truncates toward zero. The other totals are
  // rounded to the nearest second (half a second away from zero) and then
  // truncated toward zero to the unit, so 1.5 s reads as 2 s, -1.5 s as -2 s
  // and 59 min 59.6 s as 1 h. The "of the day/hour/minute" forms are the
  // remainders, with the sign of the span.
  std::int64_t GetTotalDays() const noexcept;
  std::int64_t GetDays() const noexcept { return GetTotalDays(); }
  std::int64_t GetTotalHours() const noexcept;
  int GetHours() const noexcept;  // GetTotalHours() % 24
  std::int64_t GetTotalMinutes() const noexcept;
  int GetMinutes() const noexcept;  // GetTotalMinutes() % 60
  std::int64_t GetTotalSeconds() const noexcept;
  int GetSeconds() const noexcept;  // GetTotalSeconds() % 60

  // Equal when validity and value are equal. < and > hold only between two
  // valid spans; <= and >= also hold when both are equal.
  bool operator==(const XpDateTimeSpan& other) const noexcept;
  bool operator!=(const XpDateTimeSpan& other) const noexcept;
  bool operator<(const XpDateTimeSpan& other) const noexcept;
  bool operator>(const XpDateTimeSpan& other) const noexcept;
  bool operator<=(const XpDateTimeSpan& other) const noexcept;
  bool operator>=(const XpDateTimeSpan& other) const noexcept;

 private:
  bool valid_ = true;
  double value_ = 0.0;
};
