/*
 * Shows one settings page at a time in a scroll area, chosen from a row of tabs or, when the view
 * is too narrow for them, from a combo box. Sections are registered with a factory, and the page
 * is created when it is first shown. Page changes all go through showSectionWithID, which swaps
 * the page, saves the choice, tells the page and updates both switchers. A section's index in
 * m_sections doubles as its tab id and its combo box row, so both are rebuilt whenever the list
 * changes. An item named in the request is then scrolled into view and ringed by a fading halo.
 */
#include "KTSettingsViewController.h"

#include "KTAppearance.h"
#include "KTMainThread.h"
#include "KTSettings.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace KTSettingsSectionIDs {
// The id of the section shown last is written to the settings. If one of these strings changes, a
// stored older value no longer matches and showEvent falls back to the first section.
const KTSettingsSectionID General = QStringLiteral("general");
const KTSettingsSectionID AudioVideo = QStringLiteral("audiovideo");
const KTSettingsSectionID Calendar = QStringLiteral("calendar");
const KTSettingsSectionID Test = QStringLiteral("test");
const KTSettingsSectionID AI = QStringLiteral("ai");
} // namespace KTSettingsSectionIDs

namespace {
const QString kLastSectionKey = QStringLiteral("KTSettingsLastSection");
// flashSettingsItem finds earlier halos by this object name.
const QString kHaloName = QStringLiteral("KTSettingsHighlightView");
// The ring stays at full strength for 550 ms and then fades for 850 ms, so it is gone after about
// 1.4 seconds.
constexpr int kHaloSteadyMs = 550;
constexpr int kHaloFadeMs = 850;

// The fading ring drawn around a revealed item. It sits under the item in its parent and keeps
// to the item's geometry while it lives.
class KTSettingsHighlightView : public QWidget
{
public:
    // The parent must be the target's own parent: the geometry is copied in that widget's
    // coordinates, and stacking below the target works between siblings only. The caller installs
    // this object as the target's event filter.
    KTSettingsHighlightView(QWidget *target, QWidget *parent)
        : QWidget(parent)
        , m_target(target)
    {
        setObjectName(kHaloName);
        // The ring reaches beyond the item, so it must let clicks through to whatever lies beneath
        // it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setOpacity(1.0);
        followTarget();
    }

    void setOpacity(double opacity)
    {
        m_opacity = opacity;
        // Mirrors the value as a dynamic property, which makes it readable through QObject
        // although the class is local to this source.
        setProperty("opacity", opacity);
        update();
    }

    // Extends 7 pixels to the left and right and 5 above and below: an item at (20, 40) sized 200
    // by 24 gets a halo at (13, 35) sized 214 by 34. Does nothing once the target is gone.
    void followTarget()
    {
        if (m_target)
            setGeometry(m_target->geometry().adjusted(-7, -5, 7, 5));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_target && watched == m_target) {
            if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
                followTarget();
            else if (event->type() == QEvent::Hide)
                hide();
        }
        // Returning false lets the target handle its events as usual; the filter only watches
        // them.
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_opacity);
        const QColor accent = KTAppearance::accentColor();
        QPainterPath path;
        // The path is inset by one pixel because the 2-pixel pen draws half of its width outside
        // it, which would otherwise be cut off at the widget's edge.
        path.addRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 7, 7);
        QColor fill = accent;
        fill.setAlphaF(0.22f);
        painter.fillPath(path, fill);
        QColor stroke = accent;
        stroke.setAlphaF(0.85f);
        painter.strokePath(path, QPen(stroke, 2));
    }

private:
    // Clears itself when the target is destroyed, which can happen while the halo is still fading.
    QPointer<QWidget> m_target;
    double m_opacity = 1.0;
};
} // namespace

// Builds the frame without any page. The switcher stays empty until addSection is called, and a
// page appears with the first showSection call or when the view is first shown.
KTSettingsViewController::KTSettingsViewController(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Settings"));
    resize(820, 640);

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 10, 0, 0);
    mainLayout->setSpacing(0);

    m_topBar = new QWidget(this);
    m_topBar->setFixedHeight(30);
    auto *topLayout = new QHBoxLayout(m_topBar);
    topLayout->setContentsMargins(16, 0, 16, 0);
    topLayout->setSpacing(0);
    // This stretch and the one after the combo box centre whichever of the two switchers is
    // visible.
    topLayout->addStretch(1);
    m_tabContainer = new QWidget(m_topBar);
    m_tabContainer->setObjectName(QStringLiteral("KTSettingsTabs"));
    auto *tabLayout = new QHBoxLayout(m_tabContainer);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    topLayout->addWidget(m_tabContainer);
    m_sectionPopup = new QComboBox(m_topBar);
    m_sectionPopup->setObjectName(QStringLiteral("KTSettingsSectionPopup"));
    m_sectionPopup->setMaximumWidth(240);
    m_sectionPopup->setMinimumWidth(80);
    m_sectionPopup->hide();
    topLayout->addWidget(m_sectionPopup);
    topLayout->addStretch(1);
    mainLayout->addWidget(m_topBar);
    mainLayout->addSpacing(10);

    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Sunken);
    mainLayout->addWidget(m_divider);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Created without a parent, because setWidget below hands it to the scroll area, which then
    // owns it.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("KTSettingsContent"));
    m_content->setAutoFillBackground(false);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_scrollArea->setWidget(m_content);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    mainLayout->addWidget(m_scrollArea, 1);

    m_buttonGroup = new QButtonGroup(this);
    m_buttonGroup->setExclusive(true);
    // idClicked and activated are sent for user actions only. showSectionWithID can therefore
    // check a tab and set the combo box row itself without being called again.
    connect(m_buttonGroup, &QButtonGroup::idClicked, this, &KTSettingsViewController::sectionPicked);
    connect(m_sectionPopup, &QComboBox::activated, this, &KTSettingsViewController::sectionPicked);
}

KTSettingsViewController::~KTSettingsViewController() = default;

// Returns -1 for an unknown id. The index is valid only until the section list changes.
int KTSettingsViewController::indexOfSection(const KTSettingsSectionID &id) const
{
    for (int i = 0; i < m_sections.size(); ++i)
        if (m_sections.at(i).id == id)
            return i;
    return -1;
}

// A second section with an id already in use is ignored, so the first registration stays. The
// factory is kept but not run, and adding a section does not show it.
void KTSettingsViewController::addSection(const KTSettingsSectionID &id, const QString &title, const QString &symbol,
                                          Factory factory, bool fillsArea)
{
    if (!id.isEmpty() && hasSection(id))
        return;
    m_sections.append(Section{id, title, symbol, std::move(factory), {}, fillsArea});
    rebuildSectionButtons();
    updateSectionSwitcher();
}

bool KTSettingsViewController::hasSection(const KTSettingsSectionID &id) const
{
    return indexOfSection(id) >= 0;
}

// Takes the section out and, if it was the current one, moves on to the first that remains. An
// unknown id is ignored.
void KTSettingsViewController::removeSection(const KTSettingsSectionID &id)
{
    const int index = indexOfSection(id);
    if (index < 0)
        return;
    const bool wasCurrent = m_currentSectionID == id;
    // Fetched before removeAt, which destroys the entry that holds it.
    QWidget *page = m_sections.at(index).widget;
    m_sections.removeAt(index);
    if (page && page == m_displayedPage) {
        detachSectionWidget(page);
        m_displayedPage = nullptr;
    }
    rebuildSectionButtons();
    updateSectionSwitcher();
    if (wasCurrent) {
        // Cleared first, so the current id does not name a removed section if none is left or the
        // first one yields no page.
        m_currentSectionID.clear();
        if (!m_sections.isEmpty())
            showSectionWithID(m_sections.first().id, QString());
    }
}

void KTSettingsViewController::showSection(const KTSettingsSectionID &sectionID)
{
    showSectionWithID(sectionID, QString());
}

// Receives the tab id or the combo box row, which are both indexes into m_sections.
void KTSettingsViewController::sectionPicked(int index)
{
    if (index >= 0 && index < m_sections.size())
        showSectionWithID(m_sections.at(index).id, QString());
}

// An unknown or empty id changes nothing. Asking for the page that is already displayed leaves the
// layout alone, but still saves the choice, notifies the page, scrolls to the top and emits
// sectionChanged, so a search hit on the open section works too.
void KTSettingsViewController::showSectionWithID(const KTSettingsSectionID &sectionID, const QString &itemID)
{
    const int index = indexOfSection(sectionID);
    if (sectionID.isEmpty() || index < 0)
        return;
    Section &section = m_sections[index];
    // The page is made on the first visit and kept for later ones, so its state survives switching
    // between sections.
    if (!section.widget && section.factory)
        section.widget = section.factory();
    QWidget *page = section.widget;
    // Leaves before anything has been changed, so the previous page stays in place when a factory
    // returns nothing.
    if (!page)
        return;

    // Must come before attaching, since detaching empties the whole content layout and would take
    // the new page out as well.
    if (m_displayedPage && m_displayedPage != page)
        detachSectionWidget(m_displayedPage);
    if (m_displayedPage != page)
        attachSectionWidget(page, section.fillsArea);

    m_currentSectionID = sectionID;
    KTSettings::setValue(kLastSectionKey, sectionID);
    // Comes after attaching, so the page is already in its place when it refreshes, and before the
    // signal, so listeners find it refreshed.
    notifySectionWillAppear(page);

    if (QAbstractButton *button = m_buttonGroup->button(index))
        button->setChecked(true);
    m_sectionPopup->setCurrentIndex(index);
    updateSectionSwitcher();
    // The scroll area is shared by the pages, so without this a new page would open at the
    // previous one's scroll position.
    m_scrollArea->verticalScrollBar()->setValue(0);
    m_scrollArea->horizontalScrollBar()->setValue(0);
    Q_EMIT sectionChanged(sectionID);

    // qobject_cast finds pages that declare the interface to Qt's meta-object system; dynamic_cast
    // also finds those that merely inherit from it.
    if (!itemID.isEmpty() && (qobject_cast<KTSettingsSectionReveal *>(page) || dynamic_cast<KTSettingsSectionReveal *>(page))) {
        // The page could be deleted before the callback runs; the guarded pointer is then null and
        // revealItem returns.
        QPointer<QWidget> guardedPage(page);
        performOnMainThreadGuarded(this, [this, guardedPage, itemID] { revealItem(guardedPage, itemID); });
    }
}

// Asks the page for the widget that stands for the item, scrolls to it and flashes it. A page that
// returns null for the id simply stays open without a highlight.
void KTSettingsViewController::revealItem(QPointer<QWidget> page, const QString &itemID)
{
    if (!page)
        return;
    auto *reveal = qobject_cast<KTSettingsSectionReveal *>(page.data());
    if (!reveal)
        reveal = dynamic_cast<KTSettingsSectionReveal *>(page.data());
    if (!reveal)
        return;
    QWidget *item = reveal->revealSettingsItem(itemID);
    // If another section has been opened in the meantime, the old page no longer lies under
    // m_content, so its items are left alone.
    if (!item || !item->parentWidget() || !m_content->isAncestorOf(item))
        return;
    // Keeps a margin of 12 pixels at the sides and 28 above and below, which leaves room for the
    // halo around the item.
    m_scrollArea->ensureWidgetVisible(item, 12, 28);
    flashSettingsItem(item);
}

// Replaces earlier halos under the same parent, so repeated searches do not pile up rings. The new
// one is owned by the item's parent and deletes itself after the fade.
void KTSettingsViewController::flashSettingsItem(QWidget *item)
{
    if (!item || !item->parentWidget())
        return;
    QWidget *parent = item->parentWidget();
    for (QObject *child : parent->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && widget->objectName() == kHaloName) {
            // Hidden at once but deleted later: deleting it here would change the list of children
            // that the loop is walking through.
            widget->hide();
            widget->deleteLater();
        }
    }
    auto *halo = new KTSettingsHighlightView(item, parent);
    item->installEventFilter(halo);
    halo->show();
    // A new child widget starts on top of its siblings, so without this the halo would be painted
    // over the item.
    halo->stackUnder(item);
    QPointer<KTSettingsHighlightView> guarded(halo);
    // With the halo as context object, the timer's callback is dropped if the halo is deleted
    // first, for example by a newer flash.
    QTimer::singleShot(kHaloSteadyMs, halo, [guarded] {
        if (!guarded)
            return;
        // Runs linearly from 1 to 0, so the halo is at half strength 425 ms into the fade. As a
        // child of the halo, the animation goes away with it.
        auto *fade = new QVariantAnimation(guarded);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setDuration(kHaloFadeMs);
        fade->setEasingCurve(QEasingCurve::Linear);
        QObject::connect(fade, &QVariantAnimation::valueChanged, guarded,
                         [guarded](const QVariant &value) { guarded->setOpacity(value.toDouble()); });
        QObject::connect(fade, &QVariantAnimation::finished, guarded, [guarded] { guarded->deleteLater(); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Tries the interface first, then a method of the same name known to the meta-object, so a page
// can take part without the interface. The early return keeps a page that offers both from being
// told twice.
void KTSettingsViewController::notifySectionWillAppear(QWidget *page)
{
    if (!page)
        return;
    auto *appearance = qobject_cast<KTSettingsSectionAppearance *>(page);
    if (!appearance)
        appearance = dynamic_cast<KTSettingsSectionAppearance *>(page);
    if (appearance) {
        appearance->settingsSectionWillAppear();
        return;
    }
    // Looked up beforehand because invokeMethod prints a warning when the method does not exist.
    // The direct call has finished when this function returns.
    if (page->metaObject()->indexOfMethod("settingsSectionWillAppear()") >= 0)
        QMetaObject::invokeMethod(page, "settingsSectionWillAppear", Qt::DirectConnection);
}

// Expects an empty layout. A filling page gets the whole area; another page keeps its own width,
// centred 36 pixels below the top, with a stretch taking up the remaining height. The margins are
// set in both branches because those of the previous page are still in force.
void KTSettingsViewController::attachSectionWidget(QWidget *page, bool fillsArea)
{
    page->setParent(m_content);
    if (fillsArea) {
        m_contentLayout->setContentsMargins(0, 0, 0, 0);
        m_contentLayout->addWidget(page, 1);
    } else {
        m_contentLayout->setContentsMargins(0, 36, 0, 0);
        m_contentLayout->addWidget(page, 0, Qt::AlignHCenter | Qt::AlignTop);
        m_contentLayout->addStretch(1);
    }
    // Needed on return visits, because detachSectionWidget hid the page.
    page->show();
    m_displayedPage = page;
}

// Takes the page out without deleting it; it stays a hidden child of this view and can be attached
// again. m_displayedPage is left as it is, so the caller has to clear it or attach another page.
void KTSettingsViewController::detachSectionWidget(QWidget *page)
{
    m_contentLayout->removeWidget(page);
    // Also removes the stretch added after a page that does not fill the area; left behind, it
    // would take space from the next page. Deleting a layout item does not delete the widget it
    // stood for.
    while (QLayoutItem *item = m_contentLayout->takeAt(0))
        delete item;
    page->hide();
    if (page->parentWidget() == m_content) {
        page->setParent(this);
        page->hide();
    }
}

// Recreates the tabs and the combo box rows from m_sections, then marks the current section in
// both. The old buttons leave the group first, so an index never belongs to two of them.
void KTSettingsViewController::rebuildSectionButtons()
{
    auto *tabLayout = static_cast<QHBoxLayout *>(m_tabContainer->layout());
    const QList<QAbstractButton *> old = m_buttonGroup->buttons();
    for (QAbstractButton *button : old) {
        m_buttonGroup->removeButton(button);
        tabLayout->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    for (int i = 0; i < m_sections.size(); ++i) {
        auto *button = new QToolButton(m_tabContainer);
        button->setText(m_sections.at(i).title);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFocusPolicy(Qt::TabFocus);
        // At least 84 wide, otherwise the text plus 34: a title of 40 pixels gives 84, one of 70
        // gives 104. The fixed size lets tabsWidth add up the widths before any layout has run.
        button->setFixedSize(qMax(84, button->fontMetrics().horizontalAdvance(m_sections.at(i).title) + 34), 28);
        m_buttonGroup->addButton(button, i);
        tabLayout->addWidget(button);
    }
    const int current = indexOfSection(m_currentSectionID);
    // When there is no current section the index is -1, which no button has as its id, so no tab
    // gets checked.
    if (QAbstractButton *button = m_buttonGroup->button(current))
        button->setChecked(true);
    m_sectionPopup->clear();
    for (const Section &section : std::as_const(m_sections))
        m_sectionPopup->addItem(section.title);
    // A combo box selects its first row by itself when it is filled, so the current section has to
    // be set again.
    if (current >= 0 && !m_currentSectionID.isEmpty())
        m_sectionPopup->setCurrentIndex(current);
}

// Adds the buttons' own widths, not the container's, so the result also holds while the tabs are
// hidden. Three buttons of 84 give 254.
int KTSettingsViewController::tabsWidth() const
{
    int width = 2;
    for (QAbstractButton *button : m_buttonGroup->buttons())
        width += button->width();
    return width;
}

void KTSettingsViewController::updateSectionSwitcher()
{
    if (!m_buttonGroup)
        return;
    // The strict comparison with 31 asks for room for the tabs plus the two 16-pixel margins of
    // the top bar: tabs of 254 need a view at least 286 wide.
    const bool tabsFit = tabsWidth() + 31 < width();
    m_tabContainer->setVisible(tabsFit);
    m_sectionPopup->setVisible(!tabsFit);
}

void KTSettingsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSectionSwitcher();
}

// If a section was already chosen, its page is only told that it appears again. Otherwise the
// stored section is opened, or the first one if the stored id is no longer registered.
void KTSettingsViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const int current = indexOfSection(m_currentSectionID);
    if (!m_currentSectionID.isEmpty() && current >= 0 && m_sections.at(current).widget) {
        notifySectionWillAppear(m_sections.at(current).widget);
        return;
    }
    if (m_sections.isEmpty())
        return;
    const QString last = KTSettings::stringValue(kLastSectionKey);
    showSectionWithID(hasSection(last) ? last : m_sections.first().id, QString());
}

QList<KTSettingsSearchItem> KTSettingsViewController::searchableItems()
{
    using namespace KTSettingsSectionIDs;
    // Each row holds section id, item id, title, search words and description, the order
    // KTCommandPalette::setSettingsItems takes. The item id is what the page receives in
    // revealSettingsItem, so the two must agree or the hit opens the section without a highlight.
    // Rows with an empty item id skip that step. The list is fixed and does not depend on the
    // sections added; showSectionWithID ignores an id that is not registered. Titles and
    // descriptions are translated, the search words are not.
    return {
        {General, QStringLiteral("appearance"), tr("Appearance"),
         QStringLiteral("dark mode light mode theme appearance night colour color scheme auto system"),
         tr("Choose whether the app follows the system, or is always dark or always light.")},
        {General, QStringLiteral("ring.audio.sound"), tr("Call Ringtone"),
         QStringLiteral("ringtone ring audio incoming call sound tone alert phone"),
         tr("The sound an incoming phone call makes, and whether it repeats.")},
        {General, QStringLiteral("ring.audio.volume"), tr("Ring Volume"), QStringLiteral("volume loudness ring quiet loud"),
         tr("How loud an incoming call rings.")},
        {General, QStringLiteral("ring.video.sound"), tr("Video Call Ringtone"),
         QStringLiteral("video ring meeting ringtone video call sound"),
         tr("The sound an incoming video call makes, separate from phone calls.")},
        {General, QStringLiteral("ring.chat.sound"), tr("Message Alert Sound"),
         QStringLiteral("chat sound message alert notification ping mute"),
         tr("The sound a new chat message makes. It plays on its own channel, so it never cuts off a ringing call.")},
        {General, QStringLiteral("reset"), tr("Reset Settings to Defaults"),
         QStringLiteral("reset defaults restore factory clear settings"),
         tr("Put appearance, every ringtone and the saved window sizes back to how they started.")},
        {AudioVideo, QStringLiteral("audio.input"), tr("Microphone"),
         QStringLiteral("microphone mic input headset audio device recording"),
         tr("Which microphone calls use. Only this app's calls change; the desktop's own default stays as it is.")},
        {AudioVideo, QStringLiteral("audio.output"), tr("Speaker"),
         QStringLiteral("speaker output headphones audio device playback sound out"),
         tr("Which speaker or headset calls play through.")},
        {AudioVideo, QStringLiteral("audio.micTest"), tr("Test Microphone"),
         QStringLiteral("test mic microphone level meter am i muted"),
         tr("Watch a live level meter to check the microphone is picking you up.")},
        {AudioVideo, QStringLiteral("video.camera"), tr("Camera"),
         QStringLiteral("camera webcam video device external camera"),
         tr("Which camera video calls use. A camera you have unplugged stays listed rather than silently changing.")},
        {AudioVideo, QStringLiteral("video.background"), tr("Video Background"),
         QStringLiteral("background blur virtual background backdrop green screen image"),
         tr("Blur what is behind you on video, or replace it with an image.")},
        {AudioVideo, QStringLiteral("video.callWaiting"), tr("Call Waiting"),
         QStringLiteral("call waiting busy do not disturb dnd incoming ring while on a call interrupt second call"),
         tr("Whether a video call rings through while you're already on one, or they're told you're busy.")},
        {AudioVideo, QStringLiteral("video.preview"), tr("Camera Preview"),
         QStringLiteral("preview test camera see myself self view"), tr("See yourself the way a call's camera will.")},
        {AI, QString(), tr("AI Keys"),
         QStringLiteral("ai keys openai anthropic claude gemini grok api key token provider"),
         tr("The OpenAI, Anthropic, Gemini and Grok keys your apps use — the company's, or your own.")},
        {Test, QString(), tr("Apps"),
         QStringLiteral("apps widgets add app remove menu rail sidebar extensions integrations"),
         tr("Choose which apps you have, which appear in the sidebar, and in what order.")},
    };
}
