/*
 * Covers a sibling widget with either a busy bar and a text or a failure message and a retry
 * button. The constructor builds all the parts once and starts hidden; showLoading and showFailure
 * then switch parts on and off, take over the covered widget's geometry and bring the view to the
 * front. An event filter on the covered widget keeps the two aligned afterwards. Pressing the
 * button only emits a signal, so the owner has to start the new load.
 */
#include "KTLoadStateView.h"

#include "KTPhoneKitFont.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

KTLoadStateView::KTLoadStateView(QWidget *covered)
    : QWidget(covered->parentWidget())
    , m_covered(covered)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);

    m_busy = new QProgressBar(this);
    // An empty range makes the bar a busy indicator without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(120, 6);
    column->addWidget(m_busy, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addSpacing(6);

    m_reason = new QLabel(this);
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setAlignment(Qt::AlignCenter);
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KTPhoneKit::applyFont(m_reason, 12, 400);
    column->addWidget(m_reason);
    column->addSpacing(14);

    m_retry = new QPushButton(QStringLiteral("Try Again"), this);
    // Keeps Return in a dialog from pressing this button merely because it has the focus nearby.
    m_retry->setAutoDefault(false);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(m_retry, &QPushButton::clicked, this, &KTLoadStateView::retryRequested);

    applyColours();
    covered->installEventFilter(this);
    hide();
}

void KTLoadStateView::showLoading(const QString &text)
{
    // Set before applyColours, which picks the title's colour from it.
    m_loading = true;
    m_busy->show();
    KTPhoneKit::applyFont(m_title, 13, 400);
    m_title->setText(text);
    // Cleared as well as hidden, so that reasonText does not return an earlier failure.
    m_reason->clear();
    m_reason->hide();
    m_retry->hide();
    applyColours();
    followCovered();
    show();
    raise();
}

void KTLoadStateView::showFailure(const QString &title, const QString &reason)
{
    m_loading = false;
    m_busy->hide();
    KTPhoneKit::applyFont(m_title, 15, 500);
    m_title->setText(title);
    m_reason->setText(reason);
    m_reason->setVisible(!reason.isEmpty());
    m_retry->show();
    applyColours();
    followCovered();
    show();
    // followCovered raises only a view that is already visible, so the first showing needs this
    // call.
    raise();
}

void KTLoadStateView::clear()
{
    // The texts stay in the labels; only the flag and the visibility change.
    m_loading = false;
    hide();
}

QString KTLoadStateView::titleText() const
{
    return m_title->text();
}

QString KTLoadStateView::reasonText() const
{
    return m_reason->text();
}

bool KTLoadStateView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_covered) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            followCovered();
            break;
        default:
            break;
        }
    }
    // The event is only observed and still reaches the covered widget.
    return QWidget::eventFilter(watched, event);
}

void KTLoadStateView::paintEvent(QPaintEvent *)
{
    // Opaque, so that the list under it (empty or stale) does not show through.
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
}

void KTLoadStateView::followCovered()
{
    // The covered widget may be destroyed first; the QPointer is then null.
    if (!m_covered)
        return;
    // Both widgets share a parent, so the geometry needs no mapping.
    setGeometry(m_covered->geometry());
    if (isVisible())
        raise();
}

// The title in the text colour, the reason (and the loading text) in the placeholder grey: palette
// roles, not colours, so that both follow the appearance as it changes.
void KTLoadStateView::applyColours()
{
    m_title->setForegroundRole(m_loading ? QPalette::PlaceholderText : QPalette::WindowText);
    m_reason->setForegroundRole(QPalette::PlaceholderText);
    update();
}
