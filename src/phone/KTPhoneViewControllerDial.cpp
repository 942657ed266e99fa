/*
 * Runs the dial screen: the status band, the search field with its result list, and the round-key
 * keypad. Typing and the keypad both change the search field's text, and each change restarts a
 * short timer that ends in runSearch(). Return, the Call button and the green key all lead to
 * callFromSearchField(), which emits a signal asking for the call. layoutDialArea() places the
 * widgets from the area's size, m_keypadMode and the number of results, so it has to run again
 * when one of these changes, and buildDialArea() must have created the widgets first.
 */
#include "KTDialKey.h"
#include "KTImages.h"
#include "KTPhoneKit.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTPhoneViewController.h"
#include "KTPhoneViewController_p.h"
#include "KTThemedIcon.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <iterator>

namespace {
// One hook for the whole process, not one per controller. While it is empty, beep() uses the
// system sound.
std::function<void()> s_beepHook;

// The digit is what a click types; the letters are only painted as a caption below it.
struct KeyDef
{
    const char *digit;
    const char *letters;
};
// The order is the grid: layoutKeypad() puts entry i in column i % 3 and row i / 3, so "0" at
// index 10 lands in column 1 of row 3, below "8".
constexpr KeyDef kKeys[12] = {{"1", ""},    {"2", "ABC"}, {"3", "DEF"},  {"4", "GHI"}, {"5", "JKL"}, {"6", "MNO"},
                              {"7", "PQRS"}, {"8", "TUV"}, {"9", "WXYZ"}, {"*", ""},    {"0", "+"},   {"#", ""}};

const QString kHeading = QStringLiteral("Who would you like to call?");
// The search field's placeholder, then shorter forms for a narrow column.
const QString kPlaceholders[] = {QStringLiteral("Name, number, email or @handle"), QStringLiteral("Name or number"),
                                 QStringLiteral("Search")};
// What the field's frame, search symbol and clear button take of its width.
constexpr int kFieldChrome = 64;
constexpr int kHeadingMinPixels = 14;

// The heading in its 20-pixel font when it fits, else smaller, down to 14 pixels, and only then
// shortened with an ellipsis: a narrow pane never cuts a word off in the middle.
void fitHeading(QLabel *heading, int width)
{
    // This starts again from 20 pixels on each call, so the heading grows back when the pane gets
    // wider.
    QFont font = KTPhoneKit::font(20, 600);
    int pixels = 20;
    while (pixels > kHeadingMinPixels && QFontMetrics(font).horizontalAdvance(kHeading) > width)
        font.setPixelSize(--pixels);
    // This runs on layout passes, so an unchanged font is not set again, which would make the
    // label recompute its size for nothing.
    if (heading->font() != font)
        heading->setFont(font);
    const QString shown = QFontMetrics(font).elidedText(kHeading, Qt::ElideRight, width);
    heading->setText(shown);
    // The tooltip gives the full heading only when the label shows a shortened one.
    heading->setToolTip(shown == kHeading ? QString() : kHeading);
}

// Takes the first placeholder that fits, so kPlaceholders must stay ordered from longest to
// shortest. A field 200 wide leaves 136 for the text; if no entry fits, the last one is used
// anyway.
void fitPlaceholder(QLineEdit *field)
{
    const QFontMetrics metrics(field->font());
    const int room = field->width() - kFieldChrome;
    for (const QString &text : kPlaceholders) {
        // The last entry is recognised by its address, which works because the loop variable is a
        // reference into the array; a copy would not match.
        if (metrics.horizontalAdvance(text) <= room || &text == &kPlaceholders[std::size(kPlaceholders) - 1]) {
            if (field->placeholderText() != text)
                field->setPlaceholderText(text);
            return;
        }
    }
}
} // namespace

// ---- KTDialKey

KTDialKey::KTDialKey(const QString &d, const QString &l, QWidget *parent)
    : QAbstractButton(parent)
    , digit(d)
    , letters(l)
{
    // Clicking a key must not take the keyboard focus from the search field, where typing, Return
    // and the arrow keys are handled.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

KTDialKey::~KTDialKey() = default;

// Paints a centred circle as large as the shorter side allows, then either the icon or the digit
// with its letters. An icon replaces the text altogether.
void KTDialKey::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = qMin(width(), height());
    const QRectF circle((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    QColor fill;
    // A valid fillColor overrides the theme colours. Pressing darkens it to 80 percent but keeps
    // its alpha, so the transparent delete key stays without a visible circle even while held
    // down.
    if (fillColor.isValid()) {
        fill = fillColor;
        if (isDown())
            fill = QColor::fromRgbF(fill.redF() * 0.8f, fill.greenF() * 0.8f, fill.blueF() * 0.8f, fill.alphaF());
    } else {
        fill = isDown() ? KTPhoneKit::separatorColor() : KTPhoneKit::controlColor();
    }
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);

    if (!icon.isNull()) {
        // The pixmap's size is in device pixels, so dividing by its ratio gives the logical size
        // needed for centring: 40 pixels at ratio 2 take up 20 units.
        const QSizeF size = QSizeF(icon.size()) / icon.devicePixelRatio();
        p.drawPixmap(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), icon);
        return;
    }
    const QColor textColor = fillColor.isValid() ? QColor(Qt::white) : KTPhoneKit::primaryTextColor();
    // Both fonts follow the diameter down to a readable minimum: a 64-unit key gets 25.6 for the
    // digit and 8.96 for the letters, while a 30-unit key stops at 14 and 8.
    const QFont digitFont = KTPhoneKit::font(qMax(d * 0.4, 14.0), 400);
    QFont letterFont = KTPhoneKit::font(qMax(d * 0.14, 8.0), 600);
    letterFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    const qreal dh = QFontMetricsF(digitFont).height();
    const qreal lh = QFontMetricsF(letterFont).height();
    // Digit and letters are centred as one block in which the letters overlap the digit's line by
    // 2 units. The same 2 must be subtracted again where the letters are drawn.
    const qreal block = letters.isEmpty() ? dh : dh + (lh - 2);
    const qreal top = height() / 2.0 - block / 2.0;
    p.setPen(textColor);
    p.setFont(digitFont);
    p.drawText(QRectF(0, top, width(), dh), Qt::AlignCenter, digit);
    if (!letters.isEmpty()) {
        p.setFont(letterFont);
        p.setPen(KTPhoneKit::secondaryTextColor());
        p.drawText(QRectF(0, top + dh - 2, width(), lh), Qt::AlignCenter, letters);
    }
}

// ---- Status band

void KTPhoneStatusBand::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), KTPhoneKit::backgroundColor());
    // A one-pixel line along the bottom edge separates the band from what lies below it.
    p.fillRect(QRect(0, height() - 1, width(), 1), KTPhoneKit::fillColor());
}

void KTPhoneViewController::setRegistrationStatus(int state, const QString &extension)
{
    if (state == m_registrationState && extension == m_ownExtension)
        return;
    m_registrationState = state;
    m_ownExtension = extension;
    updateStatusBand();
}

// Rebuilds the band's rich text from the registration state, the own extension and the service
// flag. State 0 hides the band and leaves the old text in the label; 2 means connected, 3 not
// connected, and any other value is shown as connecting.
void KTPhoneViewController::updateStatusBand()
{
    m_statusBand->setVisible(m_registrationState != 0);
    if (m_registrationState == 0)
        return;
    QColor stateColor;
    QString stateText;
    if (m_registrationState == 2) {
        stateColor = KTPhoneKit::greenColor();
        stateText = QStringLiteral("Connected");
    } else if (m_registrationState == 3) {
        stateColor = KTPhoneKit::redColor();
        stateText = QStringLiteral("Not connected");
    } else {
        stateColor = KTPhoneKit::orangeColor();
        stateText = QStringLiteral("Connecting\u2026");
    }
    const QColor secondary = KTPhoneKit::secondaryTextColor();
    // Theme colours are written into the markup as numbers, so the text has to be built again
    // after a change of appearance; applyAppearance() does that.
    const QString style = QStringLiteral("color: rgba(%1,%2,%3,%4); font-size: 11px; font-weight: 500;")
                              .arg(secondary.red())
                              .arg(secondary.green())
                              .arg(secondary.blue())
                              .arg(secondary.alphaF(), 0, 'g', -1);
    QString text = QStringLiteral("<span style=\"%1\">").arg(style);
    // The extension is escaped because the label's text is HTML: a "<" in it would otherwise be
    // read as markup.
    if (!m_ownExtension.isEmpty())
        text += QStringLiteral("Extension %1&nbsp;&nbsp;\u00b7&nbsp;&nbsp;").arg(m_ownExtension.toHtmlEscaped());
    text += QStringLiteral("</span><span style=\"color: %1; font-size: 10px;\">\u25cf </span>").arg(stateColor.name());
    // The two-argument arg() fills both places in one pass, so a percent sign inside an inserted
    // value is not taken for another placeholder.
    text += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, stateText);
    if (m_serviceUnavailable)
        text += QStringLiteral("<span style=\"%1\">&nbsp;&nbsp;\u00b7&nbsp;&nbsp;</span>"
                               "<span style=\"color: %2; font-size: 11px; font-weight: 500;\">Service unavailable</span>")
                    .arg(style, KTPhoneKit::orangeColor().name());
    m_statusLabel->setText(text);
    m_statusLabel->setToolTip(m_serviceUnavailable ? QStringLiteral("The Keltrano service is not answering: calls use the "
                                                                    "settings saved on this computer, and contacts, chat "
                                                                    "and voicemail may not load.")
                                                   : QString());
}

// The flag is kept even while the band is hidden, and shows once the registration state leaves 0.
void KTPhoneViewController::setServiceUnavailable(bool unavailable)
{
    if (unavailable == m_serviceUnavailable)
        return;
    m_serviceUnavailable = unavailable;
    updateStatusBand();
}

// The band as a person reads it, without markup.
QString KTPhoneViewController::statusBandText() const
{
    QTextDocument document;
    document.setHtml(m_statusLabel->text());
    return document.toPlainText().replace(QChar::Nbsp, QLatin1Char(' '));
}

// ---- Dial area

void KTPhoneViewController::buildDialArea()
{
    m_dialArea = new LayoutBox;
    m_dialArea->layoutCallback = [this] { layoutDialArea(); };

    m_heading = new QLabel(kHeading, m_dialArea);
    KTPhoneKit::applyFont(m_heading, 20, 600);

    m_searchField = new QLineEdit(m_dialArea);
    KTPhoneKit::applyFont(m_searchField, 17, 400);
    m_searchField->setPlaceholderText(kPlaceholders[0]);
    m_searchField->setClearButtonEnabled(true);
    KTThemedIcon::bind(m_searchField->addAction(QIcon(), QLineEdit::LeadingPosition), QStringLiteral("magnifyingglass"),
                       16, &KTPhoneKit::secondaryTextColor);
    // The filter lets eventFilter() see Return and the arrow keys before the field handles them.
    m_searchField->installEventFilter(this);
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { scheduleSearch(); });

    m_callButton = new QPushButton(QStringLiteral("Call"), m_dialArea);
    connect(m_callButton, &QPushButton::clicked, this, [this] { callFromSearchField(); });

    m_resultsList = new QListWidget(m_dialArea);
    m_resultsList->setFrameShape(QFrame::NoFrame);
    m_resultsList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultsList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_resultsList->setUniformItemSizes(true);
    // The list takes no focus, so the arrow keys keep reaching the search field, from where
    // eventFilter() moves the selection.
    m_resultsList->setFocusPolicy(Qt::NoFocus);
    m_resultsList->viewport()->setAutoFillBackground(false);
    m_resultsList->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));

    m_emptyState = new QLabel(QStringLiteral("Start typing to search contacts and extensions."), m_dialArea);
    m_emptyState->setAlignment(Qt::AlignCenter);
    m_emptyState->setWordWrap(true);
    KTPhoneKit::applyFont(m_emptyState, 12, 400);
    setLabelColor(m_emptyState, KTPhoneKit::tertiaryTextColor());

    m_modeRow = new QWidget(m_dialArea);
    auto *modeLayout = new QHBoxLayout(m_modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(0);
    auto *group = new QButtonGroup(m_modeRow);
    // Exclusive buttons mean that checking one unchecks the other. This is why listening to the
    // keypad button alone is enough: going back to search reaches setKeypadMode(false) through its
    // toggled signal.
    group->setExclusive(true);
    auto makeMode = [&](const QString &symbol, const QString &tip) {
        auto *b = new QToolButton(m_modeRow);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(14, 14));
        KTThemedIcon::bind(b, symbol, 14);
        b->setToolTip(tip);
        group->addButton(b);
        modeLayout->addWidget(b);
        return b;
    };
    m_searchModeButton = makeMode(QStringLiteral("magnifyingglass"), QStringLiteral("Search contacts and extensions"));
    m_keypadModeButton = makeMode(QStringLiteral("circle.grid.3x3.fill"), QStringLiteral("Dial with a keypad"));
    m_searchModeButton->setChecked(true);
    connect(m_keypadModeButton, &QToolButton::toggled, this, [this](bool on) { setKeypadMode(on); });

    m_searchTimer = new QTimer(this);
    // Single shot plus a restart on each text change means the search runs once, 300 ms after the
    // last change, and not for each letter.
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(300);
    connect(m_searchTimer, &QTimer::timeout, this, [this] { runSearch(); });

    buildKeypad();
}

void KTPhoneViewController::buildKeypad()
{
    m_keypad = new QWidget(m_dialArea);
    m_keypad->hide();
    // Holding "0" for 600 ms types "+". The timer starts on press and stops on release, so a
    // shorter press never fires it.
    m_longPressTimer = new QTimer(this);
    m_longPressTimer->setSingleShot(true);
    m_longPressTimer->setInterval(600);
    connect(m_longPressTimer, &QTimer::timeout, this, [this] { zeroLongPressed(); });
    for (const KeyDef &def : kKeys) {
        auto *key = new KTDialKey(QString::fromLatin1(def.digit), QString::fromLatin1(def.letters), m_keypad);
        m_dialKeys.append(key);
        // QAbstractButton emits released before clicked, so the timer is already stopped, or has
        // already fired, when dialKeyClicked() runs.
        connect(key, &KTDialKey::clicked, this, [this, key] { dialKeyClicked(key); });
        if (key->digit == QLatin1String("0")) {
            key->setToolTip(QStringLiteral("0 \u2014 hold for +"));
            connect(key, &KTDialKey::pressed, m_longPressTimer, qOverload<>(&QTimer::start));
            connect(key, &KTDialKey::released, m_longPressTimer, &QTimer::stop);
        }
    }
    m_callKey = new KTDialKey(QString(), QString(), m_keypad);
    m_callKey->fillColor = QColor::fromRgbF(0.2f, 0.78f, 0.35f, 1.0f);
    m_callKey->setToolTip(QStringLiteral("Call"));
    connect(m_callKey, &KTDialKey::clicked, this, [this] { callFromSearchField(); });
    m_deleteKey = new KTDialKey(QString(), QString(), m_keypad);
    // Transparent is still a valid colour, so the key does not fall back to the grey control fill
    // and shows its icon alone.
    m_deleteKey->fillColor = QColor(Qt::transparent);
    m_deleteKey->setToolTip(QStringLiteral("Delete"));
    connect(m_deleteKey, &KTDialKey::clicked, this, [this] { deleteLastCharacter(); });
}

void KTPhoneViewController::clearDialField()
{
    m_searchField->clear();
    // Clearing a non-empty field emits textChanged and starts the timer, so the stop has to come
    // after it. The search then runs at once and, with an empty field, drops the results.
    m_searchTimer->stop();
    runSearch();
}

void KTPhoneViewController::scheduleSearch()
{
    m_searchTimer->start();
}

void KTPhoneViewController::dialKeyClicked(KTDialKey *key)
{
    // After a long press the "+" is already in the field, so the click that follows on release is
    // swallowed and the flag reset; otherwise holding the key would type "+0".
    if (key->digit == QLatin1String("0") && m_zeroLongPressed) {
        m_zeroLongPressed = false;
        return;
    }
    appendToSearch(key->digit);
}

void KTPhoneViewController::zeroLongPressed()
{
    m_zeroLongPressed = true;
    appendToSearch(QStringLiteral("+"));
}

// Adds at the end of the text, wherever the cursor is. Dropping the selection makes the next call
// go to the typed text and not to a result row picked earlier.
void KTPhoneViewController::appendToSearch(const QString &text)
{
    m_searchField->setText(m_searchField->text() + text);
    m_resultsList->clearSelection();
}

void KTPhoneViewController::deleteLastCharacter()
{
    const QString text = m_searchField->text();
    if (!text.isEmpty())
        m_searchField->setText(text.left(text.size() - 1));
}

// Works both from the button's toggled signal and from a direct call, in which case it brings the
// buttons into line with the mode.
void KTPhoneViewController::setKeypadMode(bool on)
{
    m_keypadMode = on;
    if (on)
        m_resultsList->clearSelection();
    // The other button gets checked because an exclusive group ignores unchecking its checked
    // button. Checking emits toggled and enters this method again, but by then the button matches,
    // so it goes no deeper.
    if (m_keypadModeButton->isChecked() != on)
        (on ? m_keypadModeButton : m_searchModeButton)->setChecked(true);
    layoutDialArea();
    m_searchField->setFocus(Qt::OtherFocusReason);
}

void KTPhoneViewController::setBeepHookForTesting(std::function<void()> beep)
{
    s_beepHook = std::move(beep);
}

void KTPhoneViewController::beep()
{
    if (s_beepHook)
        s_beepHook();
    else
        QApplication::beep();
}

// A selected row in a shown list takes precedence over the text in the field. Without one, the
// text must be dialable and at least three characters long once normalised; "12" only beeps.
void KTPhoneViewController::callFromSearchField()
{
    const int row = selectedResultRow();
    if (row >= 0 && !m_resultsList->isHidden()) {
        if (row < m_results.size())
            emit didRequestCallToNumber(m_results.at(row).number);
        return;
    }
    const QString text = m_searchField->text().trimmed();
    const QString number = KTPhoneKit::normalizedNumber(text);
    if (number.size() < 3 || !isDialableText(text)) {
        beep();
        return;
    }
    emit didRequestCallToNumber(number);
}

// Reads the selection and not the current row, because clearSelection() leaves the current row
// set. Returns -1 when nothing is selected.
int KTPhoneViewController::selectedResultRow() const
{
    const QModelIndexList selected = m_resultsList->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// A negative row means no selection, so that a call goes to the typed text again.
void KTPhoneViewController::selectResultRow(int row)
{
    if (row < 0) {
        m_resultsList->clearSelection();
        return;
    }
    m_resultsList->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    m_resultsList->scrollToItem(m_resultsList->item(row), QAbstractItemView::EnsureVisible);
}

bool KTPhoneViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_searchField || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        callFromSearchField();
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        if (m_results.isEmpty())
            return true;
        // With three results, Down from no selection goes from -1 to 0, Down on row 2 stays at 2,
        // and Up on row 0 gives -1, which clears the selection.
        int row = selectedResultRow() + (key == Qt::Key_Down ? 1 : -1);
        if (row < 0)
            row = -1;
        else if (row >= m_results.size())
            row = m_results.size() - 1;
        selectResultRow(row);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Places everything by hand from the area's size. Above a height of 193 the heading is shown and
// the field moves below it; at 61 or less only the mode buttons are placed and the other widgets
// keep their last geometry.
void KTPhoneViewController::layoutDialArea()
{
    const int W = m_dialArea->width();
    const int H = m_dialArea->height();
    const bool tall = H > 193;
    m_heading->setVisible(tall);
    const QSize mode = m_modeRow->sizeHint();
    const int mw = mode.width();
    const int mh = mode.height();
    const int mx = W - 16 - mw;
    int S = 0;
    int T = 0;
    if (tall) {
        // The width leaves 16 at the left, 16 before the mode buttons and 16 at the right edge,
        // but stays at 40 or more.
        m_heading->setGeometry(16, 16, qMax(W - 48 - mw, 40), 26);
        fitHeading(m_heading, m_heading->width());
        m_modeRow->setGeometry(mx, 16 + (26 - mh) / 2, mw, mh);
        S = 52;
        // T is the top of the results: field top S, plus its height of 46, plus a gap of 16. The
        // three numbers have to change together, here and in the low layout.
        T = 114;
    } else {
        m_modeRow->setGeometry(mx, mh <= 12 ? 12 - mh : 0, mw, mh);
        if (H <= 61)
            return;
        S = 16;
        T = 78;
    }
    const QRect R(16, T, qMax(W - 32, 40), qMax(H - T - 16, 40));
    m_callButton->setGeometry(W - 90, S, 74, 46);
    const int n = m_results.size();
    if (!m_keypadMode) {
        m_callButton->show();
        // Left margin 16 and width W - 122 end the field at W - 106, which leaves 16 before the
        // Call button at W - 90.
        m_searchField->setGeometry(16, S, qMax(W - 122, 80), 46);
        fitPlaceholder(m_searchField);
        m_keypad->hide();
        m_resultsList->setGeometry(R);
        const int c = (T + R.bottom()) / 2;
        m_emptyState->setGeometry(16, c - 20, R.width(), 40);
        m_resultsList->setVisible(n > 0);
        m_emptyState->setVisible(n == 0);
        return;
    }
    m_emptyState->hide();
    int rows = 0;
    // Finds the largest number of 40-pixel result rows, at most three, that leaves 158 for the
    // keypad. With H at 400 and five results, R is 270 high: three rows leave 150, too little, and
    // two leave 190, so two are shown and the list scrolls.
    for (int r = qMin(n, 3); r >= 1; --r) {
        if (R.height() - 40 * r >= 158) {
            rows = r;
            break;
        }
    }
    QRect padArea = R;
    if (rows == 0) {
        m_resultsList->hide();
    } else {
        m_resultsList->setGeometry(16, T, R.width(), 40 * rows);
        m_resultsList->show();
        // Moving the top keeps the bottom edge, so the keypad shrinks by the rows and a gap of 8:
        // in the example from 270 to 182.
        padArea.setTop(T + 40 * rows + 8);
    }
    // The keypad has to be laid out before the field, because only then is it known whether the
    // Call button is needed or the field may use its space.
    const bool ownCallKey = layoutKeypad(padArea);
    m_callButton->setVisible(!ownCallKey);
    m_searchField->setGeometry(16, S, ownCallKey ? qMax(W - 32, 80) : qMax(W - 122, 80), 46);
    fitPlaceholder(m_searchField);
}

// Sizes and centres the keys in the area and returns true only if the keypad shows its own call
// and delete keys. When even small keys do not fit, it hides the keypad and returns false, so the
// Call button stays.
bool KTPhoneViewController::layoutKeypad(const QRect &area)
{
    m_keypad->setGeometry(area);
    const double AW = area.width();
    const double AH = area.height();
    // Gaps are 0.22 of a key, so five rows with four gaps take 5.88 keys in height, four rows with
    // three gaps 4.66, and three columns with two gaps 3.44.
    const double a = qMin(AH / 5.88, AW / 3.44);
    const bool fiveRows = a >= 30;
    const int rows = fiveRows ? 5 : 4;
    const int gaps = fiveRows ? 4 : 3;
    // Below 30 per key, the fifth row with call and delete is given up for larger digits: a height
    // of 150 allows only 25 with five rows but 32 with four, if the width permits.
    double size = fiveRows ? a : qMin(AH / 4.66, AW / 3.44);
    const int s = int(std::floor(qMin(size, 64.0)));
    if (s < 18) {
        m_keypad->hide();
        return false;
    }
    m_keypad->show();
    // At 182 by 300 the key size is 30 and the gap 6, and the grid is 102 wide and 174 high, which
    // puts its corner at x 99 and y 4.
    const int gap = int(std::floor(qMax(s * 0.22, 4.0)));
    const int x0 = int(std::floor((AW - (3 * s + 2 * gap)) * 0.5));
    const int y0 = int(std::floor((AH - (rows * s + gaps * gap)) * 0.5));
    for (int i = 0; i < m_dialKeys.size(); ++i) {
        KTDialKey *key = m_dialKeys.at(i);
        key->setGeometry(int((i % 3) * (s + gap) + x0), int((i / 3) * (s + gap) + y0), s, s);
        key->update();
    }
    m_callKey->setVisible(fiveRows);
    m_deleteKey->setVisible(fiveRows);
    if (!fiveRows)
        return false;
    const int y = int(4 * (s + gap) + y0);
    m_callKey->setGeometry(int(x0 + s + gap), y, s, s);
    m_deleteKey->setGeometry(int(2 * (s + gap) + x0), y, s, s);
    const int iconSize = qMax(int(s * 0.36 * 1.2), 8);
    // Pixmaps carry their colour and size, so they are made again on each layout to follow the key
    // size and the current theme.
    m_callKey->icon = KTImages::symbolPixmap(QStringLiteral("phone.fill"), iconSize, Qt::white);
    m_deleteKey->icon = KTImages::symbolPixmap(QStringLiteral("delete.left"), iconSize, KTPhoneKit::secondaryTextColor());
    m_callKey->update();
    m_deleteKey->update();
    return true;
}

// Applies colours that were fixed when labels, markup and icons were made. Reloading the results
// rebuilds their row widgets and also clears the selection.
void KTPhoneViewController::applyAppearance()
{
    updateStatusBand();
    setLabelColor(m_emptyState, KTPhoneKit::tertiaryTextColor());
    setLabelColor(m_recentsHeader, KTPhoneKit::secondaryTextColor());
    setLabelColor(m_contextDetail, KTPhoneKit::secondaryTextColor());
    setLabelColor(m_contextNoMatch, KTPhoneKit::tertiaryTextColor());
    styleContextButtons();
    reloadSearchResults();
    if (m_keypadMode)
        layoutDialArea();
}
