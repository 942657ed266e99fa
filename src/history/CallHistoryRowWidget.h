/*
 * Declares a row widget whose content is fixed when it is made: row number, record, texts and
 * buttons are set by the constructor, and later events change just places, widths and visibility.
 * A changed record or row number therefore needs a new widget.
 */
#pragma once

#include "CallHistory.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class CallHistoryViewController;
class QLabel;

namespace KTPhoneKit {
class KTTextLine;
}

// One painted row of the call log: arrow, name or number, date, status; in the phone screen also
// hover action buttons and the call's summary text.
class CallHistoryRowWidget : public QWidget
{
public:
    CallHistoryRowWidget(CallHistoryViewController *controller, int row, const CallHistoryPtr &record,
                         QWidget *parent);

    // May be left empty; a press is then accepted without further effect.
    std::function<void(int row, Qt::MouseButton button, const QPoint &globalPos)> clickHandler;

    int row() const { return m_row; }
    CallHistoryPtr record() const { return m_record; }
    QLabel *iconLabel() const { return m_iconLabel; }
    KTPhoneKit::KTTextLine *nameLine() const { return m_nameLine; }
    KTPhoneKit::KTTextLine *dateLine() const { return m_dateLine; }
    KTPhoneKit::KTTextLine *numberLine() const { return m_numberLine; }
    KTPhoneKit::KTTextLine *statusLine() const { return m_statusLine; }
    // Null when the controller reserves no status area or the call has no summary.
    KTPhoneKit::KTTextLine *summaryLine() const { return m_summaryLine; }
    const QStringList &actionKinds() const { return m_actionKinds; }
    // In the same order as actionKinds, so an index into one fits the other.
    const QList<QWidget *> &actionButtons() const { return m_actionButtons; }
    bool isHovered() const { return m_hovered; }
    int dotY() const { return m_dotY; }

    static QString arrowImageName(const CallHistory &record);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void setHoverWidths(int width);

    // Read on each resize without a check, so the controller has to outlive the row's use.
    CallHistoryViewController *m_controller = nullptr;
    int m_row = 0;
    CallHistoryPtr m_record;
    QLabel *m_iconLabel = nullptr;
    KTPhoneKit::KTTextLine *m_nameLine = nullptr;
    KTPhoneKit::KTTextLine *m_dateLine = nullptr;
    KTPhoneKit::KTTextLine *m_numberLine = nullptr;
    KTPhoneKit::KTTextLine *m_statusLine = nullptr;
    KTPhoneKit::KTTextLine *m_summaryLine = nullptr;
    QStringList m_actionKinds;
    QList<QWidget *> m_actionButtons;
    QList<QWidget *> m_hoverTexts;
    // Left text widths at rest and hovered, computed by resizeEvent and applied by setHoverWidths.
    int m_restWidth = 0;
    int m_hoverWidth = 0;
    int m_dotY = 0;
    bool m_hovered = false;
};
