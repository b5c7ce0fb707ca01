#include "platform/clock.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dos_time.h"
#include "platform/format.h"

namespace urnkeep::platform {

std::time_t SystemClock::now() {
    if (const char* fixed = std::getenv("URNKEEP_CLOCK")) {
        char* end = nullptr;
        long long v = std::strtoll(fixed, &end, 10);
        if (end != fixed && *end == '\0') return static_cast<std::time_t>(v);
    }
    return std::time(nullptr);
}

std::tm local_time(std::time_t t) {
    // The zone is read again only when TZ has changed: tzset looks at /etc/localtime on every
    // call. And a run asks for the local time of the same second several times for every
    // message (log lines, message dates), so the last answer is kept as well.
    struct Zone {
        std::optional<std::optional<std::string>> tz;  // none before the first call
        std::optional<std::time_t> t;
        std::tm tm{};
    };
    static Zone zone;
    const char* tz = std::getenv("TZ");
    std::optional<std::string> now_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    if (zone.tz != now_tz) {
        ::tzset();
        zone.tz = now_tz;
        zone.t.reset();
    }
    if (zone.t != t) {
        if (!::localtime_r(&t, &zone.tm)) zone.tm = std::tm{};
        zone.t = t;
    }
    return zone.tm;
}

std::tm utc_time(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return tm;
}

const char* month_name(int tm_mon) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return kMonths[tm_mon % 12];
}

std::string clock_text(std::time_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::tm tm = local_time(t);
    return sformat("%s %s %02d %02d:%02d:%02d %d\n", kDays[tm.tm_wday % 7], month_name(tm.tm_mon),
                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

DosTime dos_time_of(std::time_t t) {
    std::tm tm = local_time(t);
    int year = tm.tm_year + 1900 - 1980;
    if (year < 0) year = 0;
    if (year > 127) year = 127;
    DosTime d;
    d.date = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    d.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return d;
}

std::time_t time_of_dos(DosTime d) {
    std::tm tm{};
    tm.tm_year = (d.date >> 9) + 80;
    tm.tm_mon = ((d.date >> 5) & 0x0f) - 1;
    tm.tm_mday = d.date & 0x1f;
    tm.tm_hour = d.time >> 11;
    tm.tm_min = (d.time >> 5) & 0x3f;
    tm.tm_sec = (d.time & 0x1f) * 2;
    tm.tm_isdst = -1;
    ::tzset();
    return std::mktime(&tm);
}

}  // namespace urnkeep::platform
