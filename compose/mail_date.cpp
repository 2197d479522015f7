#include "compose/mail_date.h"

#include <cstdio>

namespace quillet {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::time_t kJapanOffsetSeconds = 9 * 60 * 60;

const char* DayName(int day) {
    return day >= 0 && day < 7 ? kDayNames[day] : "ERR";
}
const char* MonthName(int month) {
    return month >= 1 && month <= 12 ? kMonthNames[month - 1] : "ERR";
}

}  // namespace

std::string FormatDate(std::time_t now) {
    // Japan keeps no daylight saving time, so shifting the instant by nine hours and
    // reading it as UTC gives the wall clock of Japan; on a computer set to Japan time
    // this is exactly its local time.
    const std::time_t japan = now + kJapanOffsetSeconds;
    std::tm fields{};
    if (gmtime_r(&japan, &fields) == nullptr) return {};
    char text[96];
    std::snprintf(text, sizeof text, "%s, %ld %s %04ld %02ld:%02ld:%02ld +0900 (JST)",
                  DayName(fields.tm_wday), static_cast<long>(fields.tm_mday),
                  MonthName(fields.tm_mon + 1), static_cast<long>(fields.tm_year) + 1900,
                  static_cast<long>(fields.tm_hour), static_cast<long>(fields.tm_min),
                  static_cast<long>(fields.tm_sec));
    return text;
}

}  // namespace quillet
