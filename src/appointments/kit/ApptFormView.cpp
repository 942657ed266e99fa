/*
 * Lays out a titled form with a scrolling body and Cancel and Save buttons, fits its height to the
 * content, and tells whether the user has changed anything. Changes are found by comparing
 * snapshots, one string made of all field values in the body. While the form is being filled, a
 * timer keeps putting off the moment the clean snapshot is taken. An application-wide event filter
 * notices the first input that alters a value, and from then on the timer no longer moves the
 * baseline. Height changes run through one method, called on additions, on a switch of mode and
 * when the body's layout changes.
 */
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int kSettleMs = 1200;
// The limits apply to a form with its own title and buttons; an embedded form takes the height of
// its content.
constexpr int kMinHeight = 200;
constexpr int kMaxHeight = 560;
// The main layout's top and bottom margins (18 + 16) and its two spacings of 12.
constexpr int kChromeHeight = 58;
} // namespace

ApptFormView::ApptFormView(const QString &title_, int width, QWidget *parent)
    : QWidget(parent)
    , title(title_)
    , fixedWidth(width)
{
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(20, 18, 20, 16);
    mainLayout->setSpacing(12);

    titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(apptFont(16, 600));
    mainLayout->addWidget(titleLabel);

    scrollArea = new QScrollArea(this);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->viewport()->setAutoFillBackground(false);

    body = new QWidget;
    body->setAutoFillBackground(false);
    bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(10);
    // Content at the top through a closing stretch rather than the layout's alignment: an
    // aligned layout is given its size hint's height, too little for wrapped text, whose rows then
    // overlap.
    bodyLayout->addStretch(1);
    scrollArea->setWidget(body);
    mainLayout->addWidget(scrollArea, 1);
    body->installEventFilter(this);

    footer = new QWidget(this);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(10);
    footerLayout->addStretch(1);
    cancelButton = new QPushButton(tr("Cancel"), footer);
    // Without this, a button in a dialog becomes the default when it gets the focus, and Enter
    // would then cancel.
    cancelButton->setAutoDefault(false);
    saveButton = new QPushButton(tr("Save"), footer);
    saveButton->setDefault(true);
    footerLayout->addWidget(cancelButton);
    footerLayout->addWidget(saveButton);
    mainLayout->addWidget(footer);

    escapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works while the focus is in this form or a child of it, so other parts of the window
    // keep theirs.
    escapeShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escapeShortcut, &QShortcut::activated, this, [this] {
        // Going through the button means whoever handles Cancel handles Escape too, and disabling
        // the button blocks both.
        if (!embedded && cancelButton->isEnabled())
            cancelButton->click();
    });

    settleTimer.setSingleShot(true);
    settleTimer.setInterval(kSettleMs);
    connect(&settleTimer, &QTimer::timeout, this, &ApptFormView::settled);

    // Installed on the application because input goes to the fields and their popups, not to this
    // widget. It sees the events of the whole program, so eventFilter must pass all of them on.
    qApp->installEventFilter(this);

    setFixedWidth(fixedWidth);
    setFixedHeight(kMinHeight);
}

ApptFormView::~ApptFormView()
{
    // The application object may already be gone when the form is destroyed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void ApptFormView::addToBody(QWidget *widget)
{
    // The last item is the closing stretch, so new widgets go in just before it.
    bodyLayout->insertWidget(bodyLayout->count() - 1, widget);
    if (!heightUpdateInProgress)
        updatePreferredHeight();
    // Every addition restarts the wait, so the clean snapshot is taken 1200 ms after the last one
    // and includes values filled in meanwhile.
    if (!userTouched)
        settleTimer.start();
}

// Puts a caption column of fixed width before the field so that the fields line up. A null field
// leaves a row with the caption alone; the row is returned for the caller's use and belongs to the
// body.
QWidget *ApptFormView::addRow(const QString &label, QWidget *field)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *caption = new ApptLabel(label, 12, 400, ApptColorRole::SecondaryText, row);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A caption longer than the column wraps rather than being cut.
    caption->setWordWrap(true);
    caption->setFixedWidth(130);
    layout->addWidget(caption, 0, Qt::AlignVCenter);
    if (field)
        layout->addWidget(field, 1);
    addToBody(row);
    return row;
}

void ApptFormView::addWidget(QWidget *widget)
{
    if (widget)
        addToBody(widget);
}

void ApptFormView::addSectionHeader(const QString &text)
{
    auto *header = new QWidget;
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 18, 0, 4);
    layout->setSpacing(8);
    layout->addWidget(new ApptLabel(text, 12, 600, ApptColorRole::PrimaryText, header));
    auto *rule = new QFrame(header);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setFixedHeight(1);
    layout->addWidget(rule);
    addToBody(header);
}

// The make functions return widgets without a parent; adding them to the form through addRow or
// addWidget gives them one.
QLineEdit *ApptFormView::makeLineEdit(const QVariant &value, const QString &placeholder)
{
    auto *edit = new QLineEdit(variantText(value));
    edit->setPlaceholderText(placeholder);
    return edit;
}

QPlainTextEdit *ApptFormView::makePlainTextEdit(const QVariant &value, int height)
{
    auto *edit = new QPlainTextEdit;
    edit->setPlainText(variantText(value));
    edit->setFont(apptFont(12, 400));
    edit->setFixedHeight(height);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->document()->setDocumentMargin(4);
    return edit;
}

QComboBox *ApptFormView::makeComboBox(const QStringList &items, int currentIndex)
{
    auto *combo = new QComboBox;
    combo->addItems(items);
    // An index out of range is ignored, and the combo box keeps Qt's own choice: the first item,
    // or none when the list is empty.
    if (currentIndex >= 0 && currentIndex < items.size())
        combo->setCurrentIndex(currentIndex);
    return combo;
}

// Turns a loosely typed value into text for a field. Invalid and null values, and types not listed
// here such as lists and maps, give an empty string.
QString ApptFormView::variantText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = value.toDouble();
        // Whole numbers lose their decimal point: 5.0 gives "5", while 2.5 stays "2.5". Below 1e15
        // the conversion to qint64 is exact; larger values are written with six significant
        // digits, 1e15 as "1e+15".
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
            return QString::number(qint64(v));
        return QString::number(v, 'g', 6);
    }
    case QMetaType::QString:
        return value.toString();
    default:
        return {};
    }
}

void ApptFormView::relayout()
{
    if (!heightUpdateInProgress)
        updatePreferredHeight();
}

// Measures the content, adds the fixed parts and sets the result as the form's height. The flag
// makes eventFilter and addToBody ignore changes caused by the measuring itself. The later resize
// may post one more pass, which stops at the test for an unchanged height.
void ApptFormView::updatePreferredHeight()
{
    heightUpdateInProgress = true;
    // Wrapped text (notes, errors) is as tall as it is at the body's real width, which the size
    // hint does not know: measure that height, or the notes are cut or drawn over each other.
    int contentHeight = 0;
    if (bodyLayout->hasHeightForWidth())
        contentHeight = bodyLayout->totalHeightForWidth(bodyWidth());
    // The size hints are a fallback for a layout that cannot give a height for a width or reports
    // none.
    if (contentHeight <= 0)
        contentHeight = body->sizeHint().height();
    if (contentHeight <= 0)
        contentHeight = bodyLayout->sizeHint().height();
    int h = 0;
    if (embedded) {
        // The 8 are the two 4 px margins setEmbedded sets. There is no upper limit, because the
        // vertical scroll bar is off in this mode.
        h = contentHeight + 8;
    } else {
        h = contentHeight + titleLabel->sizeHint().height() + saveButton->sizeHint().height() + kChromeHeight;
        // Contents of 50 with a title of 20 and buttons of 24 make 152 with the 58 around them,
        // which is raised to 200; anything above 560 scrolls.
        h = qBound(kMinHeight, h, kMaxHeight);
    }
    heightUpdateInProgress = false;
    // The scroll area re-fits the body to what it holds now (it does not always hear of a
    // section that grew inside it).
    scrollArea->setWidgetResizable(true);
    if (h == height())
        return;
    setFixedHeight(h);
    updateGeometry();
    Q_EMIT preferredHeightChanged(h);
    if (!embedded) {
        if (auto *dialog = qobject_cast<QDialog *>(window()))
            QTimer::singleShot(0, dialog, [dialog] { dialog->adjustSize(); });
    }
}

// Worked out from the fixed width instead of read from the body, which may not have been laid out
// yet. A 500 px form has 500 - 40 = 460, less the scroll bar while that is visible.
int ApptFormView::bodyWidth() const
{
    const QMargins margins = mainLayout->contentsMargins();
    int width = fixedWidth - margins.left() - margins.right();
    QScrollBar *bar = scrollArea->verticalScrollBar();
    if (!embedded && bar->isVisible())
        width -= bar->sizeHint().width();
    return qMax(1, width);
}

// Embedded, the form is a plain section of a larger one: the host provides title and buttons, so
// Save must not be the default and Escape must not cancel here.
void ApptFormView::setEmbedded(bool e)
{
    if (e == embedded)
        return;
    embedded = e;
    titleLabel->setVisible(!e);
    footer->setVisible(!e);
    saveButton->setDefault(!e);
    escapeShortcut->setEnabled(!e);
    if (e)
        mainLayout->setContentsMargins(20, 4, 20, 4);
    else
        mainLayout->setContentsMargins(20, 18, 20, 16);
    scrollArea->setVerticalScrollBarPolicy(e ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (!heightUpdateInProgress)
        updatePreferredHeight();
}

QSize ApptFormView::sizeHint() const
{
    return QSize(fixedWidth, height());
}

bool ApptFormView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == body) {
        // Posted rather than called directly, so the height is measured after the body has dealt
        // with the event. The body's own events end here and do not count as user input.
        if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) && !heightUpdateInProgress)
            QTimer::singleShot(0, this, &ApptFormView::relayout);
        return false;
    }
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::KeyPress;
    const bool input = key || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick || type == QEvent::Wheel || type == QEvent::Drop
        || type == QEvent::InputMethod;
    // Other objects, such as windows of the platform layer, receive input events too; the cast
    // below needs a real widget.
    if (!input || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (key && !userEdited && body->isAncestorOf(widget)
        && (qobject_cast<QLineEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget)
            || qobject_cast<QTextEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        // Arrow keys and the like carry no text and do not count. isDirty writes this flag to its
        // log line but does not decide by it.
        if (!keyEvent->text().isEmpty() || keyEvent->key() == Qt::Key_Backspace || keyEvent->key() == Qt::Key_Delete)
            userEdited = true;
    }
    // A plain push button is an action, not a field: an owner whose button sets fields says so
    // through applyUserChange.
    const auto *button = qobject_cast<QAbstractButton *>(widget);
    // Once a change is known to be the user's, no more snapshots are needed per event. Check boxes
    // and radio buttons are checkable and do pass.
    if (!userTouched && !(button && !button->isCheckable()) && insideBody(widget))
        noteUserInput();
    return false;
}

bool ApptFormView::insideBody(const QWidget *widget) const
{
    // A field's popup (a combo box's list, a line edit's menu) is a window of its own whose parent
    // is the field; any other window is not part of the form.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == body)
            return true;
        if (w->isWindow() && w->windowType() != Qt::Popup)
            return false;
    }
    return false;
}

// Called before an input takes effect, from the event filter or applyUserChange.
void ApptFormView::noteUserInput()
{
    // The filter sees the input before the field does: keep the values as they are now, and
    // judge after the field has had the input whether it changed any of them.
    settleUserInput();
    inputBaseline = currentSnapshot();
    inputPending = true;
    // One posted check is enough for several events arriving before the event loop gets to it.
    if (!inputCheckPosted) {
        inputCheckPosted = true;
        QTimer::singleShot(0, this, [this] {
            inputCheckPosted = false;
            settleUserInput();
        });
    }
}

// Judges the waiting input, if there is one. With a baseline of "f:Ann|" and a field now reading
// "f:Anna|", the baseline becomes the clean snapshot and the form counts as touched. A click that
// changes nothing leaves the form untouched, so later filling is still not taken for an edit.
void ApptFormView::settleUserInput()
{
    if (!inputPending)
        return;
    inputPending = false;
    if (userTouched || currentSnapshot() == inputBaseline)
        return;
    // The first input that changed a value: what the user started from is the baseline, so
    // neither a late settle nor values filled in before it count as their edit.
    settleTimer.stop();
    cleanSnapshot = inputBaseline;
    hasCleanSnapshot = true;
    dirtyLogged = false;
    userTouched = true;
}

// The input is settled first, since it may turn out to be the user's first change; the timer must
// then leave the clean snapshot alone.
void ApptFormView::settled()
{
    settleUserInput();
    if (!userTouched)
        markClean();
}

// Makes the present values the clean ones, for instance after a save. The form stays touched if it
// was, so a later settle cannot absorb new edits.
void ApptFormView::markClean()
{
    // An input not judged yet must not later put an older baseline over this one.
    settleUserInput();
    cleanSnapshot = currentSnapshot();
    hasCleanSnapshot = true;
    dirtyLogged = false;
}

// Compares the fields with the clean snapshot. Without one yet, the form counts as unchanged.
bool ApptFormView::isDirty()
{
    settleUserInput();
    // While a form the user has not changed is still being filled, its baseline is about to be
    // taken again: what differs is the filling, not an edit.
    if (!hasCleanSnapshot || (!userTouched && settleTimer.isActive()))
        return false;
    const QString now = currentSnapshot();
    if (now == cleanSnapshot)
        return false;
    // Logged once per clean snapshot, since callers may ask often. Going from "f:Ann|b:0|" to
    // "f:Ann|b:1|" reports field 1, counted from 0.
    if (!dirtyLogged) {
        dirtyLogged = true;
        const QStringList before = cleanSnapshot.split(QLatin1Char('|'));
        const QStringList after = now.split(QLatin1Char('|'));
        const qsizetype count = qMax(before.size(), after.size());
        for (qsizetype i = 0; i < count; ++i) {
            const QString a = i < before.size() ? before.at(i) : QStringLiteral("(none)");
            const QString b = i < after.size() ? after.at(i) : QStringLiteral("(none)");
            if (a == b)
                continue;
            qInfo().noquote().nospace() << "[ApptFormView] '" << title << "' dirty at field " << i << ": '" << a
                                        << "' -> '" << b << "' (userEdited=" << (userEdited ? "true" : "false")
                                        << ")";
            break;
        }
    }
    return true;
}

QString ApptFormView::currentSnapshot() const
{
    QString out;
    appendFieldSnapshot(body, out);
    return out;
}

// For values filled in later, such as from a reply: restarts the wait so that they become part of
// the clean snapshot. After the user's first change it does nothing.
void ApptFormView::scheduleMarkClean()
{
    if (!userTouched)
        settleTimer.start();
}

// Runs a change made by code on the user's behalf, with a snapshot before and a verdict right
// after. A change that alters no field does not mark the form as touched.
void ApptFormView::applyUserChange(const std::function<void()> &change)
{
    noteUserInput();
    if (change)
        change();
    settleUserInput();
}

// Walks the widget tree depth first and writes a type letter, the value and a bar for each field.
// Hidden fields are included, so showing or hiding one does not make the form dirty, but adding or
// removing one changes the string.
void ApptFormView::appendFieldSnapshot(const QObject *parent, QString &out) const
{
    for (const QObject *child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        // A section with this mark is left out with everything in it, so its changes do not count
        // as unsaved edits of the form.
        if (child->property("apptLiveSection").toBool())
            continue;
        // A widget can supply its own value through this property; its children are then not
        // looked at.
        const QVariant tagged = child->property("apptFormValue");
        if (tagged.isValid()) {
            out += QStringLiteral("x:%1|").arg(tagged.toString());
            continue;
        }
        if (auto *plain = qobject_cast<const QPlainTextEdit *>(child)) {
            out += QStringLiteral("t:%1|").arg(plain->toPlainText());
            // Skipping the children matters for the compound fields here: an editable combo box or
            // a spin box holds a line edit that would be recorded a second time.
            continue;
        }
        if (auto *rich = qobject_cast<const QTextEdit *>(child)) {
            out += QStringLiteral("t:%1|").arg(rich->toPlainText());
            continue;
        }
        if (auto *combo = qobject_cast<const QComboBox *>(child)) {
            // Text typed into an editable combo box need not change its index, so the text is what
            // counts there.
            out += QStringLiteral("p:%1|").arg(combo->isEditable() ? combo->currentText()
                                                                    : QString::number(combo->currentIndex()));
            continue;
        }
        // Must come before the spin box test, because QDateTimeEdit is a QAbstractSpinBox as well.
        if (auto *dateTime = qobject_cast<const QDateTimeEdit *>(child)) {
            out += QStringLiteral("d:%1|").arg(dateTime->dateTime().toString(Qt::ISODate));
            continue;
        }
        if (auto *spin = qobject_cast<const QAbstractSpinBox *>(child)) {
            out += QStringLiteral("n:%1|").arg(spin->text());
            continue;
        }
        if (auto *button = qobject_cast<const QAbstractButton *>(child)) {
            // A button that cannot be checked gives a constant 0, so pressing it makes no
            // difference.
            out += QStringLiteral("b:%1|").arg(button->isCheckable() && button->isChecked() ? 1 : 0);
        } else if (auto *line = qobject_cast<const QLineEdit *>(child); line && !line->isReadOnly()) {
            out += QStringLiteral("f:%1|").arg(line->text());
        }
        // Reached by plain containers, buttons and line edits; this is how fields inside rows are
        // found.
        appendFieldSnapshot(child, out);
    }
}
