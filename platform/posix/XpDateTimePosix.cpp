// XpDateTime on POSIX: local time through the system's time-zone database,
// text through the C library's LC_TIME data of the calling thread's locale.
#include "platform/XpDateTime.h"

#include "platform/XpCodePage.h"
#include "platform/XpDateTimeCivil_p.h"
#include "platform/posix/XpDateTimeLocale_p.h"

#include <langinfo.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

// Local-time conversions re-read TZ each time, so a changed zone is honoured
// (glibc's localtime_r alone reads it only once per process).
bool LocalTm(std::int64_t t, std::tm* out) {
  if (t < std::numeric_limits<std::time_t>::min() || t > std::numeric_limits<std::time_t>::max()) return false;
  ::tzset();
  auto tt = static_cast<std::time_t>(t);
  return ::localtime_r(&tt, out) != nullptr;
}

bool SetFromTm(XpDateTime& date, const std::tm& tm) {
  if (tm.tm_year > 9999 - 1900 || tm.tm_year < 100 - 1900) return date.SetDateTime(0, 0, 0, 0, 0, 0);
  return date.SetDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec > 59 ? 59 : tm.tm_sec);  // a leap second reads as :59
}

// The components as a struct tm with no zone information.
bool ToTm(const XpDateTime& date, std::tm* out) {
  int y, mo, d, h, mi, s, dow;
  if (!date.GetComponents(&y, &mo, &d, &h, &mi, &s, &dow)) return false;
  *out = std::tm{};
  out->tm_year = y - 1900;
  out->tm_mon = mo - 1;
  out->tm_mday = d;
  out->tm_hour = h;
  out->tm_min = mi;
  out->tm_sec = s;
  out->tm_wday = dow;
  out->tm_yday = date.GetDayOfYear() - 1;
  out->tm_isdst = -1;
  return true;
}

XpString Strftime(const std::string& format, const std::tm& tm, std::size_t bufferSize) {
  if (format.empty()) return XpString();
  std::string buffer(bufferSize, '\0');
  // The formats come from the locale data and the fixed tables here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm);
#pragma GCC diagnostic pop
  if (n == 0) return XpString();  // empty or too long: both mean no text
  std::u16string wide;
  XpAnsiToUtf16(std::string_view(buffer.data(), n), wide);
  return XpString(wide.data(), wide.size());
}

std::string LangInfo(nl_item item) {
  const char* s = ::nl_langinfo(item);  // the calling thread's locale
  return s ? std::string(s) : std::string();
}

}  // namespace

XpDateTime XpDateTime::FromTime(std::int64_t time) noexcept {
  XpDateTime date;
  std::tm tm;
  if (LocalTm(time, &tm)) SetFromTm(date, tm);
  if (!date.valid_) date.value_ = 0.0;
  return date;
}

bool XpDateTime::SetTime(std::int64_t time) noexcept {
  std::tm tm;
  if (!LocalTm(time, &tm)) return false;
  return SetFromTm(*this, tm);
}

XpDateTime XpDateTime::Now() noexcept { return FromTime(static_cast<std::int64_t>(std::time(nullptr))); }

std::int64_t XpDateTime::ToTime() const noexcept {
  std::tm tm;
  if (!ToTm(*this, &tm)) return -1;
  tm.tm_isdst = 0;  // standard time, whatever the date's season
  errno = 0;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return -1;
  return static_cast<std::int64_t>(t);
}

bool XpDateTime::ToFileTime(XpFileTime* fileTime) const noexcept {
  std::tm tm;
  if (fileTime == nullptr || !ToTm(*this, &tm)) return false;
  errno = 0;
  std::time_t t = std::mktime(&tm);  // tm_isdst -1: the zone's rule at that date
  if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
  fileTime->seconds = static_cast<std::int64_t>(t);
  fileTime->nanoseconds = 0;
  return true;
}

bool XpDateTime::ToLocalFromUtc() noexcept {
  std::tm tm;
  if (!ToTm(*this, &tm)) return false;
  tm.tm_isdst = 0;
  errno = 0;
  std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
  std::tm local;
  if (!LocalTm(static_cast<std::int64_t>(t), &local)) return false;
  return SetFromTm(*this, local);
}

XpString XpDateTime::FormatDate(int style) const {
  std::tm tm;
  if (!ToTm(*this, &tm)) return XpString();
  return Strftime(XpDateTimeLocale::DateFormatFor(LangInfo(D_FMT), style), tm, 256);
}

XpString XpDateTime::FormatTime(int style, bool force24) const {
  std::tm tm;
  if (!ToTm(*this, &tm)) return XpString();
  return Strftime(XpDateTimeLocale::TimeFormatFor(LangInfo(T_FMT), LangInfo(T_FMT_AMPM), style, force24),
                  tm, 1000);
}

XpString XpDateTime::GetDayName(int dayOfWeek, bool abbreviated) {
  if (dayOfWeek < 0 || dayOfWeek > 6) return XpString();
  std::tm tm{};
  tm.tm_wday = dayOfWeek;
  return Strftime(abbreviated ? "%a" : "%A", tm, 128);
}

XpString XpDateTime::GetMonthName(int month, bool abbreviated) {
  if (month < 1 || month > 12) return XpString();
  std::tm tm{};
  tm.tm_mon = month - 1;
  tm.tm_mday = 1;
  // The name standing alone (nominative where the language has cases).
  return Strftime(abbreviated ? "%Ob" : "%OB", tm, 128);
}

// ---- Formats derived from the locale ----

namespace XpDateTimeLocale {
namespace {

struct Token {
  bool directive;
  std::string text;  // "%H", "%-d", "%OB", or a literal run
  char Conversion() const { return directive ? text.back() : '\0'; }
};

std::vector<Token> Tokenize(const std::string& format) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] == '%' && i + 1 < format.size()) {
      std::size_t j = i + 1;
      while (j < format.size() && std::string_view("-_0^#").find(format[j]) != std::string_view::npos) ++j;
      if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
      if (j < format.size()) {
        out.push_back({true, format.substr(i, j + 1 - i)});
        i = j + 1;
        continue;
      }
    }
    if (out.empty() || out.back().directive) out.push_back({false, ""});
    out.back().text += format[i++];
  }
  return out;
}

std::string Join(const std::vector<Token>& tokens) {
  std::string s;
  for (const Token& t : tokens) s += t.text;
  // Removing fields can leave doubled or dangling blanks.
  std::string out;
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Merges neighbouring literal runs and drops empty ones, so that "the
// literal after a field" is always one token.
void Normalize(std::vector<Token>& t) {
  std::vector<Token> out;
  for (Token& tok : t) {
    if (!tok.directive && tok.text.empty()) continue;
    if (!tok.directive && !out.empty() && !out.back().directive) {
      out.back().text += tok.text;
    } else {
      out.push_back(std::move(tok));
    }
  }
  t = std::move(out);
}

// Removes the field at `i` with its separator: a unit right after it that
// ends at a blank or the end ("分", "h"), else the non-blank tail of the
// literal before it (":").
void RemoveField(std::vector<Token>& t, std::size_t i) {
  bool unit = false;
  if (i + 1 < t.size() && !t[i + 1].directive) {
    std::string& after = t[i + 1].text;
    std::size_t head = 0;
    while (head < after.size() && !IsBlank(after[head])) ++head;
    unit = head > 0 && (head < after.size() || i + 2 == t.size());
    if (unit) after.erase(0, head);
  }
  if (!unit && i > 0 && !t[i - 1].directive) {
    std::string& before = t[i - 1].text;
    while (!before.empty() && !IsBlank(before.back())) before.pop_back();
  }
  t.erase(t.begin() + static_cast<std::ptrdiff_t>(i));
  Normalize(t);
}

void RemoveConversion(std::vector<Token>& t, char conversion) {
  for (std::size_t i = 0; i < t.size();) {
    if (t[i].Conversion() == conversion) {
      RemoveField(t, i);
    } else {
      ++i;
    }
  }
}

}  // namespace

std::string DateFormatFor(const std::string& dateFormat, int style) {
  if (style != 1 && style != 2) return dateFormat;
  int day = -1, month = -1, year = -1;
  bool dotAfterDay = false;
  std::vector<Token> tokens = Tokenize(dateFormat);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    int pos = static_cast<int>(i);
    switch (tokens[i].Conversion()) {
      case 'd':
      case 'e':
        if (day < 0) {
          day = pos;
          dotAfterDay = i + 1 < tokens.size() && !tokens[i + 1].directive && tokens[i + 1].text[0] == '.';
        }
        break;
      case 'm': case 'b': case 'B': case 'h':
        if (month < 0) month = pos;
        break;
      case 'y': case 'Y': case 'C': case 'G':
        if (year < 0) year = pos;
        break;
      case 'D':  // %m/%d/%y
        if (month < 0) month = pos, day = pos + 1, year = pos + 2;
        break;
      case 'F':  // %Y-%m-%d
        if (year < 0) year = pos, month = pos + 1, day = pos + 2;
        break;
      default:
        break;
    }
  }
  bool yearFirst = year >= 0 && (day < 0 || year < day) && (month < 0 || year < month);
  bool monthFirst = !yearFirst && month >= 0 && day >= 0 && month < day;
  if (style == 2) return yearFirst ? "%Y %OB" : "%OB %Y";
  if (yearFirst) return "%Y %B %-d, %A";
  if (monthFirst) return "%A, %B %-d, %Y";
  return dotAfterDay ? "%A, %-d. %B %Y" : "%A, %-d %B %Y";
}

std::string TimeFormatFor(const std::string& timeFormat, const std::string& ampmFormat, int style,
                          bool force24) {
  std::string expanded;
  for (const Token& t : Tokenize(timeFormat)) {
    switch (t.Conversion()) {
      case 'r': expanded += ampmFormat.empty() ? "%I:%M:%S %p" : ampmFormat; break;
      case 'T': expanded += "%H:%M:%S"; break;
      case 'R': expanded += "%H:%M"; break;
      default: expanded += t.text; break;
    }
  }
  std::vector<Token> tokens = Tokenize(expanded);
  if (force24) {
    for (std::size_t i = 0; i < tokens.size();) {
      Token& t = tokens[i];
      char c = t.Conversion();
      if (c == 'I' || c == 'l') {
        t.text.back() = c == 'I' ? 'H' : 'k';
      } else if (c == 'p' || c == 'P') {
        // The marker and its blank go; the neighbouring field stays.
        if (i > 0 && !tokens[i - 1].directive) {
          while (!tokens[i - 1].text.empty() && IsBlank(tokens[i - 1].text.back())) tokens[i - 1].text.pop_back();
        } else if (i + 1 < tokens.size() && !tokens[i + 1].directive) {
          std::string& after = tokens[i + 1].text;
          while (!after.empty() && IsBlank(after.front())) after.erase(0, 1);
        }
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
    }
  }
  Normalize(tokens);
  if (style == 0 || style == 1) RemoveConversion(tokens, 'S');
  if (style == 0) RemoveConversion(tokens, 'M');
  return Join(tokens);
}

}  // namespace XpDateTimeLocale
