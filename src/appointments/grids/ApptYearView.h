#pragma once

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>

// One month of the year view.
struct ApptYearMonth
{
    QString title; // "January"
    QString key; // "yyyy-MM"
    int leadingBlanks = 0; // empty cells before the 1st in a week starting on Sunday (0..6)
    int days = 30;
};

// The twelve-month view of the appointments screen, painted from its public members alone; the
// screen replaces them whole and repaints. Days are tinted by their count, today is ringed and
// past days are fainter; clicks report a day or a month.
class ApptYearView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptYearView(QWidget *parent = nullptr);
    ~ApptYearView() override;

    QList<ApptYearMonth> months; // only the first twelve are painted and hit-tested
    QHash<QString, int> dayCounts; // "yyyy-MM-dd" -> number that day
    QString today; // "yyyy-MM-dd"
    std::function<void(const QString &date)> onDayClicked;
    std::function<void(const QString &month)> onMonthClicked; // the month's key

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // Geometry shared by painting and hit-testing, for the current width.
    static int columnsForWidth(double width);
    QRectF blockRect(int index) const;
    static QRectF dayGridRect(const QRectF &block);
    // The tint's alpha for a day's count (0: none).
    static double tintAlpha(int count);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
