// strftime formats derived from the locale's own items, for the date and time
// text of XpDateTime. Private to the platform library (and its tests).
#pragma once

#include <string>

namespace XpDateTimeLocale {

// The long date (style 1) and year-month (style 2) formats for a locale
// whose short date format is `dateFormat` (D_FMT). glibc has no long-date
// item, so the day, month and year keep D_FMT's order:
//   day first:   "%A, %-d %B %Y" ("%A, %-d. %B %Y" when D_FMT has "." after
//                the day), year-month "%OB %Y"
//   month first: "%A, %B %-d, %Y", year-month "%OB %Y"
//   year first:  "%Y %B %-d, %A", year-month "%Y %OB"
// %B is the month name as used with a day (genitive in some languages), %OB
// the name standing alone. Any other style gives `dateFormat` itself.
std::string DateFormatFor(const std::string& dateFormat, int style);

// The time format from T_FMT (`timeFormat`, with %r taken from T_FMT_AMPM
// `ampmFormat`, %T and %R expanded): style 0 drops minutes and seconds,
// style 1 drops seconds, each with its separator (":" before it, or a unit
// after it such as "分"); `force24` turns 12-hour fields into 24-hour ones
// and drops the AM/PM marker.
std::string TimeFormatFor(const std::string& timeFormat, const std::string& ampmFormat, int style,
                          bool force24);

}  // namespace XpDateTimeLocale
