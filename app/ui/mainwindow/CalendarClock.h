#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <functional>

struct Date;

// The current moment and the user's time zone: the calendar that day questions ("today",
// "tomorrow at 09:00") are answered in. The system's by default, its time zone the one in force
// at each question (the user may move to another zone while Tarnwick runs); tests give their own.
class CalendarClock
{
public:
    using Now = std::function<QDateTime()>;
    using Zone = std::function<QTimeZone()>;

    // The system clock in the system's time zone.
    CalendarClock();
    CalendarClock(Now now, QTimeZone timeZone);
    // The time zone is asked for at each question.
    CalendarClock(Now now, Zone timeZone);

    // Now, expressed in the calendar's time zone.
    QDateTime now() const;
    QDate today() const;
    QTimeZone timeZone() const;
    // The moment in the calendar's time zone.
    QDateTime inTimeZone(const QDateTime &moment) const;
    QDateTime inTimeZone(const Date &moment) const;

private:
    Now m_now;
    Zone m_timeZone;
};
