#pragma once

#include <functional>

#include <QDate>
#include <QToolButton>

#include "rtl/export.h"

class QCalendarWidget;
class QFrame;

// A date-picker button: a click opens a calendar under the button; choosing a day (a click
// or Enter) closes it, keeps the date and runs OnClick, which reads it with dateText().
// Escape or a click outside closes the calendar without running OnClick.
class CBP_EXPORT TNuFecha : public QToolButton {
    Q_OBJECT
public:
    using ClickEvent = std::function<void(QObject* sender)>;

    explicit TNuFecha(QWidget* parent = nullptr);
    ~TNuFecha() override;

    QDate date() const { return date_; }
    void setDate(const QDate& date); // shown next time the calendar opens
    // The chosen date in the platform's short date format.
    QString dateText() const;

    void setOnClick(ClickEvent e) { onClick_ = std::move(e); }

    void showCalendar();
    void hideCalendar();
    bool calendarVisible() const;
    QCalendarWidget* calendar() const { return calendar_; }

    // What choosing a day does: keeps it, closes the calendar, runs OnClick.
    void pick(const QDate& date);

Q_SIGNALS:
    void datePicked(const QDate& date);

private:
    QFrame* popup_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
    QDate date_ = QDate::currentDate();
    ClickEvent onClick_;
};
