/*
 * Wraps one ICU date formatter. The constructor opens it with the chosen date and time styles, the
 * user's locale and a time zone, and the destructor closes it. stringFromDate formats under a
 * mutex into UTF-16, then converts the text to UTF-8, giving an empty string on any failure.
 * isSameLocalDay compares dates by their calendar day in the process's local time, without ICU.
 */
#include "DateFormatter.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cmath>
#include <iterator>
#include <ctime>
#include <vector>

namespace
{
UDateFormatStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::None:
        return UDAT_NONE;
    case DateFormatter::Style::Short:
        return UDAT_SHORT;
    case DateFormatter::Style::Medium:
        return UDAT_MEDIUM;
    case DateFormatter::Style::Long:
        return UDAT_LONG;
    case DateFormatter::Style::Full:
        return UDAT_FULL;
    }
    // Reached only for a value outside the listed styles.
    return UDAT_MEDIUM;
}

// The identifier in ICU's form; empty when ICU does not know it (a POSIX rule such as "CET-1"),
// so that the zone ICU found for the process serves instead of none.
std::vector<UChar> knownZone(const std::string &timeZoneId)
{
    // No identifier means the zone ICU found for the process.
    if (timeZoneId.empty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never needs fewer bytes than UTF-16 needs units, so one unit per byte, plus a
    // terminator, holds the converted identifier.
    std::vector<UChar> zone(timeZoneId.size() + 1);
    int32_t length = 0;
    u_strFromUTF8(zone.data(), int32_t(zone.size()), &length, timeZoneId.data(), int32_t(timeZoneId.size()), &status);
    if (U_FAILURE(status))
        return {};
    zone.resize(size_t(length));
    UChar canonical[128];
    UBool isSystemID = false;
    // Only identifiers that ICU's canonical lookup marks as system IDs pass. The canonical form is
    // used only for that test; the identifier as given is what is returned.
    ucal_getCanonicalTimeZoneID(zone.data(), length, canonical, int32_t(std::size(canonical)), &isSystemID, &status);
    if (U_FAILURE(status) || !isSystemID)
        return {};
    return zone;
}
}

struct DateFormatter::Impl
{
    // Null when ICU could not open a formatter; stringFromDate checks this before every use.
    UDateFormat *format = nullptr;
};

DateFormatter::DateFormatter(Style dateStyle, Style timeStyle) : DateFormatter(dateStyle, timeStyle, std::string())
{
}

DateFormatter::DateFormatter(Style dateStyle, Style timeStyle, const std::string &timeZoneId)
    : m_impl(std::make_unique<Impl>())
{
    const std::vector<UChar> zone = knownZone(timeZoneId);
    // udat_open below takes the time style before the date style, the reverse of this
    // constructor's order. If the open fails, the formatter stays null and every formatted string
    // comes back empty.
    UErrorCode status = U_ZERO_ERROR;
    // A null locale means the user's; a null zone the one ICU found for the process.
    m_impl->format = udat_open(icuStyle(timeStyle), icuStyle(dateStyle), nullptr, zone.empty() ? nullptr : zone.data(),
                               zone.empty() ? -1 : int32_t(zone.size()), nullptr, -1, &status);
    if (U_FAILURE(status))
        m_impl->format = nullptr;
}

DateFormatter::~DateFormatter()
{
    // Closed only when it was opened.
    if (m_impl->format)
        udat_close(m_impl->format);
}

std::string DateFormatter::stringFromDate(const Date &date) const
{
    if (!m_impl->format)
        return {};
    // All callers share the one ICU formatter, so the lock lets only one call use it at a time.
    std::lock_guard lock(m_mutex);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> text(64);
    // ICU's UDate counts milliseconds since 1970.
    const UDate when = date.secondsSince1970 * 1000.0;
    int32_t length = udat_format(m_impl->format, when, text.data(), int32_t(text.size()), nullptr, &status);
    // Sixty-four units are the first try. On overflow ICU reports the needed length, and the
    // second call uses that length plus room for a terminator.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        text.resize(size_t(length) + 1);
        length = udat_format(m_impl->format, when, text.data(), int32_t(text.size()), nullptr, &status);
    }
    if (U_FAILURE(status))
        return {};
    // A single UTF-16 unit gives at most three UTF-8 bytes, and a surrogate pair gives four bytes
    // from two units, so four bytes per unit always fits.
    std::string utf8(size_t(length) * 4 + 1, '\0');
    int32_t utf8Length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), int32_t(utf8.size()), &utf8Length, text.data(), length, &status);
    if (U_FAILURE(status))
        return {};
    utf8.resize(size_t(utf8Length));
    return utf8;
}

bool isSameLocalDay(const Date &a, const Date &b)
{
    // floor keeps times before 1970 on the right second: -0.5 becomes -1, not 0.
    const std::time_t ta = std::time_t(std::floor(a.secondsSince1970));
    const std::time_t tb = std::time_t(std::floor(b.secondsSince1970));
    std::tm la{}, lb{};
    localtime_r(&ta, &la);
    localtime_r(&tb, &lb);
    // The year and the day of the year together name one local calendar day.
    return la.tm_year == lb.tm_year && la.tm_yday == lb.tm_yday;
}
