/*
 * Shows the appointment settings as a scrolling column of cards, with an editor laid over it while
 * one is open. reload() fetches the boot data, whose admin flag and calendar list decide which
 * cards appear; administrators with a calendar of their own get a second fetch, for the settings
 * calendars. Cards are not updated in place: after each answer and each appearance change,
 * rebuildCards() discards the column and builds it again from the stored data. The card and row
 * builders take their actions as callbacks. An open editor is placed by layoutEditor() and
 * refreshed by refreshEditorTitle(), and closeEditor() takes it down and brings the cards back.
 */
#include "ApptSettingsViewController.h"
#include "ApptSettingsViewController_p.h"

#include "AppointmentManager.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTAppearance.h"
#include "KTJson.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// The frame of the settings screen: loading, which cards show, the card kit and the editor
// overlay's geometry, title and closing. Cards, deletes and editors live in the files beside it.

KTApptCardView::KTApptCardView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("apptSettingsCard"));
}

void KTApptCardView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(apptColor(ApptColorRole::Separator), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    p.setPen(pen);
    p.setBrush(apptColor(ApptColorRole::Base));
    // The half-pixel inset puts the centre of the 1 px pen in the middle of a pixel, so the border
    // stays sharp and inside the widget: on a 672 px card it runs from 0.5 to 671.5.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 10, 10, Qt::AbsoluteSize);
}

ApptSettingsViewController::ApptSettingsViewController(QWidget *parent)
    : QWidget(parent), d(new Private(this))
{
    // The scroll area does not exist yet at this point. A hidden widget gets its resize event only
    // when shown, so resizeEvent() does not run before the constructor has built it.
    resize(720, 600);
    d->cardColumn = new QWidget;
    d->cardColumn->setObjectName(QStringLiteral("apptSettingsColumn"));
    d->cardLayout = new QVBoxLayout(d->cardColumn);
    d->cardLayout->setSpacing(18);
    // The cards sit on the left; a right margin would only add a horizontal scroll bar at 720 px
    // wide whenever the vertical one shows.
    d->cardLayout->setContentsMargins(20, 20, 0, 20);
    d->cardLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->cardScroll = new QScrollArea(this);
    d->cardScroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, and setWidget() below hands its ownership to the
    // scroll area.
    d->cardScroll->setWidgetResizable(true);
    d->cardScroll->viewport()->setAutoFillBackground(false);
    d->cardScroll->setWidget(d->cardColumn);
    d->cardScroll->setGeometry(rect());
    // A repaint would not be enough here, because rowTitleHtml() writes colours into the rows'
    // text. Before the first boot answer there are no cards to rebuild.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this](bool) {
        if (d->bootLoaded)
            d->rebuildCards();
    });
}

ApptSettingsViewController::~ApptSettingsViewController()
{
    delete d;
}

void ApptSettingsViewController::reload()
{
    AppointmentManager::instance()->fetchBootRaw(this, [this](const QVariant &value, const ApptError &) {
        // A failed or malformed answer keeps what the screen shows.
        if (!KTJson::isMap(value))
            return;
        d->boot = value.toMap();
        d->bootLoaded = true;
        // The cards are shown at once from the boot data. The second fetch, made under the same
        // condition that picks the first card set in rebuildCards(), builds them again when it
        // answers.
        d->rebuildCards();
        if (d->isAdmin() && d->hasMyCalendar())
            d->loadSettingsCalendars();
    });
}

void ApptSettingsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The scroll area is in no layout, so it has to be sized by hand. layoutEditor() returns by
    // itself when no editor is open.
    d->cardScroll->setGeometry(rect());
    d->layoutEditor();
}

void ApptSettingsViewController::Private::loadSettingsCalendars()
{
    AppointmentManager::instance()->fetchSettingsCalendars(q, [this](const QVariant &value, const ApptError &error) {
        // Cleared before the error is looked at, so a failed fetch leaves no rows from an earlier
        // one beside its message.
        settingsCalendars.clear();
        if (error.isError) {
            settingsCalendarsError = error.message.isEmpty() ? QStringLiteral("unknown error") : error.message;
        } else {
            settingsCalendarsError.clear();
            if (KTJson::isList(value)) {
                for (const QVariant &item : value.toList()) {
                    if (!KTJson::isMap(item))
                        continue;
                    const QVariantMap map = item.toMap();
                    const QString kind = KTJson::stringValue(map, QStringLiteral("kind"));
                    // Keeps calendars whose kind is empty or "SHARED" and whose name does not
                    // begin with two underscores. A "MINE" entry is dropped, and so is a shared
                    // one named "__x".
                    if ((kind.isEmpty() || kind == QLatin1String("SHARED"))
                        && !KTJson::stringValue(map, QStringLiteral("name")).startsWith(QLatin1String("__")))
                        settingsCalendars.append(map);
                }
            }
        }
        // Set after a failure too: it means that an answer has come, not that it was a good one.
        settingsCalendarsLoaded = true;
        rebuildCards();
    });
}

void ApptSettingsViewController::Private::rebuildCards()
{
    // takeAt() hands over the layout item but not its widget, so both are disposed of. The widget
    // is hidden at once and deleted later, because a button on one of these cards may have started
    // the rebuild.
    while (QLayoutItem *item = cardLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QList<KTApptCardView *> cards;
    const bool admin = isAdmin();
    const bool mine = hasMyCalendar();
    // The combined case has to be tested first, or an administrator with a calendar would get the
    // plain administrator's set. A user who is neither gets an empty column. The list order is the
    // order on screen.
    if (admin && mine)
        cards = {sharedCalendarsCard(), myCalendarsCard(), resourcesCard(), typesCard()};
    else if (admin)
        cards = {calendarsCard(), resourcesCard(), typesCard()};
    else if (mine)
        cards = {mySchedulesCard(), myCalendarsCard()};
    for (KTApptCardView *card : cards)
        cardLayout->addWidget(card);
}

bool ApptSettingsViewController::Private::isAdmin() const
{
    return KTJson::boolValue(KTJson::mapValue(boot, QStringLiteral("auth")), QStringLiteral("is_admin"), false);
}

bool ApptSettingsViewController::Private::hasMyCalendar() const
{
    const QVariantList calendars = KTJson::listValue(boot, QStringLiteral("calendars"));
    return std::any_of(calendars.cbegin(), calendars.cend(), [](const QVariant &c) {
        return KTJson::isMap(c) && KTJson::stringValue(c.toMap(), QStringLiteral("kind")) == QLatin1String("MINE");
    });
}

// The first row with the id wins, and no match gives an empty map. A row without "rid" reads as 0,
// so 0 is no usable id to look up.
static QVariantMap rowById(const QVariantList &list, qint64 id)
{
    for (const QVariant &item : list) {
        if (!KTJson::isMap(item))
            continue;
        const QVariantMap map = item.toMap();
        if (KTJson::int64Value(map, QStringLiteral("rid"), 0) == id)
            return map;
    }
    return {};
}

QVariantMap ApptSettingsViewController::Private::bootRowById(const QString &listKey, qint64 id) const
{
    return rowById(KTJson::listValue(boot, listKey), id);
}

QVariantMap ApptSettingsViewController::Private::settingsCalendarById(qint64 id) const
{
    return rowById(settingsCalendars, id);
}

// Wraps a widget so that it gets space above and below and stays at the left: the stretch takes up
// the spare width. The holder has no parent until a layout adopts it.
QWidget *ApptSettingsViewController::Private::padded(QWidget *widget, int top, int bottom)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, top, 0, bottom);
    layout->setSpacing(0);
    layout->addWidget(widget, 0);
    layout->addStretch(1);
    return holder;
}

KTApptCardView *ApptSettingsViewController::Private::makeCard(const QString &title, const QString &description,
                                                              const QList<QWidget *> &rows, const QString &emptyText,
                                                              const QString &buttonText, std::function<void()> action)
{
    auto *card = new KTApptCardView;
    // paintEvent() reads its colours at each paint, so a repaint is enough for the card's own
    // frame. With the card as context, the connection ends when the card is deleted.
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, card, [card](bool) { card->update(); });
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *titleLabel = new ApptLabel(title, 15, 600, ApptColorRole::PrimaryText, nullptr);
    titleLabel->setObjectName(QStringLiteral("apptSettingsCardTitle"));
    // A title standing alone brings the 8 px gap before the rows itself. With a description the
    // title leaves 2 px, and the description brings the 8.
    layout->addWidget(padded(titleLabel, 12, description.isEmpty() ? 8 : 2));
    if (!description.isEmpty()) {
        auto *descriptionLabel = new ApptLabel(description, 11, 400, ApptColorRole::SecondaryText, nullptr);
        descriptionLabel->setObjectName(QStringLiteral("apptSettingsCardDescription"));
        descriptionLabel->elideMode = Qt::ElideNone;
        descriptionLabel->setWordWrap(true);
        // A fixed width gives the wrapped text a known line length, from which its height follows.
        // It is the card's 672 less the margins of 14 on each side.
        descriptionLabel->setFixedWidth(644);
        layout->addWidget(padded(descriptionLabel, 0, 8));
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Lines go between rows only: three rows get two lines, a single row none.
        if (i > 0) {
            auto *line = new QFrame;
            line->setObjectName(QStringLiteral("apptSettingsRowLine"));
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            line->setFixedSize(644, 1);
            layout->addWidget(line);
        }
        layout->addWidget(rows.at(i));
    }
    if (rows.isEmpty()) {
        auto *empty = new ApptLabel(emptyText.isEmpty() ? QStringLiteral("None yet.") : emptyText, 13, 400,
                                    ApptColorRole::SecondaryText, nullptr);
        empty->setObjectName(QStringLiteral("apptSettingsCardEmpty"));
        layout->addWidget(padded(empty, 6, 6));
    }
    auto *button = new QPushButton(buttonText);
    button->setObjectName(QStringLiteral("apptSettingsCardButton"));
    // Keeps Enter in a surrounding dialog from pressing this button. The same is done in
    // cardButton().
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, q, [action] {
        if (action)
            action();
    });
    layout->addWidget(padded(button, 10, 12));
    card->setFixedWidth(672);
    return card;
}

KTApptCardView *ApptSettingsViewController::Private::makeCard(const QString &title, const QList<QWidget *> &rows,
                                                              const QString &buttonText, std::function<void()> action)
{
    // The empty text passed here makes a card without rows say "None yet.".
    return makeCard(title, QString(), rows, QString(), buttonText, std::move(action));
}

// A wrapped label's own hints are for other widths (its minimum puts every word on a line): the
// row's height is its layout's at the row's width.
QSize KTApptSettingsRow::atOwnWidth(QSize size) const
{
    // Uses the row's present width, so the answer is right only once that width is fixed, as
    // makeRow() does with 644.
    if (layout() && layout()->hasHeightForWidth())
        size.setHeight(layout()->totalHeightForWidth(width()));
    return size;
}

QSize KTApptSettingsRow::sizeHint() const
{
    return atOwnWidth(QWidget::sizeHint());
}

QSize KTApptSettingsRow::minimumSizeHint() const
{
    return atOwnWidth(QWidget::minimumSizeHint());
}

QWidget *ApptSettingsViewController::Private::makeRow(const QString &richText, const QList<QWidget *> &actions)
{
    auto *row = new KTApptSettingsRow;
    row->setObjectName(QStringLiteral("apptSettingsRow"));
    row->setMinimumHeight(40);
    row->setFixedWidth(644);
    // A row is as tall as its text, no taller: a card adds up its rows' largest heights, and past
    // 128 rows of unbounded height that sum overflows, which left every row at its minimum and
    // cut wrapped subtitles.
    row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("apptSettingsRowText"));
    label->setTextFormat(Qt::RichText);
    label->setText(richText);
    // The text's own width is ignored, so a long title cannot push the buttons out of the fixed
    // 644 px. With the stretch of 1 below, the label takes what the buttons leave.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A subtitle longer than the room beside the buttons (a calendar's description) wraps
    // rather than being cut at the card's edge.
    label->setWordWrap(true);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    for (QWidget *action : actions)
        buttons->addWidget(action, 0, Qt::AlignVCenter);
    layout->addLayout(buttons, 0);
    return row;
}

QString ApptSettingsViewController::Private::rowTitleHtml(const QString &title, const QString &subtitle,
                                                          const QStringList &badges)
{
    // The colours are fixed in the text when it is made, which is why an appearance change has to
    // rebuild the rows.
    const auto color = [](ApptColorRole role) { return apptColor(role).name(QColor::HexArgb); };
    // The label shows rich text, so title, badges and subtitle are escaped and a "<" in a name
    // appears as typed. Colour and title go into one arg() call, which fills both places in a
    // single pass; a title containing "%1" is therefore not taken for a placeholder.
    QString html = QStringLiteral("<span style=\"font-size:%1px; font-weight:500; color:%2;\">%3</span>")
                       .arg(13)
                       .arg(color(ApptColorRole::PrimaryText), title.toHtmlEscaped());
    for (const QString &badge : badges)
        html += QStringLiteral("&nbsp;&nbsp;<span style=\"font-size:10px; font-weight:600; color:%1;\">%2</span>")
                    .arg(color(ApptColorRole::Accent), badge.toHtmlEscaped());
    if (!subtitle.isEmpty())
        html += QStringLiteral("<br><span style=\"font-size:11px; color:%1;\">%2</span>")
                    .arg(color(ApptColorRole::SecondaryText), subtitle.toHtmlEscaped());
    return html;
}

QPushButton *ApptSettingsViewController::Private::cardButton(const QString &text, std::function<void()> action)
{
    QPushButton *button = apptSmallButton(text, nullptr);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, q, [action] {
        if (action)
            action();
    });
    return button;
}

QPushButton *ApptSettingsViewController::Private::removeButton(std::function<void()> action)
{
    QPushButton *button = cardButton(QStringLiteral("✕"), std::move(action));
    apptSetButtonColorRole(button, ApptColorRole::Red);
    return button;
}

QCheckBox *ApptSettingsViewController::Private::activeToggle(bool state, std::function<void(bool)> action)
{
    auto *box = new QCheckBox;
    box->setChecked(state);
    box->setToolTip(QStringLiteral("Active"));
    // clicked() fires for the user's action and not for setChecked(), so setting the box from code
    // does not run the action.
    QObject::connect(box, &QCheckBox::clicked, q, [action](bool checked) {
        if (action)
            action(checked);
    });
    return box;
}

// The editor may be the form itself or a widget that holds it, so both are tried. Null means there
// is no form, which the callers test for.
static ApptFormView *formIn(QWidget *widget)
{
    if (!widget)
        return nullptr;
    if (auto *form = qobject_cast<ApptFormView *>(widget))
        return form;
    return widget->findChild<ApptFormView *>();
}

ApptFormView *ApptSettingsViewController::Private::editorForm() const
{
    return formIn(editor.data());
}

QString ApptSettingsViewController::Private::editorTitle(QWidget *editorWidget)
{
    ApptFormView *form = formIn(editorWidget);
    const QString title = form ? form->formTitle() : QString();
    return title.isEmpty() ? QStringLiteral("Edit") : title;
}

void ApptSettingsViewController::Private::refreshEditorTitle()
{
    if (!editor || !editorTitleLabel)
        return;
    QString text = editorTitle(editor);
    // The mark follows the form's state at the time of the call, so this method has to be called
    // again for an edit to show. The label is touched only when the text differs, which makes
    // repeated calls cheap.
    if (ApptFormView *form = editorForm(); form && form->isDirty())
        text += QStringLiteral("  —  edited");
    if (editorTitleLabel->text() != text)
        editorTitleLabel->setText(text);
}

void ApptSettingsViewController::Private::layoutEditor()
{
    if (!editor || !editorHeader || !editorScroll)
        return;
    const int W = q->width();
    const int H = q->height();
    editorHeader->setGeometry(0, 0, W, 42);
    // At a width of 720, Save spans 624 to 700 and Cancel 538 to 614, with 10 px between them and
    // 20 px at the right edge. The title runs from 20 to 528, ending 10 px before Cancel, and
    // never gets narrower than 40.
    editorSaveButton->setGeometry(W - 96, 9, 76, 24);
    editorCancelButton->setGeometry(W - 182, 9, 76, 24);
    editorTitleLabel->setGeometry(20, 10, std::max(W - 212, 40), 21);
    editorRule->setGeometry(0, 41, W, 1);
    editorScroll->setGeometry(0, 42, W, std::max(H - 42, 0));
    refreshEditorTitle();

    editor->adjustSize();
    QSize size = editor->sizeHint();
    // An editor without a usable hint keeps the size adjustSize() has just given it.
    if (size.height() <= 0)
        size = editor->size();
    editor->resize(size);
    const QSize viewport = editorScroll->viewport()->size();
    // The holder fills the viewport at least and grows with a larger editor, which makes the area
    // scroll. A 500 by 900 editor in a 720 by 558 viewport gives a holder of 720 by 924, with the
    // editor at x 110 and y 8, so 16 px remain below it.
    editorHolder->resize(std::max(viewport.width(), size.width() + 32), std::max(viewport.height(), size.height() + 24));
    editor->move((editorHolder->width() - size.width()) / 2, 8);
}

void ApptSettingsViewController::Private::closeEditor()
{
    // Does nothing when no editor is open, so it can be called without a check.
    if (!editor && !editorHeader)
        return;
    if (QWidget *w = editor.data()) {
        w->hide();
        // Taken out of the holder first, so the editor's deletion does not depend on the scroll
        // area's. Deletions here are deferred, since the call may come from the editor or its
        // header.
        w->setParent(nullptr);
        w->deleteLater();
    }
    editor.clear();
    if (editorTitleTimer) {
        // Stopped first, so that it does not fire between now and its deletion.
        editorTitleTimer->stop();
        editorTitleTimer->deleteLater();
    }
    if (editorEscape)
        editorEscape->deleteLater();
    if (editorScroll) {
        editorScroll->hide();
        editorScroll->deleteLater();
    }
    if (editorHeader) {
        editorHeader->hide();
        editorHeader->deleteLater();
    }
    // The old widgets live on until the event loop deletes them, so the pointers are cleared now.
    // layoutEditor() and refreshEditorTitle() test them to tell whether an editor is open.
    editorHeader = nullptr;
    editorTitleLabel = nullptr;
    editorSaveButton = nullptr;
    editorCancelButton = nullptr;
    editorRule = nullptr;
    editorScroll = nullptr;
    editorHolder = nullptr;
    editorEscape = nullptr;
    editorTitleTimer = nullptr;
    cardScroll->show();
}

void ApptSettingsViewController::Private::editorSaveClicked()
{
    ApptFormView *form = editorForm();
    // Saving goes through the form's own button, so the header's Save runs the same path as the
    // form's. A disabled button, or a form without one, makes the click do nothing.
    if (form && form->saveButton && form->saveButton->isEnabled())
        form->saveButton->click();
}
