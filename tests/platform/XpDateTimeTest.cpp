/*
 * Tests XpDateTime, a date held as a double day count with day 0 on 30 December 1899 and the time
 * of day in the fraction, and its companion span type. The checks cover a generated table of
 * values, components, weekdays and elapsed seconds, and the rules for negative values, where the
 * fraction counts away from zero. They also cover validity, range and rounding to the second,
 * integer parsing, time zones driven by TZ, and formatting taken from the thread's locale.
 */
#include "platform/XpDateTime.h"

#include "platform/posix/XpDateTimeLocale_p.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

// Each row gives a date, its expected weekday and day of year, its day-count value, and the
// seconds elapsed since the previous row; that last figure is negative when the row lies earlier.
struct OaRow {
  int year, month, day, hour, minute, second, dayOfWeek, dayOfYear;
  double value;
  long long secondsSincePrevious;
};

// Computed by scripts/gen-oadate-table.py from Python's datetime.
constexpr OaRow kOaTable[] = {
#include "tests/platform/data/oadate_table.inc"
};

::testing::AssertionResult HasComponents(const XpDateTime& d, int y, int mo, int day, int h, int mi, int s) {
  // The outputs start at -9, so a component that GetComponents fails to write shows up in the
  // failure message.
  int gy = -9, gmo = -9, gd = -9, gh = -9, gmi = -9, gs = -9;
  if (!d.GetComponents(&gy, &gmo, &gd, &gh, &gmi, &gs)) {
    return ::testing::AssertionFailure() << "invalid date " << d.GetValue();
  }
  if (gy == y && gmo == mo && gd == day && gh == h && gmi == mi && gs == s) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << gy << "-" << gmo << "-" << gd << " " << gh << ":" << gmi << ":" << gs
                                       << " from " << d.GetValue();
}

// Each row is checked both ways: components to value, and value back to components, weekday and
// day of year.
TEST(XpDateTimeTest, MatchesIndependentDayCountTable) {
  for (const OaRow& r : kOaTable) {
    SCOPED_TRACE(testing::Message() << r.year << "-" << r.month << "-" << r.day << " " << r.hour << ":"
                                    << r.minute << ":" << r.second);
    XpDateTime built(r.year, r.month, r.day, r.hour, r.minute, r.second);
    ASSERT_TRUE(built.IsValid());
    EXPECT_DOUBLE_EQ(built.GetValue(), r.value);

    XpDateTime read(r.value);
    ASSERT_TRUE(read.IsValid());
    EXPECT_TRUE(HasComponents(read, r.year, r.month, r.day, r.hour, r.minute, r.second));
    EXPECT_EQ(read.GetDayOfWeek(), r.dayOfWeek);
    EXPECT_EQ(read.GetDayOfYear(), r.dayOfYear);
  }
}

// Consecutive rows jump back and forth across day 0 and whole centuries: the
// linear form must measure real elapsed time in both directions.
TEST(XpDateTimeTest, ArithmeticAndOrderFollowElapsedTime) {
  // Consecutive rows are compared by elapsed time. Both the difference and the order must agree
  // with the table, and so must stepping from one row to the other and back.
  for (std::size_t i = 1; i < std::size(kOaTable); ++i) {
    const OaRow& a = kOaTable[i - 1];
    const OaRow& b = kOaTable[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " value " << b.value);
    XpDateTime da(a.value), db(b.value);
    XpDateTimeSpan diff = db - da;
    ASSERT_TRUE(diff.IsValid());
    EXPECT_EQ(diff.GetTotalSeconds(), b.secondsSincePrevious);
    EXPECT_EQ(db < da, b.secondsSincePrevious < 0);
    EXPECT_EQ(db > da, b.secondsSincePrevious > 0);

    // The step is the table's elapsed seconds turned into days, because spans are built from a day
    // count.
    XpDateTimeSpan step(static_cast<double>(b.secondsSincePrevious) / 86400.0);
    EXPECT_TRUE(HasComponents(da + step, b.year, b.month, b.day, b.hour, b.minute, b.second));
    XpDateTime back = db;
    back -= step;
    EXPECT_TRUE(HasComponents(back, a.year, a.month, a.day, a.hour, a.minute, a.second));
  }
}

// The cases cover the Gregorian leap rules (1900 and 2100 are not leap years, 2000 is), years 100
// to 9999, and the ranges of every field.
TEST(XpDateTimeTest, ComponentValidity) {
  struct Case {
    int y, mo, d, h, mi, s;
    bool valid;
  } cases[] = {
      {2008, 2, 29, 0, 0, 0, true},    {2007, 2, 29, 0, 0, 0, false}, {1900, 2, 29, 0, 0, 0, false},
      {2000, 2, 29, 0, 0, 0, true},    {2100, 2, 29, 0, 0, 0, false}, {99, 12, 31, 0, 0, 0, false},
      {100, 1, 1, 0, 0, 0, true},      {9999, 12, 31, 23, 59, 59, true}, {10000, 1, 1, 0, 0, 0, false},
      {2008, 0, 1, 0, 0, 0, false},    {2008, 13, 1, 0, 0, 0, false}, {2008, 4, 31, 0, 0, 0, false},
      {2008, 4, 0, 0, 0, 0, false},    {2008, 4, 30, 24, 0, 0, false}, {2008, 4, 30, 0, 60, 0, false},
      {2008, 4, 30, 0, 0, 60, false},  {2008, 4, 30, -1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
    XpDateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(d.IsValid(), c.valid);
    XpDateTime assigned(1.0);
    // SetDateTime returns the validity of the new components. After bad components the object is
    // invalid even though it was valid before.
    EXPECT_EQ(assigned.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.valid);
    EXPECT_EQ(assigned.IsValid(), c.valid);
  }
}

TEST(XpDateTimeTest, ValueRange) {
  EXPECT_TRUE(XpDateTime(XpDateTime::kMinValue).IsValid());
  EXPECT_TRUE(XpDateTime(XpDateTime::kMaxValue).IsValid());
  // One second past kMaxValue is already invalid.
  EXPECT_FALSE(XpDateTime(XpDateTime::kMaxValue + 1.0 / 86400).IsValid());
  EXPECT_FALSE(XpDateTime(XpDateTime::kMinValue - 1.0).IsValid());
  EXPECT_FALSE(XpDateTime(std::nan("")).IsValid());
  EXPECT_FALSE(XpDateTime(std::numeric_limits<double>::infinity()).IsValid());
  // Noon of 1 January 100 lies below kMinValue as a raw number (-657434.5)
  // but inside the range in time.
  XpDateTime noon(100, 1, 1, 12, 0, 0);
  // For a negative value the integer part picks the day and the fraction counts forward from its
  // midnight. So -657434.5 is day -657434 at noon.
  EXPECT_DOUBLE_EQ(noon.GetValue(), -657434.5);
  EXPECT_TRUE(XpDateTime(noon.GetValue()).IsValid());
  // -657435.25 is day -657435 at 06:00, the day before year 100 begins.
  EXPECT_FALSE(XpDateTime(-657435.25).IsValid());  // 31 December 99

  XpDateTime last(9999, 12, 31, 23, 59, 59);
  EXPECT_FALSE((last + XpDateTimeSpan(0, 0, 0, 1)).IsValid());
  XpDateTime first(100, 1, 1, 0, 0, 0);
  EXPECT_FALSE((first - XpDateTimeSpan(0, 0, 0, 1)).IsValid());
  // Arithmetic ignores the span's own validity.
  XpDateTimeSpan huge(5e6);
  ASSERT_FALSE(huge.IsValid());
  EXPECT_TRUE((XpDateTime(-3e6) + huge).IsValid());
  // 4e6 days exceeds the span range.
  EXPECT_FALSE((XpDateTime(2e6) - XpDateTime(-2e6)).IsValid());
  // The whole date range, about 3.6 million days, still fits in a span.
  EXPECT_TRUE((last - first).IsValid());
}

TEST(XpDateTimeTest, RoundsToTheNearestSecond) {
  const double tenth = 0.1 / 86400;
  XpDateTime lateNight(2008, 5, 1, 23, 59, 59);
  // 23:59:59 plus 0.6 s rounds to midnight of the next day, which is a Friday (5, counting Sunday
  // as 0). Plus 0.4 s stays on the same second.
  EXPECT_TRUE(HasComponents(XpDateTime(lateNight.GetValue() + 6 * tenth), 2008, 5, 2, 0, 0, 0));
  EXPECT_TRUE(HasComponents(XpDateTime(lateNight.GetValue() + 4 * tenth), 2008, 5, 1, 23, 59, 59));
  EXPECT_EQ(XpDateTime(lateNight.GetValue() + 6 * tenth).GetDayOfWeek(), 5);  // Friday
  // Before day 0 the time of day runs away from zero: 29 December 1899
  // 23:59:59.6 is -1.9999953.. and belongs to 30 December.
  XpDateTime beforeZero(-1.0 - (86399.6 / 86400));
  // The integer part -1 is 29 December, and a fraction of 0.9999953 is 23:59:59.6. That rounds to
  // 24:00, so the result is 30 December at 00:00, a Saturday.
  EXPECT_TRUE(HasComponents(beforeZero, 1899, 12, 30, 0, 0, 0));
  EXPECT_EQ(beforeZero.GetDayOfWeek(), 6);
  // -0.5 has integer part 0, so it falls on day 0, 30 December, at noon.
  EXPECT_TRUE(HasComponents(XpDateTime(-0.5), 1899, 12, 30, 12, 0, 0));
}

TEST(XpDateTimeTest, DayZeroAndNegativeOrder) {
  XpDateTime zero(1899, 12, 30, 0, 0, 0);
  EXPECT_EQ(zero.GetValue(), 0.0);
  EXPECT_EQ(zero.GetDayOfWeek(), 6);
  // -1.25 is 29 December at 06:00 and -1.5 is 29 December at 12:00, so the raw number and the
  // order in time run opposite ways.
  EXPECT_LT(XpDateTime(-1.25), XpDateTime(-1.5));
  EXPECT_LT(XpDateTime(-1.0), XpDateTime(-1.25));   // 29 Dec 00:00 before 06:00
  EXPECT_LT(XpDateTime(-2.75), XpDateTime(-1.0));   // 28 Dec 18:00 before 29 Dec
  EXPECT_EQ(XpDateTime(-0.5), XpDateTime(0.5));     // "minus zero" days
  EXPECT_EQ(XpDateTime(-1.25) + XpDateTimeSpan(1.0), XpDateTime(0.25));
  EXPECT_DOUBLE_EQ((XpDateTime(0.25) - XpDateTime(-1.25)).GetValue(), 1.0);
  // Comparisons and arithmetic go through a linear form. FromLinear must exactly undo ToLinear.
  EXPECT_DOUBLE_EQ(XpDateTime::FromLinear(XpDateTime::ToLinear(-1.25)), -1.25);
  // Comparison ignores validity.
  XpDateTime invalid;
  // A default-constructed date is invalid with value 0. It compares equal to day 0 because
  // comparison uses the value alone.
  EXPECT_EQ(invalid, zero);
}

TEST(XpDateTimeTest, InvalidDateReadsAsNothing) {
  const XpDateTime d;
  EXPECT_FALSE(d.IsValid());
  EXPECT_EQ(d.GetValue(), 0.0);
  // Every getter of an invalid date returns -1.
  for (int v : {d.GetYear(), d.GetMonth(), d.GetDay(), d.GetHour(), d.GetMinute(), d.GetSecond(),
                d.GetDayOfWeek(), d.GetDayOfYear()}) {
    EXPECT_EQ(v, -1);
  }
  int y = 7;
  // A failed GetComponents leaves the output variables untouched.
  EXPECT_FALSE(d.GetComponents(&y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(y, 7);
  EXPECT_TRUE(d.FormatDate(0).IsEmpty());
  EXPECT_TRUE(d.FormatTime(2, false).IsEmpty());
  EXPECT_EQ(d.ToTime(), -1);
  XpFileTime ft{5, 6};
  // A failed ToFileTime leaves the caller's stamp unchanged.
  EXPECT_FALSE(d.ToFileTime(&ft));
  EXPECT_EQ(ft, (XpFileTime{5, 6}));
  XpDateTime copy = d;
  // A failed ToLocalFromUtc leaves the value at 0.
  EXPECT_FALSE(copy.ToLocalFromUtc());
  EXPECT_EQ(copy.GetValue(), 0.0);
}

// Only integer conversions count, with an optional width, and "%*d" reads a field without storing
// it. Stored fields fill year, month, day, hour, minute and second in that order, and unread ones
// default to 0. For example, "id 2008 x 5 1 3" skips the 5 and gives 2008-01-03.
TEST(XpDateTimeTest, ParseReadsIntegersInOrder) {
  struct Case {
    const char16_t* text;
    const char16_t* format;
    bool result;
    int y, mo, d, h, mi, s;  // expected when result is true
  } cases[] = {
      {u"2008-05-01", u"%d-%d-%d", true, 2008, 5, 1, 0, 0, 0},
      {u"2008-05-01 12", u"%d-%d-%d %d", true, 2008, 5, 1, 12, 0, 0},
      {u"2008-05-01 12:34", u"%d-%d-%d %d:%d", true, 2008, 5, 1, 12, 34, 0},
      {u" 2008/5/1  7:08:09", u"%d/%d/%d %d:%d:%d", true, 2008, 5, 1, 7, 8, 9},
      {u"20080501123456", u"%4d%2d%2d%2d%2d%2d", true, 2008, 5, 1, 12, 34, 56},
      {u"id 2008 x 5 1 3", u"id %d x %*d %d %d", true, 2008, 1, 3, 0, 0, 0},  // skipped field
      {u"2008-05", u"%d-%d-%d", false, 0, 0, 0, 0, 0, 0},
      {u"2008:05:01", u"%d-%d-%d", false, 0, 0, 0, 0, 0, 0},
      {u"2008 5 1", u"%s %d %d", false, 0, 0, 0, 0, 0, 0},  // not an integer conversion
      {u"1 2 3 4 5 6 7", u"%d %d %d %d %d %d %d", false, 0, 0, 0, 0, 0, 0},
      {u"2008-13-01", u"%d-%d-%d", false, 0, 0, 0, 0, 0, 0},  // read, but invalid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XpString(c.text).ToUtf8() + " / " + XpString(c.format).ToUtf8());
    XpDateTime d(1.5);
    EXPECT_EQ(d.Parse(c.text, c.format), c.result);
    if (c.result) {
      EXPECT_TRUE(HasComponents(d, c.y, c.mo, c.d, c.h, c.mi, c.s));
    }
  }
  // Too few fields leave the date as it was; invalid components do not.
  XpDateTime kept(1.5);
  EXPECT_FALSE(kept.Parse(u"2008-05", u"%d-%d-%d"));
  EXPECT_TRUE(kept.IsValid());
  EXPECT_EQ(kept.GetValue(), 1.5);
  XpDateTime replaced(1.5);
  EXPECT_FALSE(replaced.Parse(u"2008-13-01", u"%d-%d-%d"));
  EXPECT_FALSE(replaced.IsValid());
}

TEST(XpDateTimeSpanTest, WholeUnitsRoundToTheSecond) {
  // The constructor takes days, hours, minutes and seconds. The Total getters count whole units
  // across the span, while the plain getters give the part within the next larger unit.
  XpDateTimeSpan s(1, 2, 3, 4);
  EXPECT_TRUE(s.IsValid());
  EXPECT_EQ(s.GetTotalDays(), 1);
  EXPECT_EQ(s.GetTotalHours(), 26);
  EXPECT_EQ(s.GetHours(), 2);
  EXPECT_EQ(s.GetTotalMinutes(), 26 * 60 + 3);
  EXPECT_EQ(s.GetMinutes(), 3);
  EXPECT_EQ(s.GetTotalSeconds(), (26 * 60 + 3) * 60 + 4);
  EXPECT_EQ(s.GetSeconds(), 4);

  struct Case {
    double seconds;
    std::int64_t totalSeconds, totalMinutes, totalHours;
  } cases[] = {
      {1.0, 1, 0, 0},        {1.5, 2, 0, 0},       {1.4, 1, 0, 0},       {-1.5, -2, 0, 0},
      {3599.6, 3600, 60, 1}, {-3599.6, -3600, -60, -1}, {86399.0, 86399, 1439, 23},
      {-90061.0, -90061, -1501, -25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    XpDateTimeSpan t(c.seconds / 86400);
    EXPECT_EQ(t.GetTotalSeconds(), c.totalSeconds);
    EXPECT_EQ(t.GetTotalMinutes(), c.totalMinutes);
    EXPECT_EQ(t.GetTotalHours(), c.totalHours);
  }
  XpDateTimeSpan negative(-90061.0 / 86400);  // -(1 day 1:01:01)
  // In a negative span every part is negative: -1 day, -1 hour, -1 minute, -1 second.
  EXPECT_EQ(negative.GetTotalDays(), -1);
  EXPECT_EQ(negative.GetHours(), -1);
  EXPECT_EQ(negative.GetMinutes(), -1);
  EXPECT_EQ(negative.GetSeconds(), -1);
}

TEST(XpDateTimeSpanTest, ValidityAndComparison) {
  EXPECT_TRUE(XpDateTimeSpan().IsValid());
  EXPECT_TRUE(XpDateTimeSpan(XpDateTimeSpan::kMaxDays).IsValid());
  EXPECT_TRUE(XpDateTimeSpan(-XpDateTimeSpan::kMaxDays).IsValid());
  // Validity is bounded at plus or minus kMaxDays.
  EXPECT_FALSE(XpDateTimeSpan(XpDateTimeSpan::kMaxDays + 0.001).IsValid());

  XpDateTimeSpan one(1.0), two(2.0), bad(4e6);
  EXPECT_FALSE((one + bad).IsValid());
  // Bad minus bad is 0, but the result is invalid because an operand was invalid.
  EXPECT_FALSE((bad - bad).IsValid());  // in range, but from an invalid operand
  EXPECT_FALSE((XpDateTimeSpan(3e6) + XpDateTimeSpan(1e6)).IsValid());
  XpDateTimeSpan sum = one;
  sum += two;
  EXPECT_EQ(sum, XpDateTimeSpan(3.0));
  sum -= one;
  EXPECT_EQ(sum, two);
  EXPECT_EQ(-one, XpDateTimeSpan(-1.0));
  EXPECT_FALSE((-bad).IsValid());

  EXPECT_TRUE(one < two);
  EXPECT_TRUE(two > one);
  EXPECT_TRUE(one <= one);
  EXPECT_TRUE(one >= one);
  // An invalid span is neither less nor greater, but equal to its twin.
  EXPECT_FALSE(bad < one);
  EXPECT_FALSE(one < bad);
  EXPECT_FALSE(bad > one);
  // The value on the right is 1, but it has lost validity, so equality, which also compares
  // validity, fails.
  EXPECT_NE(one, one + bad - bad);  // same value, lost validity
  EXPECT_TRUE(bad <= XpDateTimeSpan(4e6));
  EXPECT_TRUE(bad >= XpDateTimeSpan(4e6));
  // Two invalid spans compare equal only when their values match, so <= holds for equal values and
  // fails otherwise.
  EXPECT_FALSE(bad <= XpDateTimeSpan(5e6));
}

// ---- Time zones ----

class XpDateTimeZoneTest : public ::testing::Test {
 protected:
  // The TZ value is saved so that TearDown can restore it, or remove it if it was unset, and call
  // tzset again. Without that, later tests would inherit a zone changed here.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // tzset makes the C library read the new TZ value before the next conversion.
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Central Europe in POSIX form, so no zone database is needed.
  static constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(XpDateTimeZoneTest, FromTimeGivesLocalWallClock) {
  UseZone("UTC0");
  EXPECT_TRUE(HasComponents(XpDateTime::FromTime(0), 1970, 1, 1, 0, 0, 0));
  // -2209161600 s is 30 December 1899 at 00:00 UTC, which is day 0.
  EXPECT_TRUE(HasComponents(XpDateTime::FromTime(-2209161600LL), 1899, 12, 30, 0, 0, 0));
  UseZone(kBerlin);
  EXPECT_TRUE(HasComponents(XpDateTime::FromTime(0), 1970, 1, 1, 1, 0, 0));
  // 1214870400 is 1 July 2008 at 00:00 UTC. Central European summer time is two hours ahead, so
  // the local time is 02:00.
  EXPECT_TRUE(HasComponents(XpDateTime::FromTime(1214870400LL), 2008, 7, 1, 2, 0, 0));  // summer time

  // Beyond year 9999: converted, but not a valid date.
  XpDateTime far = XpDateTime::FromTime(253402300800LL);
  // 253402300800 s is the start of year 10000. The conversion gives an invalid date with value 0.
  EXPECT_FALSE(far.IsValid());
  EXPECT_EQ(far.GetValue(), 0.0);
  // A conversion that fails leaves an assigned date alone.
  XpDateTime kept(2.0);
  // A time the conversion cannot handle makes SetTime return false and leaves the earlier value in
  // place.
  EXPECT_FALSE(kept.SetTime(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(kept.GetValue(), 2.0);
  EXPECT_TRUE(kept.IsValid());
  EXPECT_TRUE(kept.SetTime(0));
  EXPECT_TRUE(HasComponents(kept, 1970, 1, 1, 1, 0, 0));
}

TEST_F(XpDateTimeZoneTest, ToTimeTakesStandardTimeAndToFileTimeTheRealInstant) {
  UseZone(kBerlin);
  XpDateTime winter(2008, 1, 15, 1, 0, 0);
  XpDateTime summer(2008, 7, 1, 2, 0, 0);
  // ToTime reads the wall clock as standard time all year round. In winter 01:00 CET is 00:00 UTC;
  // in summer 02:00 read as CET is 01:00 UTC, which is one hour past 1214870400.
  EXPECT_EQ(winter.ToTime(), 1200355200LL);
  EXPECT_EQ(summer.ToTime(), 1214870400LL + 3600);  // read as CET, not CEST

  XpFileTime ft;
  ASSERT_TRUE(winter.ToFileTime(&ft));
  EXPECT_EQ(ft, (XpFileTime{1200355200LL, 0}));
  ASSERT_TRUE(summer.ToFileTime(&ft));
  // ToFileTime applies the offset that really held at that date, so 02:00 summer time gives 00:00
  // UTC.
  EXPECT_EQ(ft, (XpFileTime{1214870400LL, 0}));
  // A stamp written from a date reads back as the same date in both seasons.
  for (const XpDateTime& d : {winter, summer, XpDateTime(1950, 6, 1, 12, 0, 0)}) {
    ASSERT_TRUE(d.ToFileTime(&ft));
    EXPECT_EQ(XpDateTime::FromTime(ft.seconds), d);
  }
}

TEST_F(XpDateTimeZoneTest, ToLocalFromUtc) {
  UseZone(kBerlin);
  struct Case {
    XpDateTime utc, local;
  } cases[] = {
      {XpDateTime(2008, 7, 1, 0, 0, 0), XpDateTime(2008, 7, 1, 2, 0, 0)},
      {XpDateTime(2008, 1, 15, 0, 0, 0), XpDateTime(2008, 1, 15, 1, 0, 0)},
      {XpDateTime(2008, 12, 31, 23, 30, 0), XpDateTime(2009, 1, 1, 0, 30, 0)},
      {XpDateTime(1899, 12, 29, 23, 0, 0), XpDateTime(1899, 12, 30, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    XpDateTime d = c.utc;
    EXPECT_TRUE(d.ToLocalFromUtc());
    EXPECT_EQ(d, c.local) << d.GetValue();
  }
  // With a zero-offset zone the date is unchanged.
  UseZone("UTC0");
  XpDateTime same(2008, 7, 1, 12, 0, 0);
  EXPECT_TRUE(same.ToLocalFromUtc());
  EXPECT_EQ(same, XpDateTime(2008, 7, 1, 12, 0, 0));
}

TEST_F(XpDateTimeZoneTest, NowIsTheCurrentLocalTime) {
  UseZone(kBerlin);
  XpDateTime expected = XpDateTime::FromTime(static_cast<std::int64_t>(std::time(nullptr)));
  XpDateTime now = XpDateTime::Now();
  ASSERT_TRUE(now.IsValid());
  // Now must agree with FromTime of the current time to within 60 seconds, which allows for the
  // calls not running at the same moment.
  EXPECT_LE(std::llabs((now - expected).GetTotalSeconds()), 60);
}

// ---- Text ----

TEST(XpDateTimeLocaleFormatTest, LongDateFollowsTheShortDateOrder) {
  // DateFormatFor builds style 1, the long date, and style 2, month and year, from a short date
  // format. The field order follows that of the short format: month first, day first, or year
  // first; "%D" counts as month first and "%F" as year first. Style 0, and an unknown style such
  // as 7, return the short format unchanged.
  struct Case {
    const char* dateFormat;
    const char* longDate;
    const char* yearMonth;
  } cases[] = {
      {"%m/%d/%Y", "%A, %B %-d, %Y", "%OB %Y"},
      {"%D", "%A, %B %-d, %Y", "%OB %Y"},
      {"%d.%m.%Y", "%A, %-d. %B %Y", "%OB %Y"},
      {"%d/%m/%Y", "%A, %-d %B %Y", "%OB %Y"},
      {"%e-%b-%y", "%A, %-d %B %Y", "%OB %Y"},
      {"%Y-%m-%d", "%Y %B %-d, %A", "%Y %OB"},
      {"%F", "%Y %B %-d, %A", "%Y %OB"},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%Y %B %-d, %A", "%Y %OB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dateFormat);
    EXPECT_EQ(XpDateTimeLocale::DateFormatFor(c.dateFormat, 1), c.longDate);
    EXPECT_EQ(XpDateTimeLocale::DateFormatFor(c.dateFormat, 2), c.yearMonth);
    EXPECT_EQ(XpDateTimeLocale::DateFormatFor(c.dateFormat, 0), c.dateFormat);
    EXPECT_EQ(XpDateTimeLocale::DateFormatFor(c.dateFormat, 7), c.dateFormat);
  }
}

TEST(XpDateTimeLocaleFormatTest, TimeFieldsDropWithTheirSeparators) {
  struct Case {
    // Style 2 keeps seconds, style 1 drops them, and style 0 keeps only the hour. A dropped field
    // takes the separator before it away with it. With force24 the 12-hour fields "%I" and "%l"
    // become "%H" and "%k", and "%p" or "%P" goes away with its spacing; "%r" stands for the AM/PM
    // format passed alongside.
    const char* timeFormat;  // T_FMT; T_FMT_AMPM is "%I:%M:%S %p"
    int style;
    bool force24;
    const char* expected;
  } cases[] = {
      {"%r", 2, false, "%I:%M:%S %p"},
      {"%r", 1, false, "%I:%M %p"},
      {"%r", 0, false, "%I %p"},
      {"%r", 2, true, "%H:%M:%S"},
      {"%r", 0, true, "%H"},
      {"%T", 2, false, "%H:%M:%S"},
      {"%T", 1, false, "%H:%M"},
      {"%H.%M.%S", 1, false, "%H.%M"},
      {"%l:%M:%S %P", 1, true, "%k:%M"},
      // Units after the field go with it.
      {"%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", 1, false, "%H\xE6\x99\x82%M\xE5\x88\x86"},
      {"%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", 0, false, "%H\xE6\x99\x82"},
      {"%p %I\xEC\x8B\x9C %M\xEB\xB6\x84 %S\xEC\xB4\x88", 1, false, "%p %I\xEC\x8B\x9C %M\xEB\xB6\x84"},
      {"%p %I\xEC\x8B\x9C %M\xEB\xB6\x84 %S\xEC\xB4\x88", 2, true, "%H\xEC\x8B\x9C %M\xEB\xB6\x84 %S\xEC\xB4\x88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeFormat << " style " << c.style << " force24 " << c.force24);
    EXPECT_EQ(XpDateTimeLocale::TimeFormatFor(c.timeFormat, "%I:%M:%S %p", c.style, c.force24), c.expected);
  }
}

// The locales are compiled into the sandbox, so the machine needs only the
// locale sources (Debian's "locales" package).
class XpDateTimeTextTest : public ::testing::Test {
 protected:
  // Builds two UTF-8 locales into a temporary directory with localedef. LOCPATH is set only while
  // newlocale runs. If the build fails, both locales stay null, and the test that needs them
  // skips.
  static void SetUpTestSuite() {
    std::string dir = xptest::MakeTempDir("timelocales");
    std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 2>/dev/null && "
                      "localedef -i en_US -f UTF-8 " + dir + "/en_US.UTF-8 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return;
    setenv("LOCPATH", dir.c_str(), 1);
    german_ = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    american_ = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr);
    unsetenv("LOCPATH");
  }
  static void TearDownTestSuite() {
    if (german_) freelocale(german_);
    if (american_) freelocale(american_);
    german_ = american_ = nullptr;
  }
  // Runs `check` with the thread's locale set to `loc`.
  template <class F>
  static void WithLocale(locale_t loc, F check) {
    // uselocale changes only the calling thread, so the previous locale is restored once check
    // returns.
    locale_t previous = uselocale(loc);
    check();
    uselocale(previous);
  }
  static inline locale_t german_ = nullptr;
  static inline locale_t american_ = nullptr;
  // Thursday 1 May 2008 at 13:05:09; the afternoon hour shows the difference between 12-hour and
  // 24-hour formats.
  const XpDateTime may1_{2008, 5, 1, 13, 5, 9};
};

TEST_F(XpDateTimeTextTest, CLocale) {
  locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  ASSERT_NE(c, nullptr);
  WithLocale(c, [&] {
    // In the C locale the short date has a two-digit year, style 9 falls back to the short date,
    // and times are 24-hour even without force24.
    EXPECT_EQ(may1_.FormatDate(0).ToUtf8(), "05/01/08");
    EXPECT_EQ(may1_.FormatDate(1).ToUtf8(), "Thursday, May 1, 2008");
    EXPECT_EQ(may1_.FormatDate(2).ToUtf8(), "May 2008");
    EXPECT_EQ(may1_.FormatDate(9).ToUtf8(), "05/01/08");
    EXPECT_EQ(may1_.FormatTime(2, false).ToUtf8(), "13:05:09");
    EXPECT_EQ(may1_.FormatTime(1, false).ToUtf8(), "13:05");
    EXPECT_EQ(may1_.FormatTime(0, false).ToUtf8(), "13");
    // FormatDateTime joins the date style and the time style with a single space.
    EXPECT_EQ(may1_.FormatDateTime(0, 1, true).ToUtf8(), "05/01/08 13:05");
    EXPECT_EQ(XpDateTime::GetDayName(0, false).ToUtf8(), "Sunday");
    EXPECT_EQ(XpDateTime::GetDayName(6, true).ToUtf8(), "Sat");
    EXPECT_EQ(XpDateTime::GetMonthName(12, false).ToUtf8(), "December");
    EXPECT_EQ(XpDateTime::GetMonthName(1, true).ToUtf8(), "Jan");
    // Day names take 0 to 6 with Sunday as 0, month names take 1 to 12, and anything outside those
    // ranges gives an empty text.
    for (int bad : {-1, 7}) EXPECT_TRUE(XpDateTime::GetDayName(bad, false).IsEmpty());
    for (int bad : {0, 13}) EXPECT_TRUE(XpDateTime::GetMonthName(bad, true).IsEmpty());
  });
  freelocale(c);
}

TEST_F(XpDateTimeTextTest, GermanAndAmericanLocales) {
  if (german_ == nullptr || american_ == nullptr) GTEST_SKIP() << "localedef cannot build de_DE/en_US";
  WithLocale(german_, [&] {
    // The German short date puts the day first with dots, so the long date follows the "%A, %-d.
    // %B %Y" pattern that DateFormatFor derives for that order.
    EXPECT_EQ(may1_.FormatDate(0).ToUtf8(), "01.05.2008");
    EXPECT_EQ(may1_.FormatDate(1).ToUtf8(), "Donnerstag, 1. Mai 2008");
    EXPECT_EQ(XpDateTime(2008, 3, 9, 0, 0, 0).FormatDate(2).ToUtf8(), "M\xC3\xA4rz 2008");
    EXPECT_EQ(may1_.FormatTime(2, false).ToUtf8(), "13:05:09");
    EXPECT_EQ(may1_.FormatTime(1, true).ToUtf8(), "13:05");
    EXPECT_EQ(XpDateTime::GetDayName(4, false).ToUtf8(), "Donnerstag");
    EXPECT_EQ(XpDateTime::GetMonthName(3, false).ToUtf8(), "M\xC3\xA4rz");
  });
  WithLocale(american_, [&] {
    EXPECT_EQ(may1_.FormatDate(0).ToUtf8(), "05/01/2008");
    EXPECT_EQ(may1_.FormatDate(1).ToUtf8(), "Thursday, May 1, 2008");
    // The American locale uses the 12-hour AM/PM form unless force24 is set, as in the 13:05:09
    // case below.
    EXPECT_EQ(may1_.FormatTime(2, false).ToUtf8(), "01:05:09 PM");
    EXPECT_EQ(may1_.FormatTime(1, false).ToUtf8(), "01:05 PM");
    EXPECT_EQ(may1_.FormatTime(0, false).ToUtf8(), "01 PM");
    EXPECT_EQ(may1_.FormatTime(2, true).ToUtf8(), "13:05:09");
    EXPECT_EQ(may1_.FormatDateTime(1, 1, false).ToUtf8(), "Thursday, May 1, 2008 01:05 PM");
  });
}

}  // namespace
