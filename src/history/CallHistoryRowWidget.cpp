/*
 * Builds one call log row out of child widgets and keeps them placed. The constructor creates the
 * lines, buttons and summary from the record once; resizeEvent gives them their places, measured
 * upwards from the bottom of the base part, with the summary below it. Entering and leaving the
 * row switch the left texts between two widths computed there and show or hide the buttons. The
 * controller supplies the compact mode, the contact match and the summary.
 */
#include "CallHistoryRowWidget.h"

#include "CallHistoryViewController.h"
#include "KTImages.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTSymbolButton.h"
#include "KTTextLine.h"

#include <QEnterEvent>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

using KTPhoneKit::KTTextLine;

namespace {
const QHash<QString, QString> &kindSymbols()
{
    static const QHash<QString, QString> table{{QStringLiteral("contact"), QStringLiteral("person.crop.circle")},
                                               {QStringLiteral("message"), QStringLiteral("message.fill")},
                                               {QStringLiteral("video"), QStringLiteral("video.fill")},
                                               {QStringLiteral("call"), QStringLiteral("phone.fill")}};
    return table;
}

const QHash<QString, QString> &kindToolTips()
{
    static const QHash<QString, QString> table{{QStringLiteral("contact"), QStringLiteral("Show contact")},
                                               {QStringLiteral("message"), QStringLiteral("Message")},
                                               {QStringLiteral("video"), QStringLiteral("Video call")},
                                               {QStringLiteral("call"), QStringLiteral("Call back")}};
    return table;
}

// Distances of each element's top edge above the bottom of the row's base part.
struct Offsets
{
    int icon, name, number, dot, button;
};
// With a base part 70 px high, a normal row puts the name's top at 70 - 60 = 10 and the number's
// at 70 - 34 = 36.
constexpr Offsets kNormal{47, 60, 34, 37, 50};
constexpr Offsets kCompact{26, 34, 18, 22, 34};

KTTextLine *makeLine(const QString &text, qreal size, QWidget *parent)
{
    auto *line = new KTTextLine(text, parent);
    KTPhoneKit::applyFont(line, size, 400);
    return line;
}
} // namespace

QString CallHistoryRowWidget::arrowImageName(const CallHistory &record)
{
    switch (record.direction) {
    case CallHistory::Outgoing:
        return QStringLiteral("outbound-arrow");
    case CallHistory::Inside:
        return QStringLiteral("internal-inbound-arrow");
    case CallHistory::Incoming:
        return record.status == CallHistory::Missed ? QStringLiteral("missed-arrow") : QStringLiteral("answered-arrow");
    default:
        return QString();
    }
}

CallHistoryRowWidget::CallHistoryRowWidget(CallHistoryViewController *controller, int row, const CallHistoryPtr &record,
                                           QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_row(row)
    , m_record(record)
{
    // Makes Qt repaint the row when the pointer enters or leaves it.
    setAttribute(Qt::WA_Hover);
    setupUI();
}

void CallHistoryRowWidget::setupUI()
{
    const bool compact = m_controller->headerHidden();
    const qreal nameSize = compact ? 11.5 : 14;
    const qreal dateSize = compact ? 9.5 : 13;
    const qreal smallSize = compact ? 9.5 : 12;

    m_iconLabel = new QLabel(this);
    m_iconLabel->setScaledContents(true);
    m_iconLabel->setPixmap(KTImages::imagePixmap(arrowImageName(*m_record)));

    // A name that merely repeats the number counts as no name: the number then moves up to the
    // first line and the second stays empty, instead of both showing the same digits.
    const bool showsName = !m_record->name.isEmpty() && m_record->name != m_record->number;
    QString first = showsName ? m_record->name : m_record->displayNumber();
    if (first.isEmpty())
        first = QStringLiteral("Unknown");
    m_nameLine = new KTTextLine(first, this);
    KTPhoneKit::applyFont(m_nameLine, nameSize, 600);

    m_dateLine = makeLine(CallHistoryViewController::callDateLabel(m_record->date), dateSize, this);
    m_dateLine->setColorRole(KTTextLine::Secondary);
    m_dateLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_numberLine = makeLine(showsName ? m_record->displayNumber() : QString(), smallSize, this);
    m_numberLine->setColorRole(KTTextLine::Secondary);

    m_statusLine = makeLine(m_record->statusText(), smallSize, this);
    if (m_record->status == CallHistory::Missed)
        m_statusLine->setColor(KTPhoneKit::redColor());
    else
        m_statusLine->setColorRole(KTTextLine::Secondary);
    m_statusLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Only the left texts give way to the buttons; date and status keep their column.
    m_hoverTexts = {m_nameLine, m_numberLine};

    // Without a status area the row ends here: no action buttons, and m_summaryLine stays null,
    // which resizeEvent relies on to reserve no summary height.
    if (!m_controller->reservesStatusArea())
        return;

    const QVariantMap match = m_controller->matchInfoForNumber(m_record->number);
    const QString key = CallHistoryViewController::lookupDigits(m_record->number);
    const bool hasHandle = !match.value(QStringLiteral("handle")).toString().isEmpty();
    if (match.value(QStringLiteral("hasContact")).toBool())
        m_actionKinds << QStringLiteral("contact");
    // Ten digits are enough to offer a message without a known handle. A three-digit extension
    // with no match gets just the call button.
    if (hasHandle || key.size() == 10)
        m_actionKinds << QStringLiteral("message");
    if (hasHandle)
        m_actionKinds << QStringLiteral("video");
    if (!key.isEmpty())
        m_actionKinds << QStringLiteral("call");

    // The click handler holds a guarded pointer, so a click after the controller is gone is logged
    // and goes no further.
    const QPointer<CallHistoryViewController> screen(m_controller);
    for (const QString &kind : std::as_const(m_actionKinds)) {
        QToolButton *button = KTPhoneKit::makeSymbolButton(kindSymbols().value(kind), kindToolTips().value(kind),
                                                           KTPhoneKit::greenColor(), this, 14);
        const int row = m_row;
        QObject::connect(button, &QToolButton::clicked, button, [screen, kind, row] {
            qInfo().noquote().nospace() << "[CallHistoryVC] rowActionClicked kind=" << kind << " row=" << row;
            if (screen)
                screen->rowActionClicked(kind, row);
        });
        button->hide();
        m_actionButtons.append(button);
    }

    const QString summary = m_record->uuid.isEmpty() ? QString() : m_controller->summaryForUuid(m_record->uuid);
    if (!summary.isEmpty()) {
        m_summaryLine = new KTTextLine(summary, this);
        CallHistoryViewController::styleSummaryLine(m_summaryLine, compact);
    }
}

void CallHistoryRowWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    const bool compact = m_controller->headerHidden();
    const Offsets &k = compact ? kCompact : kNormal;
    const int summaryWidth = m_controller->summaryTextWidth();
    // The controller measures the summary for the same width that the line is given below, so the
    // text fits the height taken from the row.
    const int s = m_summaryLine ? m_controller->summaryHeight(m_record, summaryWidth) : 0;
    const int textX = m_record->isLocal ? 48 : 42;
    const int iconX = m_record->isLocal ? 16 : 10;
    // In a row 400 px wide that is not local, the texts start at 42 and get 400 - 128 - 42 = 230
    // px, ending 8 px before the date column at 280. Hovered they get 400 - 258 - 42 = 100 px,
    // ending at 142, while the first of four buttons starts at 153.
    m_restWidth = qMax(10, w - 128 - textX);
    m_hoverWidth = (!m_actionButtons.isEmpty() || m_controller->reservesStatusArea()) ? qMax(60, w - 258 - textX)
                                                                                     : m_restWidth;
    const int base = h - s;
    const int iconSize = compact ? 15 : 24;
    m_iconLabel->setGeometry(iconX, base - k.icon, iconSize, iconSize);
    m_nameLine->setGeometry(textX, base - k.name, m_restWidth, compact ? 14 : 20);
    m_dateLine->setGeometry(w - 120, base - k.name, 100, compact ? 14 : 20);
    m_numberLine->setGeometry(textX, base - k.number, m_restWidth, compact ? 13 : 18);
    m_statusLine->setGeometry(w - 120, base - k.number, 100, compact ? 13 : 18);
    m_dotY = base - k.dot;
    const int n = int(m_actionButtons.size());
    // Buttons are packed to the right in steps of 30 px: at width 400 four of them start at 153,
    // 183, 213 and 243, and a single one starts at 243.
    for (int i = 0; i < n; ++i)
        m_actionButtons.at(i)->setGeometry(w - 127 - 30 * (n - i), base - k.button, 28, 30);
    // Leaves 4 px free above and below the text, the 8 px that summaryHeight adds.
    if (m_summaryLine && s > 0)
        m_summaryLine->setGeometry(textX, h - s + 4, summaryWidth, s - 8);
    // The geometry set above used the resting width, so a row resized under the pointer has to be
    // narrowed again.
    setHoverWidths(m_hovered ? m_hoverWidth : m_restWidth);
}

void CallHistoryRowWidget::setHoverWidths(int width)
{
    // Both widths are 0 until the first resize; entering the row before that must not collapse the
    // texts.
    if (width <= 0)
        return;
    for (QWidget *text : std::as_const(m_hoverTexts))
        if (text->width() != width)
            text->resize(width, text->height());
}

void CallHistoryRowWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_record->isLocal) {
        QColor tint = KTPhoneKit::blueColor();
        tint.setAlphaF(0.06f);
        painter.fillRect(rect(), tint);
    }
    // The hairline separates a row from the one above, so the first row has none. It is drawn
    // after the tint, which would otherwise colour it.
    if (m_row > 0)
        painter.fillRect(QRect(0, 0, width(), 1), KTPhoneKit::fillColor());
    if (m_record->isLocal) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KTPhoneKit::blueColor());
        painter.drawEllipse(QRect(5, m_dotY, 6, 6));
    }
}

void CallHistoryRowWidget::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    setHoverWidths(m_hoverWidth);
    for (QWidget *button : std::as_const(m_actionButtons))
        button->show();
}

void CallHistoryRowWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    setHoverWidths(m_restWidth);
    for (QWidget *button : std::as_const(m_actionButtons))
        button->hide();
}

void CallHistoryRowWidget::mousePressEvent(QMouseEvent *event)
{
    if (clickHandler)
        clickHandler(m_row, event->button(), event->globalPosition().toPoint());
    // Accepted with or without a handler, so the press does not travel on to the parent widget.
    event->accept();
}
