/*
 * Supplies the shared look and small building blocks of the appointment screens: colours, fonts,
 * painting helpers, buttons, popovers, alerts and the opening of web addresses. A colour is worked
 * out from its role, the application palette and the dark setting at the moment of the call, so a
 * widget that stores one in its palette has to be refreshed when the appearance changes, which the
 * binding functions arrange. Tall fills are painted in bands of limited height. Popovers and
 * alerts return to the caller at once, and an alert reports its answer later through a callback.
 */
#include "ApptKit.h"

#include <QFrame>

#include "KTAppearance.h"
#include "KTDesktop.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// Names of dynamic properties on the widget itself: the role it shows now, and whether it already
// listens for appearance changes. Kept there, the state goes away with the widget.
const char *const kBoundRoleProperty = "apptButtonColorRole";
const char *const kBoundProperty = "apptButtonColorBound";

// Text tones differ only in opacity, so they follow whatever text colour the palette has.
QColor windowTextWithAlpha(const QPalette &palette, float alpha)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(alpha);
    return color;
}

// Gives a size QFont accepts, since pixel sizes must be above zero: 12.5 becomes 13, while 0.2,
// negative values and NaN become 1. Clamping before rounding keeps a huge value within the range
// of int.
int roundedPixelSize(double pixelSize)
{
    if (std::isnan(pixelSize))
        return 1;
    return int(std::max<long long>(1, std::llround(std::clamp(pixelSize, -1e6, 1e6))));
}
} // namespace

bool apptIsDarkAppearance()
{
    return KTAppearance::instance()->isDark();
}

QColor apptColor(ApptColorRole role)
{
    const bool dark = apptIsDarkAppearance();
    const QPalette palette = QGuiApplication::palette();
    switch (role) {
    case ApptColorRole::PrimaryText:
        return windowTextWithAlpha(palette, 0.88f);
    case ApptColorRole::SecondaryText:
        return windowTextWithAlpha(palette, dark ? 0.55f : 0.5f);
    case ApptColorRole::TertiaryText:
        return windowTextWithAlpha(palette, dark ? 0.25f : 0.26f);
    case ApptColorRole::Separator:
        return windowTextWithAlpha(palette, dark ? 0.16f : 0.12f);
    case ApptColorRole::Base:
        return palette.color(QPalette::Base);
    case ApptColorRole::Window:
        return palette.color(QPalette::Window);
    case ApptColorRole::Accent:
        return KTAppearance::accentColor();
    case ApptColorRole::Red:
        return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
    case ApptColorRole::Green:
        return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
    case ApptColorRole::Teal:
        return dark ? QColor(0x40, 0xC8, 0xE0) : QColor(0x30, 0xB0, 0xC7);
    case ApptColorRole::Blue:
        return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
    case ApptColorRole::White:
        return QColor(Qt::white);
    }
    // Reached by a value that matches no case, which is possible because apptBindButtonTextColor
    // casts a stored int back to the enum.
    return palette.color(QPalette::WindowText);
}

// Sets the opacity outright and does not multiply it with the one the colour had. NaN is tested
// first because std::clamp would let it through; it gives full transparency.
QColor apptColorWithAlpha(const QColor &color, double alpha)
{
    QColor out = color;
    out.setAlphaF(std::isnan(alpha) ? 0.0f : float(std::clamp(alpha, 0.0, 1.0)));
    return out;
}

// Writes one fixed colour into the widget's palette, for the active, inactive and disabled states
// alike. It is a snapshot, right until the appearance changes next.
void apptRefreshButtonTextColor(QWidget *widget, ApptColorRole role)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(apptColor(role)));
    widget->setPalette(palette);
}

void apptBindButtonTextColor(QWidget *widget, ApptColorRole role)
{
    if (!widget)
        return;
    // One connection per widget that re-reads the role, so binding again changes the role
    // instead of stacking a second re-colouring behind the first.
    widget->setProperty(kBoundRoleProperty, int(role));
    apptRefreshButtonTextColor(widget, role);
    if (widget->property(kBoundProperty).toBool())
        return;
    widget->setProperty(kBoundProperty, true);
    // The widget is also the context object, so Qt drops the connection when it is destroyed and
    // the captured pointer is not used after that. The role is read when the signal arrives, so
    // the latest binding counts.
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, widget, [widget] {
        apptRefreshButtonTextColor(widget, ApptColorRole(widget->property(kBoundRoleProperty).toInt()));
    });
}

// Goes through the binding, so a widget that was never bound starts to follow the appearance too.
void apptSetButtonColorRole(QWidget *widget, ApptColorRole role)
{
    if (widget)
        apptBindButtonTextColor(widget, role);
}

// Starts from the application font, so the family follows the system, and replaces size and
// weight. Weights use the usual scale, with 400 for normal and 700 for bold.
QFont apptFont(double pixelSize, int weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(roundedPixelSize(pixelSize));
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont apptItalicFont(double pixelSize)
{
    QFont font = apptFont(pixelSize, 400);
    font.setStyle(QFont::StyleItalic);
    return font;
}

double apptTextWidth(const QString &text, const QFont &font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

// Draws one line of text from the top of the rectangle, shortened with an ellipsis at the right
// when elide is set. The width test is written as a negation so that NaN is refused along with
// zero and negative widths.
void apptDrawText(QPainter *painter, const QRectF &rect, const QString &text, const QFont &font,
                  const QColor &color, int flags, bool elide)
{
    if (!painter || text.isEmpty() || !(rect.width() > 0))
        return;
    // Saving and restoring keeps the caller's font and pen as they were.
    painter->save();
    painter->setFont(font);
    painter->setPen(color);
    const QString shown = elide ? QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width()) : text;
    painter->drawText(rect, flags | Qt::TextSingleLine | Qt::AlignTop, shown);
    painter->restore();
}

namespace {
// At most 4 spans a row (two antialiased edges of a stroked outline) times 16 rows: 64 spans,
// under the engine's threshold for splitting a fill across threads.
constexpr double kBandRows = 16;
} // namespace

// Splits a tall fill into strips of at most 16 units: a height of 40 is painted as 16, 16 and 8.
void apptFillRect(QPainter *painter, const QRectF &rect, const QColor &color)
{
    if (!painter || rect.isEmpty())
        return;
    if (rect.height() <= kBandRows) {
        painter->fillRect(rect, color);
        return;
    }
    for (double y = rect.top(); y < rect.bottom(); y += kBandRows)
        painter->fillRect(QRectF(rect.left(), y, rect.width(), std::min(kBandRows, rect.bottom() - y)), color);
}

// Runs the callback once for each band, with the clip moved down every time. The callback must
// therefore draw the whole picture on each run and change nothing that the next run depends on. An
// area from 10.4 to 50.2 is widened to 10 to 51 and painted three times: 10 to 26, 26 to 42 and 42
// to 51.
void apptPaintInBands(QPainter *painter, const QRectF &area, const std::function<void()> &paint)
{
    if (!painter || area.isEmpty())
        return;
    if (area.height() <= kBandRows) {
        paint();
        return;
    }
    // Whole device rows, so that no row is left out or painted twice by two bands.
    const double top = std::floor(area.top());
    const double bottom = std::ceil(area.bottom());
    for (double y = top; y < bottom; y += kBandRows) {
        painter->save();
        // The two extra units on each side leave room for strokes that reach slightly past the
        // area. Intersecting keeps any clip the caller has already set.
        painter->setClipRect(QRectF(area.left() - 2, y, area.width() + 4, std::min(kBandRows, bottom - y)),
                             Qt::IntersectClip);
        paint();
        painter->restore();
    }
}

// Tab reaches the button but a click does not move the focus to it, so a field being edited keeps
// it. The width is fixed from this text, at least 40; a longer text set later does not widen the
// button.
QPushButton *apptSmallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(apptFont(11, 400));
    button->setFixedHeight(22);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedWidth(std::max(40, QFontMetrics(button->font()).horizontalAdvance(text) + 20));
    return button;
}

QPushButton *apptLinkButton(const QString &text, QWidget *parent, double pixelSize)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(apptFont(pixelSize, 400));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 4px; text-align: left; }"));
    apptBindButtonTextColor(button, ApptColorRole::Accent);
    // Of the 12 extra pixels, 8 are the style sheet's padding of 4 on each side.
    button->setFixedWidth(QFontMetrics(button->font()).horizontalAdvance(text) + 12);
    return button;
}

// To be called before the frame is shown, because changing window flags hides a visible widget. As
// a Qt popup, the frame closes when the user clicks outside it.
void apptSetUpPopoverFrame(QFrame *frame, int width)
{
    frame->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Window);
    frame->setFixedWidth(width);
}

// Places the popup beside rect, which is in the anchor's own coordinates: to the right with a gap
// of 6, else to the left, else centred over the anchor, and vertically centred within the screen.
// On a screen ending at 1919, an anchor from 1700 to 1799 and a popup 200 wide give 1805 + 200,
// which is too far, so the popup goes to 1700 - 6 - 200 = 1494.
void apptShowPopover(QWidget *popup, QWidget *anchor, const QRect &rect)
{
    if (!popup || !anchor)
        return;
    popup->adjustSize();
    const QSize size = popup->sizeHint().expandedTo(popup->minimumSizeHint());
    popup->resize(size);
    // The size it really has: a popup of fixed size, or one without a size hint, keeps its own.
    const int w = popup->width();
    const int h = popup->height();

    const QRect anchorRect(anchor->mapToGlobal(rect.topLeft()), rect.size());
    const QPoint centre = anchorRect.center();
    // No screen is found when the centre lies outside all of them. The anchor's own screen is used
    // then, and failing that a fixed area of 4000 by 4000.
    QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = anchor->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QPoint(3999, 3999));

    int x = anchorRect.right() + 6;
    if (x + w > area.right()) {
        x = anchorRect.left() - 6 - w;
        // The left limit is applied last, so a popup wider than the screen still shows its left
        // edge.
        if (x < area.left())
            x = std::max(area.left(), std::min(centre.x() - w / 2, area.right() - w));
    }
    int y = centre.y() - h / 2;
    // std::clamp needs its lower bound not above its upper one, which a popup taller than the area
    // would break. Such a popup is pinned to the top.
    if (area.bottom() - h <= area.top())
        y = area.top();
    else
        y = std::clamp(y, area.top(), area.bottom() - h);

    popup->move(x, y);
    popup->show();
    popup->raise();
    popup->activateWindow();
}

// Shows the alert and returns without waiting. The completion gets the index of the clicked
// button, or -1 when the dialog is closed another way, such as with Escape. The layout makes extra
// a child of the dialog, which deletes itself on closing, so extra must not be used after the
// completion.
void apptShowAlert(QWidget *parent, const QString &message, const QString &detail, const QStringList &buttons,
                   std::function<void(int)> completion, QWidget *extra, int defaultIndex)
{
    QWidget *window = parent ? parent->window() : nullptr;
    auto *dialog = new QDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(message);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(8);

    // Messages carry service text (error texts, schedule and contact names): never markup.
    auto *messageLabel = new QLabel(message, dialog);
    messageLabel->setObjectName(QStringLiteral("apptAlertMessage"));
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setFont(apptFont(13, 700));
    messageLabel->setWordWrap(true);
    messageLabel->setMinimumWidth(320);
    messageLabel->setMaximumWidth(460);
    layout->addWidget(messageLabel);

    if (!detail.isEmpty()) {
        auto *detailLabel = new QLabel(detail, dialog);
        detailLabel->setObjectName(QStringLiteral("apptAlertDetail"));
        detailLabel->setTextFormat(Qt::PlainText);
        detailLabel->setFont(apptFont(12, 400));
        detailLabel->setWordWrap(true);
        detailLabel->setMaximumWidth(460);
        detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(detailLabel);
    }
    if (extra)
        layout->addWidget(extra);
    layout->addSpacing(4);
    auto *row = new QHBoxLayout;
    row->addStretch();
    layout->addLayout(row);

    // Without titles there is a single OK button, reported as index 0. A default index outside the
    // list also falls back to 0.
    const QStringList titles = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    const int returnIndex = defaultIndex >= 0 && defaultIndex < titles.size() ? defaultIndex : 0;
    // Added from last to first after the stretch, so button 0 stands at the right end: "Delete",
    // "Cancel" appears as Cancel, then Delete. The index still refers to the caller's list.
    for (int i = int(titles.size()) - 1; i >= 0; --i) {
        auto *button = new QPushButton(titles.at(i), dialog);
        button->setObjectName(QStringLiteral("apptAlertButton%1").arg(i));
        if (i == returnIndex) {
            button->setDefault(true);
            button->setAutoDefault(true);
        } else {
            // Otherwise this button would take over Enter from the default one when it has the
            // focus.
            button->setAutoDefault(false);
        }
        // The offset of 100 keeps button indices apart from QDialog's own results, 0 for rejected
        // and 1 for accepted. Button 1 ends as 101 and is reported as 1, while Escape ends as 0
        // and is reported as -1.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(100 + i); });
        row->addWidget(button);
    }

    // Lets the completion run at most once, even if the dialog finishes again. The flag is shared
    // because the lambda cannot change its own captured copies.
    auto reported = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, dialog, [reported, completion = std::move(completion)](int result) {
        if (*reported)
            return;
        *reported = true;
        if (completion)
            completion(result >= 100 ? result - 100 : -1);
    });
    // open() would make a parentless dialog window-modal, which blocks nothing: it stays
    // application-modal and is shown the same non-blocking way.
    if (window)
        dialog->open();
    else
        dialog->show();
}

// Accepts only http and https addresses with a host, in any letter case. A bare domain without a
// scheme parses as a path, has no host and is refused.
bool apptIsWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool apptOpenWebAddress(const QString &address, const QString &logTag)
{
    if (!apptIsWebAddress(address)) {
        // The address is service text: only a web page may open from it.
        const QUrl url(address, QUrl::TolerantMode);
        // Only the scheme is logged, not the address itself.
        qInfo().noquote() << logTag + QStringLiteral(" Refused to open an address that is not a web page (scheme \"")
                                 + url.scheme() + QStringLiteral("\")");
        return false;
    }
    // Parsed in the same tolerant mode as in the check, so what opens is what was checked.
    return KTDesktop::openUrl(QUrl(address, QUrl::TolerantMode));
}
