/*
 * Holds one date and lets the user change it from a calendar in a popup frame. Opening copies the
 * date into the calendar, and pick() is the way back for both mouse and keyboard.
 */
#include "host/ui/tnufecha.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QVBoxLayout>

#include "host/app/tapplication.h"
#include "rtl/datetime.h"
#include "rtl/formatdatetime.h"

TNuFecha::TNuFecha(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true); // flat
    setText(QStringLiteral("..."));
    setToolTip(QStringLiteral("Seleccionar fecha"));

    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName(QStringLiteral("NuFechaPopup"));
    popup_->setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(1, 1, 1, 1);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setObjectName(QStringLiteral("NuFechaCalendario"));
    calendar_->setGridVisible(true);
    layout->addWidget(calendar_);

    connect(this, &QToolButton::clicked, this, &TNuFecha::showCalendar);
    connect(calendar_, &QCalendarWidget::clicked, this, &TNuFecha::pick);
    connect(calendar_, &QCalendarWidget::activated, this, &TNuFecha::pick);
}

TNuFecha::~TNuFecha() = default;

void TNuFecha::setDate(const QDate& date)
{
    // An invalid date is dropped, so date_, which starts as today, stays valid for dateText().
    if (date.isValid())
        date_ = date;
}

QString TNuFecha::dateText() const
{
    return rtl::dateToStr(rtl::fromQDate(date_));
}

void TNuFecha::showCalendar()
{
    calendar_->setSelectedDate(date_);
    popup_->adjustSize();
    // A popup is a window of its own, so the button's lower left corner has to be given in screen
    // coordinates.
    popup_->move(mapToGlobal(QPoint(0, height())));
    popup_->show();
    calendar_->setFocus();
}

void TNuFecha::hideCalendar()
{
    popup_->hide();
}

bool TNuFecha::calendarVisible() const
{
    return popup_->isVisible();
}

void TNuFecha::pick(const QDate& date)
{
    if (!date.isValid())
        return;
    // Stored and hidden before anyone is told, so a handler that calls dateText() gets the new
    // day.
    date_ = date;
    popup_->hide();
    Q_EMIT datePicked(date);
    if (onClick_)
        Application()->Guard([&] { onClick_(this); });
}
