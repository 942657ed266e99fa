/*
 * Turns every edit of the search field into a new result list and reports the one the user picks
 * by keyboard or mouse. refreshResults stores what resultsForQuery returns in m_results and copies
 * the visible texts into list items, from which the row delegate paints. A list row's number is
 * also its index in m_results, so the two must be rebuilt together. Focus stays in the search
 * field, whose event filter steers the list. Picking a row closes the dialog first and emits the
 * result afterwards.
 */
#include "KTCommandPalette.h"

#include "KTAppearance.h"
#include "KTShellTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QtMath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Item roles from Qt::UserRole upwards are free for the application. The kind label and detail
// roles carry text from refreshResults to the delegate's paint, so both sides must use the same
// ones.
constexpr int kIndexRole = Qt::UserRole + 1;
constexpr int kKindLabelRole = Qt::UserRole + 2;
constexpr int kDetailRole = Qt::UserRole + 3;

// Sizes are in pixels, not points, because the delegate draws at fixed pixel offsets inside rows
// 50 pixels high. A negative weight keeps the font's own.
QFont pixelFont(QFont font, int pixelSize, int weight = -1)
{
    font.setPixelSize(pixelSize);
    if (weight >= 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

// The query is looked for as one piece, not word by word, and must already be lower case. The
// joining space lets it run from the title into the words: "chat mess" finds the title "Chat" with
// the words "message".
bool matches(const QString &title, const QString &words, const QString &lowerQuery)
{
    return (title + u' ' + words).toLower().contains(lowerQuery);
}

// What gets dialled for a typed number: its decimal digits written as ASCII, a leading "+" and
// any "*" or "#" kept in place. Sets digitCount to the number of decimal digits.
QString dialString(const QString &query, int *digitCount)
{
    QString out;
    int digits = 0;
    if (query.startsWith(u'+'))
        out += u'+';
    // Walks code points rather than UTF-16 units, so digits outside the basic plane are seen
    // whole. "*67 555" gives "*67555" and a count of 5; a "+" that is not the first character is
    // dropped.
    for (char32_t c : query.toUcs4()) {
        if (QChar::isDigit(c)) {
            // digitValue gives 0 to 9 for decimal digits of any script, so an Arabic-Indic five is
            // written as "5".
            out += QChar(u'0' + QChar::digitValue(c));
            ++digits;
        } else if (c == U'*' || c == U'#') {
            out += QChar(c);
        }
    }
    *digitCount = digits;
    return out;
}
} // namespace

KTPaletteRowDelegate::~KTPaletteRowDelegate() = default;

// Draws the whole row itself: the title on the left and the kind label on the right of the upper
// line, the detail below. The label is measured first because the title gets the width that
// remains.
void KTPaletteRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const QRect r = option.rect;
    const int left = r.left(), top = r.top(), right = r.right();
    // QRect::right() is the last pixel inside the rectangle, hence the added one. The text
    // rectangles below are built from two inclusive corners for the same reason.
    const int w = right - left + 1;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    if (option.state & QStyle::State_Selected) {
        if (KTAppearance::instance()->isDark()) {
            KTShellTheme::selectedRowOption(painter, option);
        } else {
            // The highlight is laid on at 18 percent because the title is still drawn in the
            // ordinary text colour, which has to stay readable on it.
            QColor fill = option.palette.color(group, QPalette::Highlight);
            fill.setAlphaF(0.18f);
            painter->fillRect(r, fill);
        }
    }

    const QString kindLabel = index.data(kKindLabelRole).toString();
    const QFont kindFont = pixelFont(option.font, 10, 500);
    const QFontMetrics kindMetrics(kindFont);
    // The advance rounded up: rounded to the nearest pixel, a label such as "Add app" would be
    // elided by the fraction of a pixel it lost.
    const int e = qBound(40, qCeil(QFontMetricsF(kindFont).horizontalAdvance(kindLabel)), 90);
    painter->setFont(kindFont);
    painter->setPen(KTShellTheme::tertiaryTextColor());
    painter->drawText(QRect(QPoint(right - e - 10, top + 8), QPoint(right - 11, top + 21)),
                      Qt::AlignRight | Qt::AlignVCenter, kindMetrics.elidedText(kindLabel, Qt::ElideRight, e));

    const QString title = index.data(Qt::DisplayRole).toString();
    const QFont titleFont = pixelFont(option.font, 13, 500);
    // The 28 covers the left margin, the right margin and a gap before the label. For w = 580 and
    // e = 40 the title gets 512 pixels and ends at left + 521, and the label starts at left + 529.
    // The floor of 80 holds in very narrow rows, where the title can then reach under the label.
    const int t = qMax(w - 28 - e, 80);
    painter->setFont(titleFont);
    painter->setPen(option.palette.color(group, QPalette::Text));
    painter->drawText(QRect(QPoint(left + 10, top + 6), QPoint(left + 9 + t, top + 23)), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, t));

    const QString detail = index.data(kDetailRole).toString();
    const QFont detailFont = pixelFont(option.font, 11);
    const int d = qMax(w - 20, 80);
    painter->setFont(detailFont);
    painter->setPen(KTShellTheme::secondaryTextColor());
    painter->drawText(QRect(QPoint(left + 10, top + 27), QPoint(left + 9 + d, top + 41)), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(detailFont).elidedText(detail, Qt::ElideRight, d));
    painter->restore();
}

// The height must hold the detail line, which ends at top + 41, and agree with the size hint that
// refreshResults gives each item.
QSize KTPaletteRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), 50);
}

KTCommandPalette::KTCommandPalette(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Search Screens and Actions"));
    resize(620, 380);
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 14);
    layout->setSpacing(10);

    m_searchField = new QLineEdit(this);
    m_searchField->setFont(pixelFont(m_searchField->font(), 15));
    m_searchField->setMinimumHeight(30);
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setPlaceholderText(tr("Search screens and actions, dial a number, or join a meeting code"));
    // Lets the arrow keys, Return and Escape act on the palette while the cursor stays in the
    // text.
    m_searchField->installEventFilter(this);
    connect(m_searchField, &QLineEdit::textChanged, this, &KTCommandPalette::refreshResults);
    layout->addWidget(m_searchField);

    m_resultList = new QListWidget(this);
    // The view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted in time.
    m_resultList->setItemDelegate(new KTPaletteRowDelegate(m_resultList));
    // Holds because each row is 50 pixels high; rows of differing heights would be laid out
    // wrongly with this on.
    m_resultList->setUniformItemSizes(true);
    m_resultList->setFrameShape(QFrame::NoFrame);
    // Clicking a result must not take the focus from the search field, where the keys are handled.
    m_resultList->setFocusPolicy(Qt::NoFocus);
    m_resultList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_resultList->viewport()->setAutoFillBackground(false);
    m_resultList->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    connect(m_resultList, &QListWidget::itemActivated, this, &KTCommandPalette::acceptCurrent);
    connect(m_resultList, &QListWidget::itemDoubleClicked, this, &KTCommandPalette::acceptCurrent);
    layout->addWidget(m_resultList, 1);
    // Shares the list's place and stretch in the layout; refreshResults shows one of the two and
    // hides the other.
    m_emptyLabel = new QLabel(this);
    m_emptyLabel->setObjectName(QStringLiteral("paletteEmpty"));
    m_emptyLabel->setTextFormat(Qt::PlainText); // the typed text is quoted in it
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setFont(pixelFont(m_emptyLabel->font(), 13));
    QPalette emptyPalette = m_emptyLabel->palette();
    emptyPalette.setColor(QPalette::WindowText, KTShellTheme::secondaryTextColor());
    m_emptyLabel->setPalette(emptyPalette);
    m_emptyLabel->hide();
    layout->addWidget(m_emptyLabel, 1);

    auto *bottom = new QHBoxLayout;
    auto *hint = new QLabel(tr("↵ open    ↑↓ move    esc close"), this);
    hint->setFont(pixelFont(hint->font(), 10));
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, KTShellTheme::tertiaryTextColor());
    hint->setPalette(hintPalette);
    bottom->addWidget(hint, 1);
    auto *close = new QPushButton(tr("Close"), this);
    // Push buttons in a dialog are auto-default, which would let Return press Close.
    close->setAutoDefault(false);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    // Must come last, as it uses the field, the list and the empty label.
    refreshResults();
}

// An entry needs three texts or it is skipped: a value carried into the result, the title, and
// extra search words. A fourth, if present, is the detail line.
void KTCommandPalette::setScreenEntries(const QList<QStringList> &entries)
{
    m_screenEntries = entries;
    refreshResults();
}

// A row needs four texts: two values carried into the result, the title and the search words. A
// fifth, if present, is the detail line.
void KTCommandPalette::setSettingsItems(const QList<QStringList> &items)
{
    m_settingsItems = items;
    refreshResults();
}

void KTCommandPalette::setWidgetEntries(const QList<KTPaletteWidgetEntry> &entries)
{
    m_widgetEntries = entries;
    refreshResults();
}

// The order of the results matters, because refreshResults preselects the first row and Return
// takes it. A number to call leads, then a hyphenated meeting code, screens, settings and widgets,
// and last a code typed without a hyphen.
QList<KTPaletteResult> KTCommandPalette::resultsForQuery(const QString &text) const
{
    const QString q = text.trimmed();
    const QString lq = q.toLower();
    QList<KTPaletteResult> results;

    int digitCount = 0;
    const QString dial = dialString(q, &digitCount);
    // Seven digits are the least that offers a call: "555 0199" qualifies and dials "5550199",
    // while the title shows the text as typed.
    if (digitCount >= 7)
        results.append({KTPaletteResult::Number, tr("Call %1").arg(q), tr("Place a call"), {}, {}, dial, {}});

    QString code;
    bool codeHasDigit = false;
    for (char32_t c : q.toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            code += QString::fromUcs4(&c, 1);
            codeHasDigit = codeHasDigit || QChar::isDigit(c);
        }
    }
    const QList<uint> codePoints = code.toUpper().toUcs4();
    const bool hasHyphen = q.contains(u'-');
    std::optional<KTPaletteResult> heldBack;
    // Eight letters alone are not enough, or a word such as "calendar" would be offered as a
    // meeting. "abcd-efgh" passes by its hyphen and "abcd1234" by its digits; the latter is shown
    // as "ABCD-1234" and carried as "ABCD1234".
    if (codePoints.size() == 8 && (codeHasDigit || hasHyphen)) {
        const QString upper = code.toUpper();
        const QString first = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), 4);
        const QString last = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData() + 4), 4);
        KTPaletteResult meeting{KTPaletteResult::MeetingCode, tr("Join meeting %1-%2").arg(first, last), tr("Video"), {}, {},
                                upper, {}};
        // A hyphen marks the text as a code, so it goes ahead of the screens. Without one it could
        // be an ordinary search, and it waits until the other matches are in.
        if (hasHyphen)
            results.append(meeting);
        else
            heldBack = meeting;
    }

    for (const QStringList &entry : m_screenEntries) {
        if (entry.size() < 3)
            continue;
        // An empty query lists the screens, while settings and widgets wait for some text.
        // value(3) gives an empty detail where the entry has no fourth text; at(3) would need one
        // to exist.
        if (lq.isEmpty() || matches(entry.at(1), entry.at(2), lq))
            results.append({KTPaletteResult::Screen, entry.at(1), tr("Screen"), entry.value(3), entry.at(0), {}, {}});
    }

    if (!lq.isEmpty()) {
        for (const QStringList &row : m_settingsItems) {
            if (row.size() < 4)
                continue;
            if (matches(row.at(2), row.at(3), lq))
                results.append({KTPaletteResult::Setting, row.at(2), tr("Settings"), row.value(4), row.at(0), row.at(1), {}});
        }
        for (const KTPaletteWidgetEntry &entry : m_widgetEntries) {
            if (matches(entry.title, entry.keywords, lq))
                results.append({KTPaletteResult::Widget, entry.title, tr("Add app"), entry.subtitle, {}, {}, entry.item});
        }
    }

    if (heldBack)
        results.append(*heldBack);
    return results;
}

void KTCommandPalette::refreshResults()
{
    const QString text = m_searchField->text();
    m_results = resultsForQuery(text);
    qInfo().noquote().nospace() << "[Palette] q='" << text.trimmed() << "' -> " << m_results.size()
                                << " results (index: " << m_screenEntries.size() << " surfaces, " << m_settingsItems.size()
                                << " settings, " << m_widgetEntries.size() << " widgets)";
    m_resultList->clear();
    for (int i = 0; i < m_results.size(); ++i) {
        const KTPaletteResult &result = m_results.at(i);
        // Naming the list as parent also appends the item, which keeps row i in step with
        // m_results.
        auto *item = new QListWidgetItem(result.title, m_resultList);
        item->setData(kIndexRole, i);
        item->setData(kKindLabelRole, result.kindLabel);
        item->setData(kDetailRole, result.detail);
        item->setSizeHint(QSize(0, 50));
    }
    // With the first row current, Return works without an arrow key being pressed first.
    if (m_resultList->count() > 0)
        m_resultList->setCurrentRow(0);
    const bool empty = m_results.isEmpty();
    const QString query = text.trimmed();
    // The quoted query is cut to 80 characters so that a long paste does not swell the label.
    m_emptyLabel->setText(query.isEmpty() ? tr("Type to search screens, settings and apps")
                                          : tr("No results for “%1”").arg(query.left(80)));
    m_resultList->setVisible(!empty);
    m_emptyLabel->setVisible(empty);
}

void KTCommandPalette::acceptCurrent()
{
    const int row = m_resultList->currentRow();
    // A double click is also reported as an activation: one gesture chooses once.
    if (m_chosen || row < 0 || row >= m_results.size())
        return;
    m_chosen = true;
    // Copied before the dialog closes, so the emitted result does not depend on m_results staying
    // as it is. Emitting after accept() means receivers act once the palette is already out of the
    // way.
    const KTPaletteResult chosen = m_results.at(row);
    accept();
    Q_EMIT didChooseResult(chosen);
}

void KTCommandPalette::moveCurrent(int delta)
{
    const int count = m_resultList->count();
    if (count == 0)
        return;
    // The selection stops at both ends instead of wrapping: with five rows, Down on row 4 stays on
    // 4. If no row is current, the index is -1, and either arrow lands on row 0.
    const int row = qBound(0, m_resultList->currentRow() + delta, count - 1);
    m_resultList->setCurrentRow(row);
    m_resultList->scrollToItem(m_resultList->item(row));
}

// Returning true consumes the key, so neither the line edit nor the dialog acts on it a second
// time. Other keys go on to the base class and reach the field as typing.
bool KTCommandPalette::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_searchField && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Escape:
            reject();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            acceptCurrent();
            return true;
        case Qt::Key_Up:
            moveCurrent(-1);
            return true;
        case Qt::Key_Down:
            moveCurrent(1);
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void KTCommandPalette::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Repeated at each showing, because the palette's keys are handled only while the search field
    // receives them.
    m_searchField->setFocus();
}
