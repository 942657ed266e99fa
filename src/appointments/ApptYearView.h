#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

// One month of the year view.
struct ApptYearMonth
{
    QString name; // "January"
    QString monthKey; // "yyyy-MM"
    int firstWeekday = 0; // 0 = Sunday
    int daysInMonth = 30;
};

// The twelve-month view of the appointments screen, drawn from its public members alone; the
// screen replaces them whole and repaints.
class ApptYearView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptYearView(QWidget *parent = nullptr);

    QList<ApptYearMonth> months;
    QHash<QString, int> dayCounts; // "yyyy-MM-dd" -> appointments that day
    QString today; // "yyyy-MM-dd"
    std::function<void(const QString &date)> onDayClicked;
    std::function<void(const QString &month)> onMonthClicked; // "yyyy-MM"

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
};
