// SPDX-License-Identifier: MIT
// Days since 1970-01-01 to and from a date of the proleptic Gregorian
// calendar, for the readers that turn a certificate's validity or an Outlook
// message's FILETIME into a date (Howard Hinnant's algorithms: exact for every
// year a 64-bit day count holds, with no table and no time zone).
#ifndef RECIPSCAN_UTIL_CIVIL_DATE_H
#define RECIPSCAN_UTIL_CIVIL_DATE_H

#include <cstdint>

namespace recipscan::util {

// A date: the year, the month 1 to 12 and the day 1 to 31.
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
};

// days_from_civil returns the days since 1970-01-01 of the date |year|,
// |month| (1 to 12), |day| (1 to 31); negative before it.
constexpr std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// civil_from_days returns the date |days| days after 1970-01-01 (before it
// for a negative count).
constexpr CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace recipscan::util

#endif  // RECIPSCAN_UTIL_CIVIL_DATE_H
