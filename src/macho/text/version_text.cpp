/*
 * Formats packed version numbers and time stamps. The version functions cut an integer into bit
 * fields and join them with dots, differing in field widths and in which zero parts they drop.
 * Time stamps go through a calendar calculation done here in plain integer arithmetic, so the
 * result does not depend on the machine's time zone or locale.
 */
#include "macho/text/version_text.hpp"

#include <vector>

#include "base/text.hpp"

namespace tessel {

namespace {

// Holds for values below 100; a larger one would give a first character that is not a digit.
std::string two_digits(unsigned value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// ---- Dates ----

struct CivilDate {
  uint64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Proleptic Gregorian date of a day counted from 1970-01-01, using eras of 400
// years that start on March 1st so that the leap day ends each year.
CivilDate civil_from_days(uint64_t days_since_epoch) {
  // Day 0 becomes 719468, which is era 4 and day 135080 of it, then year 369 and day 306 of that
  // year, and ends as 1970-01-01.
  const uint64_t days = days_since_epoch + 719468;  // days since 0000-03-01
  const uint64_t era = days / 146097;
  const uint64_t day_of_era = days % 146097;
  // Takes out the leap days before dividing by 365; the last term keeps the era's final day in
  // year 399 instead of 400.
  const uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, month lengths repeat as 31, 30, 31, 30, 31, which is 153 days per five months.
  // Day 306 gives (1530 + 2) / 153 = 10, January.
  const uint64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3
                                                                 : month_from_march - 9);
  // January and February end a year that began the March before, so they belong to the next
  // calendar year.
  const uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr const char* WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%a %b %e %H:%M:%S %Y" of a UTC time.
std::string utc_date_text(uint64_t seconds) {
  const uint64_t days = seconds / 86400;
  const auto time_of_day = static_cast<unsigned>(seconds % 86400);
  const CivilDate date = civil_from_days(days);
  const char* weekday = WEEKDAYS[(days + 4) % 7];  // 1970-01-01 was a Thursday
  return std::string(weekday) + " " + MONTHS[date.month - 1] + " " +
         pad_left(dec(date.day), 2) + " " + two_digits(time_of_day / 3600) + ":" +
         two_digits(time_of_day / 60 % 60) + ":" + two_digits(time_of_day % 60) + " " +
         dec(date.year);
}
}  // namespace

std::string dylib_version_text(uint32_t version, bool symbolic) {
  if (!symbolic) return dec(version);
  return dec(version >> 16) + "." + dec((version >> 8) & 0xff) + "." + dec(version & 0xff);
}

std::string version_text(uint32_t version, bool symbolic) {
  if (!symbolic) return dec(version);
  // 0x000A0F00 gives `10.15` and 0x000A0F06 gives `10.15.6`.
  std::string text = dec(version >> 16) + "." + dec((version >> 8) & 0xff);
  if ((version & 0xff) != 0) text += "." + dec(version & 0xff);
  return text;
}

std::string source_version_text(uint64_t version, bool symbolic) {
  if (!symbolic) return dec(version);
  // The first part has 24 bits and the other four have 10 bits each.
  const uint64_t parts[] = {version >> 40, (version >> 30) & 0x3ff, (version >> 20) & 0x3ff,
                            (version >> 10) & 0x3ff, version & 0x3ff};
  size_t shown = 5;
  while (shown > 2 && parts[shown - 1] == 0) --shown;
  std::vector<std::string> words;
  for (size_t i = 0; i < shown; ++i) words.push_back(dec(parts[i]));
  return join(words, ".");
}

// Zero gives `0 Thu Jan  1 00:00:00 1970`, with the day padded to two columns.
std::string time_stamp_text(uint32_t seconds) { return dec(seconds) + " " + utc_date_text(seconds); }

}  // namespace tessel
