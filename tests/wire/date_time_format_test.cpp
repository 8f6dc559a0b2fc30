#include "wire/date_time_format.h"

#include "wire/errors.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace tolvanor::wire {
namespace {

// 5 March 2024 07:08:09.045 as a day count since 1899-12-30.
constexpr double kMarch5 = 45356.29732690972;

TEST(FormatDateTime, PatternLetters) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"dd/mm/yyyy hh:nn:ss.zzz", kMarch5, "05/03/2024 07:08:09.045"},
      {"d/m/yy h:n:s.z", kMarch5, "5/3/24 7:8:9.45"},
      {"yyyy-mm-dd hh:mm:ss", kMarch5, "2024-03-05 07:08:09"},  // m after h: minutes
      {"hh:mm", kMarch5, "07:08"},
      {"mm/dd hh", kMarch5, "03/05 07"},
      {"YYYY-MM-DD HH:NN", kMarch5, "2024-03-05 07:08"},
      {"yyyymmdd", kMarch5, "20240305"},
      {"'Dia' dd \"de\" mm", kMarch5, "Dia 05 de 03"},
      {"dd 'unterminated", kMarch5, "05 unterminated"},
      {"", kMarch5, ""},
      {"dd/mm/yyyy hh:nn", 36526.0, "01/01/2000 00:00"},
      {"dd/mm/yyyy hh:nn", 0.0, "30/12/1899 00:00"},
      {"dd/mm/yyyy hh:nn", -1.25, "29/12/1899 06:00"},  // whole part is the day, fraction the time
      {"yyyy-mm-dd", -693593.0, "0001-01-01"},
      {"hh:nn:ss.zzz", 0.5 + 0.0005 / 86400, "12:00:00.000"},  // half a millisecond: to even
      {"hh:nn:ss.zzz", 0.5 + 0.0015 / 86400, "12:00:00.002"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value), c.text) << c.format;
}

TEST(FormatDateTime, RefusesWhatItCannotWrite) {
  for (const char* format : {"ddd", "dddd dd", "mmm yyyy", "c", "tt", "hh:nn am/pm", "h a/p"}) {
    EXPECT_THROW(FormatDateTime(format, kMarch5), WireError) << format;
  }
  for (double v : {1e9, -1e9, std::nan(""), HUGE_VAL}) {
    EXPECT_THROW(FormatDateTime("dd", v), ConversionError) << v;
  }
}

TEST(DateTimeFormatParts, TimeAndDatePartsOfAFormat) {
  struct Case {
    const char* format;
    const char* timePart;
    const char* datePart;
  };
  const Case cases[] = {
      {"dd/mm/yyyy hh:mm:ss", "hh:mm:ss", "dd/mm/yyyy"},
      {"DD/MM/YYYY HH:MM", "HH:MM", "DD/MM/YYYY"},
      {"dd/mmm/yyyy hh:mm", "hh:mm", "dd/mmm/yyyy"},
      {"mm/dd/yyyy hh:mm", "hh:mm", "mm/dd/yyyy"},
      {"yyyy-mm-dd hh:mm", "hh:mm", "yyyy-mm-dd"},
      // Minutes written "nn" are not recognised by the date reduction and stay behind.
      {"dd/mm/yyyy hh:nn:ss", "hh:nn:ss", "dd/mm/yyyynn"},
      {" hh:nn:ss.zzz ", "hh:nn:ss.zzz", "nn.zzz"},
      {"hh:nn", "hh:nn", "nn"},
      // A leading blank ends the date part before it starts: no month is dropped.
      {"  dd/mm/yyyy  ", "mm", "dd/mm/yyyy"},
      {"dd/mm/yyyy", "", "dd/mm/yyyy"},
      {"yyyy-mm-dd", "", "yyyy-mm-dd"},
      {"hh:mm", "hh:mm", ""},
      {"  ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimePartOfFormat(c.format), c.timePart) << c.format;
    EXPECT_EQ(DatePartOfFormat(c.format), c.datePart) << c.format;
  }
}

}  // namespace
}  // namespace tolvanor::wire
