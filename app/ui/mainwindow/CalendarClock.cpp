/*
 * Pairs a source of the current UTC moment with a source of the time zone, both callables, and
 * converts moments into that zone at each call. The fixed-zone constructor wraps its zone in a
 * callable, so every method reads the zone the same way.
 */
#include "CalendarClock.h"

#include "Value.h"

CalendarClock::CalendarClock()
    : m_now([] { return QDateTime::currentDateTimeUtc(); })
    , m_timeZone([] { return QTimeZone::systemTimeZone(); })
{
}

CalendarClock::CalendarClock(Now now, QTimeZone timeZone)
    : m_now(std::move(now))
    , m_timeZone([timeZone = std::move(timeZone)] { return timeZone; })
{
}

CalendarClock::CalendarClock(Now now, Zone timeZone)
    : m_now(std::move(now))
    , m_timeZone(std::move(timeZone))
{
}

QDateTime CalendarClock::now() const
{
    return inTimeZone(m_now());
}

QDate CalendarClock::today() const
{
    return now().date();
}

QTimeZone CalendarClock::timeZone() const
{
    return m_timeZone();
}

QDateTime CalendarClock::inTimeZone(const QDateTime &moment) const
{
    return moment.toTimeZone(timeZone());
}

QDateTime CalendarClock::inTimeZone(const Date &moment) const
{
    // The seconds are scaled to milliseconds and the cast truncates toward zero; 2.5 seconds gives
    // 2500 ms, taken as UTC before conversion.
    return inTimeZone(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(moment.secondsSince1970 * 1000.0), QTimeZone::utc()));
}
