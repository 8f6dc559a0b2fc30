#include "db/values.h"

#include <gtest/gtest.h>

namespace tolvanor::db {
namespace {

TEST(DayCounts, CalendarDatesAndTimesOfDay) {
  struct Case {
    DateTime dt;
    double days;
    const char* text;
  };
  const Case cases[] = {
      {{{1899, 12, 30}, {}}, 0.0, "1899-12-30 00:00:00"},
      {{{1970, 1, 1}, {}}, 25569.0, "1970-01-01 00:00:00"},
      {{{2000, 1, 1}, {}}, 36526.0, "2000-01-01 00:00:00"},
      {{{2024, 2, 29}, {18, 0, 0, 0, false}}, 45351.75, "2024-02-29 18:00:00"},
      // Before the epoch the fraction stays a positive time of day.
      {{{1899, 12, 29}, {6, 0, 0, 0, false}}, -1.25, "1899-12-29 06:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ToDays(c.dt), c.days) << c.text;
    EXPECT_EQ(DateTimeFromDays(c.days), c.dt) << c.text;
    EXPECT_EQ(ToText(c.dt), c.text);
  }
}

TEST(DayCounts, RoundToTheMillisecond) {
  // 10:00 computed in floating point is a hair below 10:00; it must not become 09:59:59.999999.
  EXPECT_EQ(TimeFromDays(10.0 / 24.0), (Time{10, 0, 0, 0, false}));
  EXPECT_EQ(TimeFromDays(45000 + 1.5 / 86400), (Time{0, 0, 1, 500000, false}));
  // Half a millisecond before midnight rounds into the next day.
  EXPECT_EQ(DateTimeFromDays(1 - 0.0004 / 86400), (DateTime{{1899, 12, 31}, {}}));
  EXPECT_THROW(DateFromDays(1e300), std::out_of_range);
}

TEST(DayCounts, TimesAsFractionsAndTexts) {
  EXPECT_DOUBLE_EQ(ToDays(Time{36, 0, 0, 0, false}), 1.5);
  EXPECT_DOUBLE_EQ(ToDays(Time{6, 0, 0, 0, true}), -0.25);
  EXPECT_EQ(ToText(Time{838, 59, 59, 0, true}), "-838:59:59");
  EXPECT_EQ(ToText(Time{1, 2, 3, 450000, false}), "01:02:03.450000");
  EXPECT_EQ(ToText(Date{2024, 2, 29}), "2024-02-29");
}

}  // namespace
}  // namespace tolvanor::db
