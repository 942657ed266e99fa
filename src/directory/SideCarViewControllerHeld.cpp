// The side car's held calls: one row per call on hold with its running time, and Merge Calls.
#include "SideCarViewController.h"

#include "KTImages.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTTextLine.h"
#include "SideCarHeldCallsView.h"
#include "SideCarViewController_p.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace {

// Hold times are shown in whole seconds, so one tick per second is enough to keep them current.
constexpr int kTickMs = 1000;
constexpr int kRowHeight = 44;

// One held call; a left click released inside it runs onClick.
class HeldCallRow : public QWidget
{
public:
    using QWidget::QWidget;
    ~HeldCallRow() override = default;

    std::function<void()> onClick;

protected:
    // QWidget ignores presses by default; accepting this one makes the row the mouse grabber, so
    // the release comes back here even when the pointer has moved away.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Dragging off the row before letting go cancels the click.
        if (rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1.0, 0.6, 0.2, 0.25));
        painter.drawRoundedRect(QRectF(0, 0, width(), height()), 4, 4);
    }
};

double nowSeconds()
{
    // Dividing by a double keeps the fraction, in seconds like holdStartTime; it is cut off only
    // once the difference is taken.
    return SideCarTiming::nowMs() / 1000.0;
}

// A hold start after the clock (the clock was set back) shows 0:00, not a negative time.
QString formatHoldDuration(double holdStartTime, double now)
{
    // Truncates rather than rounds: 59.9 s on hold still reads 0:59.
    const int secs = std::max(0, int(now - holdStartTime));
    // The hour part appears from 3600 s on: 75 gives 1:15, 3599 gives 59:59, and 3725 gives
    // 1:02:05.
    if (secs < 3600)
        return QString::asprintf("%d:%02d", (secs % 3600) / 60, secs % 60);
    return QString::asprintf("%d:%02d:%02d", secs / 3600, (secs % 3600) / 60, secs % 60);
}

void setWindowTextColor(QWidget *widget, const QColor &color)
{
    // WindowText is the role a QLabel draws its text with; setting it for all groups keeps the
    // colour when the window is inactive.
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

// Has to run before refreshHeldCalls, which uses the container, the button and the view without
// null checks. The widgets belong to their Qt parents.
void SideCarViewController::setupHeldCallsView()
{
    heldCallsView = new SideCarHeldCallsView(this);
    heldCallsView->hide();

    onHoldLabel = new QLabel(QStringLiteral("On Hold"), heldCallsView);
    onHoldLabel->setFont(KTPhoneKit::font(11, 700));

    heldRowsContainer = new QWidget(heldCallsView);
    auto *rows = new QVBoxLayout(heldRowsContainer);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);

    mergeButton = new QPushButton(QStringLiteral("Merge Calls"), heldCallsView);
    mergeButton->hide();
    connect(mergeButton, &QPushButton::clicked, this, &SideCarViewController::mergeCallsClicked);

    applyAppearance();
}

// Takes a new snapshot from the provider and builds all rows anew, with no comparison to the old
// ones. The timer works on this snapshot until the next refresh.
void SideCarViewController::refreshHeldCalls()
{
    heldCalls = heldCallsProvider ? heldCallsProvider() : QList<SideCarHeldCallInfo>();

    // Deleting a layout item leaves its widget alive, so the two are disposed of separately. The
    // widget goes through deleteLater because a refresh may be set off by the row's own click,
    // with its mouse handler still running; hiding it first takes it off the screen at once.
    QLayout *rows = heldRowsContainer->layout();
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The stored labels are children of the rows just discarded, so the table must go before a
    // tick could touch them. createHeldCallRow starts a new one.
    heldCallTimeLabels.reset();

    const int n = int(heldCalls.size());
    if (n > 0) {
        for (const SideCarHeldCallInfo &info : std::as_const(heldCalls)) {
            qInfo().noquote().nospace() << "[SideCarViewController] Held call " << info.callId << " - callerName: '"
                                        << info.callerName << "', phoneNumber: '" << info.phoneNumber << "'";
            QWidget *row = createHeldCallRow(info);
            row->setFixedHeight(kRowHeight);
            rows->addWidget(row);
        }
        const bool active = activeCallProvider ? activeCallProvider() : false;
        const bool showMerge = n > 0 && active;
        mergeButton->setVisible(showMerge);
        qInfo().noquote().nospace() << "[SideCarViewController] Merge button: held=" << n
                                    << ", hasActiveCall=" << (active ? "true" : "false")
                                    << ", showing=" << (showMerge ? "true" : "false");
        heldCallsView->show();
        // Keeps a timer that is already running, so frequent refreshes don't push back the next
        // tick.
        startHeldCallTimer();
        layoutSections();
        qInfo().noquote().nospace() << "[SideCarViewController] Updated held calls display: " << n << " calls";
        return;
    }
    heldCallsView->hide();
    // Clearing the pointer is what lets startHeldCallTimer create a new timer for the next held
    // call.
    if (heldCallTimer) {
        heldCallTimer->stop();
        heldCallTimer->deleteLater();
        heldCallTimer = nullptr;
    }
    layoutSections();
}

// Besides building the row, this registers its time label for updateHeldCallTimers. The caller
// adds the row to the layout.
QWidget *SideCarViewController::createHeldCallRow(const SideCarHeldCallInfo &info)
{
    auto *row = new HeldCallRow(heldRowsContainer);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);

    auto *icon = new QLabel(row);
    icon->setPixmap(KTImages::symbolPixmap(QStringLiteral("pause.fill"), 16, KTPhoneKit::orangeColor()));
    icon->setFixedSize(16, 16);
    // The row's child widgets let the mouse through, so a click on any of them reaches
    // HeldCallRow.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    const QString name = !info.callerName.isEmpty()    ? info.callerName
                         : !info.phoneNumber.isEmpty() ? info.phoneNumber
                                                       : QStringLiteral("Unknown");
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    // The stretches above and below centre the column whether it has one line or two.
    column->addStretch(1);
    auto *nameLine = new KTPhoneKit::KTTextLine(name, row);
    KTPhoneKit::applyFont(nameLine, 13, 500);
    nameLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(nameLine);
    // The second line appears only when it adds something: a caller without a name, or whose name
    // is the number itself, gets one line.
    if (!info.phoneNumber.isEmpty() && !info.callerName.isEmpty() && info.phoneNumber != info.callerName) {
        auto *numberLine = new KTPhoneKit::KTTextLine(info.phoneNumber, row);
        KTPhoneKit::applyFont(numberLine, 11, 400);
        numberLine->setColorRole(KTPhoneKit::KTTextLine::Secondary);
        numberLine->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(numberLine);
    }
    column->addStretch(1);
    layout->addLayout(column, 1);

    // Filled in right away, so the row doesn't wait for the first tick to show a time.
    auto *time = new QLabel(formatHoldDuration(info.holdStartTime, nowSeconds()), row);
    QFont mono = KTPhoneKit::font(11, 400);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    time->setFont(mono);
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time->setMinimumWidth(50);
    time->setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowTextColor(time, KTPhoneKit::orangeColor());
    layout->addWidget(time, 0, Qt::AlignVCenter);

    if (!heldCallTimeLabels)
        heldCallTimeLabels.emplace();
    // Call ids must be unique among the held calls: a repeated id would replace the earlier label
    // here, and that one would stop counting.
    heldCallTimeLabels->insert(info.callId, time);

    // Copied by value because info refers to an element of heldCalls, which the next refresh
    // replaces.
    const int callId = info.callId;
    row->onClick = [this, callId] { heldCallRowClicked(callId); };
    row->setCursor(Qt::PointingHandCursor);
    return row;
}

void SideCarViewController::startHeldCallTimer()
{
    if (heldCallTimer)
        return;
    heldCallTimer = new QTimer(this);
    // The time scale is read when the timer is created.
    heldCallTimer->setInterval(SideCarTiming::scaled(kTickMs));
    connect(heldCallTimer, &QTimer::timeout, this, &SideCarViewController::updateHeldCallTimers);
    heldCallTimer->start();
}

void SideCarViewController::updateHeldCallTimers()
{
    // One reading of the clock serves all rows, so they advance together.
    const double now = nowSeconds();
    for (const SideCarHeldCallInfo &info : std::as_const(heldCalls)) {
        if (!heldCallTimeLabels)
            return;
        // An id without a label yields null and is passed over.
        if (QLabel *label = heldCallTimeLabels->value(info.callId))
            label->setText(formatHoldDuration(info.holdStartTime, now));
    }
}

void SideCarViewController::mergeCallsClicked()
{
    qInfo().noquote() << "[SideCarViewController] *** Merge Calls button clicked ***";
    Q_EMIT didRequestMergeCalls();
}

// Only asks for the resume; the row stays until refreshHeldCalls runs again.
void SideCarViewController::heldCallRowClicked(int callId)
{
    qInfo().noquote().nospace() << "[SideCarViewController] *** Held call row clicked - requesting resume for call "
                                << callId << " ***";
    Q_EMIT didRequestResumeCall(callId);
}
