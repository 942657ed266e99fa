// The settings view: which section opens, the tabs and the drop-down, lazy pages, the reveal halo.
#include "KTSettings.h"
#include "KTSettingsViewController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The view writes this key when a section opens and reads it at its first showing. init() removes
// it, so a value stored by one test cannot choose the section in the next.
const QString kLast = QStringLiteral("KTSettingsLastSection");

// A page that counts its appearances (by invokable method only) and can reveal a slider far below.
class PlainPage : public QWidget
{
    Q_OBJECT
public:
    int appeared = 0;
    // The class implements neither settings interface, so the count rises only when the view finds
    // this method by name through the meta-object. Renaming it would leave the count at 0.
    Q_INVOKABLE void settingsSectionWillAppear() { ++appeared; }
};

// A page that offers both interfaces. Q_INTERFACES is what lets qobject_cast find them on a plain
// QWidget pointer; inheriting from them alone is not enough.
class RevealPage : public QWidget, public KTSettingsSectionReveal, public KTSettingsSectionAppearance
{
    Q_OBJECT
    Q_INTERFACES(KTSettingsSectionReveal KTSettingsSectionAppearance)
public:
    QSlider *slider = nullptr;
    QWidget *loose = nullptr; // has no parent
    int appeared = 0;
    RevealPage()
    {
        auto *layout = new QVBoxLayout(this);
        auto *spacer = new QWidget(this);
        // The 1500 pixel spacer pushes the slider well below a view 400 high, so the slider can be
        // seen only if the reveal scrolls to it.
        spacer->setFixedSize(300, 1500);
        layout->addWidget(spacer);
        slider = new QSlider(Qt::Horizontal, this);
        slider->setFixedWidth(150);
        layout->addWidget(slider);
    }
    // No parent owns this widget, so the page frees it. If it was never asked for it is still
    // null, and deleting null does nothing.
    ~RevealPage() override { delete loose; }
    void settingsSectionWillAppear() override { ++appeared; }
    QWidget *revealSettingsItem(const QString &itemID) override
    {
        // The three answers a reveal has to cope with: an item inside the page, an item without a
        // parent, and null for an id the page does not know.
        if (itemID == QLatin1String("ring.audio.volume"))
            return slider;
        if (itemID == QLatin1String("loose"))
            return loose = new QWidget;
        return nullptr;
    }
};

QList<QToolButton *> tabButtons(QWidget *view)
{
    QList<QToolButton *> out;
    // isHidden() is true only for a tab that was itself hidden. Tabs are therefore counted even
    // while the whole bar is out of sight, which isVisible() would not allow.
    for (auto *b : view->findChild<QWidget *>("KTSettingsTabs")->findChildren<QToolButton *>())
        if (!b->isHidden())
            out << b;
    return out;
}

// Looks at direct children only, because the halo is expected as a sibling of the revealed item
// and not as a child of it.
QList<QWidget *> halos(QWidget *parent)
{
    QList<QWidget *> out;
    for (QObject *child : parent->children())
        if (auto *w = qobject_cast<QWidget *>(child); w && w->objectName() == QLatin1String("KTSettingsHighlightView"))
            out << w;
    return out;
}
} // namespace

class tst_SettingsView : public QObject
{
    Q_OBJECT
    int builds = 0;

    // Registers the application's sections, with plain pages.
    void addStandardSections(KTSettingsViewController &view, QHash<QString, QPointer<QWidget>> *pages = nullptr)
    {
        // The order matters: it is the order of the tabs and of the drop-down. Index 1 is
        // "audiovideo" and index 2 is "test" in narrowViewShowsTheDropDown().
        const QList<QStringList> table{{"general", "General", "gearshape"},
                                       {"audiovideo", "Audio/Video", "waveform"},
                                       {"test", "Apps", "square.grid.2x2"},
                                       {"ai", "AI", "sparkles"}};
        for (const QStringList &row : table) {
            const QString id = row.at(0);
            // The factory runs later, when the section is first shown, and it keeps the bare
            // pointer to the caller's hash. The tests declare that hash before the view so that it
            // outlives the view.
            view.addSection(id, row.at(1), row.at(2), [this, id, pages] {
                ++builds;
                auto *page = new PlainPage;
                // The object name tells the tests which section's page is on display.
                page->setObjectName(id);
                // The hash holds QPointers, which turn null when a page is deleted. That is how a
                // test tells a page kept hidden from a destroyed one.
                if (pages)
                    pages->insert(id, page);
                return page;
            }, id == "test" || id == "ai");
        }
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so each one starts with no
    // stored section and a build count of 0.
    void init()
    {
        KTSettings::remove(kLast);
        builds = 0;
    }

    void firstShowingOpensTheStoredSection_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("opened");
        QTest::newRow("nothing stored") << QString() << "general";
        QTest::newRow("audio/video stored") << "audiovideo" << "audiovideo";
        // Two kinds of stale id, one never registered and one registered and then removed. Both
        // must fall back to the first section.
        QTest::newRow("unknown stored") << "bogus" << "general";
        QTest::newRow("removed section stored") << "calendar" << "general";
    }
    void firstShowingOpensTheStoredSection()
    {
        QFETCH(QString, stored);
        QFETCH(QString, opened);
        // With an empty row the key stays absent, which is the state of a first start, instead of
        // holding an empty string.
        if (!stored.isEmpty())
            KTSettings::setValue(kLast, stored);
        KTSettingsViewController view;
        addStandardSections(view);
        view.addSection("calendar", "Calendar", "calendar", [] { return new PlainPage; }, true);
        view.removeSection("calendar");
        QCOMPARE(view.windowTitle(), QString("Settings"));
        QCOMPARE(builds, 0); // pages are built on demand
        QSignalSpy changed(&view, &KTSettingsViewController::sectionChanged);
        // The section is chosen inside show() itself: the checks below follow without running the
        // event loop.
        view.show();
        QCOMPARE(view.currentSectionID(), opened);
        QCOMPARE(view.currentPage()->objectName(), opened);
        QVERIFY(view.currentPage()->isVisible());
        QCOMPARE(builds, 1);
        QCOMPARE(changed.size(), 1);
        // The section that opened is written back, so a stale "bogus" is replaced by "general".
        QCOMPARE(KTSettings::stringValue(kLast), opened);
        // The section's tab is the checked one.
        QStringList checked;
        for (auto *b : tabButtons(&view))
            if (b->isChecked())
                checked << b->text();
        QCOMPARE(checked.size(), 1);
    }

    void showingAgainKeepsThePage()
    {
        QHash<QString, QPointer<QWidget>> pages;
        KTSettingsViewController view;
        addStandardSections(view, &pages);
        view.show();
        auto *general = static_cast<PlainPage *>(pages.value("general").data());
        QCOMPARE(general->appeared, 1);
        QSignalSpy changed(&view, &KTSettingsViewController::sectionChanged);
        view.showSection("general");
        view.showSection("audiovideo");
        view.showSection("general");
        QCOMPARE(builds, 2);
        // One appearance from show(), one from asking for the section already on display, and one
        // from coming back to it: 3. Only two pages were built for this.
        QCOMPARE(general->appeared, 3);
        // Each showSection() call signals, even the first one, which names the current section.
        QCOMPARE(changed.size(), 3);
        QVERIFY(!pages.value("audiovideo")->isVisible());
        QCOMPARE(pages.value("audiovideo")->parentWidget(), &view); // kept, hidden
        // Hiding and showing the view only tells the page.
        view.hide();
        view.show();
        QCOMPARE(general->appeared, 4);
        QCOMPARE(changed.size(), 3);
    }

    void pagesThatCannotBeBuiltChangeNothing()
    {
        KTSettingsViewController view;
        addStandardSections(view);
        // Two sections without a page: one factory returns null, the other section has no factory
        // at all. Both are still registered and get a tab.
        view.addSection("calendar", "Calendar", "calendar", [] { return nullptr; }, true);
        view.addSection("nofactory", "None", "x", nullptr, false);
        view.show();
        QCOMPARE(view.currentSectionID(), QString("general"));
        QWidget *page = view.currentPage();
        QSignalSpy changed(&view, &KTSettingsViewController::sectionChanged);
        for (const QString &id : {QString("calendar"), QString("nofactory"), QString("unknown"), QString()})
            view.showSection(id);
        QCOMPARE(view.currentSectionID(), QString("general"));
        // The same pointer as before: the failed attempts neither replaced nor rebuilt the page on
        // display.
        QCOMPARE(view.currentPage(), page);
        QVERIFY(page->isVisible());
        QCOMPARE(changed.size(), 0);
        // A section that could not be opened must not be stored either, or the next start would
        // look for it.
        QCOMPARE(KTSettings::stringValue(kLast), QString("general"));
        // A duplicate id is ignored whatever else it says.
        view.addSection("general", "Other", "x", [] { return new QWidget; }, true);
        // Four standard sections plus the two without pages make 6. The duplicate "general" added
        // no tab.
        QCOMPARE(tabButtons(&view).size(), 6);
    }

    void removingSections()
    {
        QHash<QString, QPointer<QWidget>> pages;
        KTSettingsViewController view;
        addStandardSections(view, &pages);
        // Stored after the sections are added but before show(), which is enough because the view
        // reads the key when it is first shown.
        KTSettings::setValue(kLast, "audiovideo");
        view.show();
        QCOMPARE(view.currentSectionID(), QString("audiovideo"));
        // A section that is not current: the page on display stays.
        view.removeSection("ai");
        QCOMPARE(view.currentSectionID(), QString("audiovideo"));
        QVERIFY(pages.value("audiovideo")->isVisible());
        // The current one: the first remaining opens; the old page is kept, hidden.
        view.removeSection("audiovideo");
        QVERIFY(!view.hasSection("audiovideo"));
        QCOMPARE(view.currentSectionID(), QString("general"));
        QVERIFY(pages.value("general")->isVisible());
        // The QPointer is still set, so removing the section did not delete its page.
        QVERIFY(pages.value("audiovideo"));
        QVERIFY(!pages.value("audiovideo")->isVisible());
        // The last one: nothing is shown.
        view.removeSection("test");
        view.removeSection("general");
        QCOMPARE(view.currentSectionID(), QString());
        QVERIFY(!view.currentPage());
        QVERIFY(!pages.value("general")->isVisible());
        // The content layout must let go of the last page as well; hiding the page alone would
        // leave an item in the layout.
        QCOMPARE(view.findChild<QWidget *>("KTSettingsContent")->layout()->count(), 0);
        view.removeSection("general"); // unknown now: nothing
    }

    void narrowViewShowsTheDropDown()
    {
        KTSettingsViewController view;
        addStandardSections(view);
        view.show();
        auto *tabs = view.findChild<QWidget *>("KTSettingsTabs");
        auto *popup = view.findChild<QComboBox *>("KTSettingsSectionPopup");
        // Adds up the width the tab bar needs, starting from 2. The bar must show at this sum plus
        // 32 and give way to the drop-down one pixel below that.
        int tabsWidth = 2;
        for (auto *b : tabButtons(&view)) {
            QCOMPARE(b->height(), 28);
            // The text's width plus 34, but at least 84: a text 40 wide gives 84, one 60 wide
            // gives 94. Measuring with the button's own font keeps the check independent of the
            // platform's fonts.
            QCOMPARE(b->width(), qMax(84, b->fontMetrics().horizontalAdvance(b->text()) + 34));
            tabsWidth += b->width();
        }
        QCOMPARE(tabButtons(&view).first()->width(), 84); // "General" is short
        view.resize(tabsWidth + 32, 400);
        QTRY_COMPARE(view.width(), tabsWidth + 32);
        QVERIFY(tabs->isVisible());
        QVERIFY(!popup->isVisible());
        view.resize(tabsWidth + 31, 400);
        QTRY_COMPARE(view.width(), tabsWidth + 31);
        QVERIFY(!tabs->isVisible());
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->count(), 4);
        QCOMPARE(popup->itemText(1), QString("Audio/Video"));
        // Choosing in the drop-down switches as a tab click does.
        popup->setFocus();
        // Down moves the drop-down from index 0 to index 1, so this also shows that it started on
        // the current section.
        QTest::keyClick(popup, Qt::Key_Down);
        QCOMPARE(view.currentSectionID(), QString("audiovideo"));
        // A tab click.
        view.resize(800, 400);
        QTRY_VERIFY(tabs->isVisible());
        QTest::mouseClick(tabButtons(&view).at(2), Qt::LeftButton);
        QCOMPARE(view.currentSectionID(), QString("test"));
        // The drop-down is out of sight here but must follow the tabs, so that it is right when
        // the view becomes narrow again.
        QCOMPARE(popup->currentIndex(), 2);
    }

    void revealShowsOneHaloThatFollowsAndFades()
    {
        KTSettingsViewController view;
        QPointer<RevealPage> page;
        // The factory also hands the page to the test. It runs inside show(), so the pointer is
        // set by the time it is checked.
        view.addSection("general", "General", "gearshape", [&] { return page = new RevealPage; }, false);
        view.addSection("ai", "AI", "sparkles", [] { return new PlainPage; }, true);
        view.resize(500, 400);
        view.show();
        QVERIFY(page);
        auto *scroll = view.findChild<QScrollArea *>();
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);

        view.showSectionWithID("general", "ring.audio.volume");
        QVERIFY(halos(page).isEmpty()); // never inside the call
        // The reveal is posted, so the halo appears once the event loop runs.
        QTRY_COMPARE(halos(page).size(), 1);
        QWidget *halo = halos(page).first();
        // The halo reaches 7 pixels past the item on the left and right and 5 above and below. The
        // 150 wide slider gets a halo 164 wide.
        QCOMPARE(halo->geometry(), page->slider->geometry().adjusted(-7, -5, 7, 5));
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        // Maps the slider into the viewport's coordinates, to check that all of it was scrolled
        // into sight and not just an edge.
        const QRect seen = QRect(page->slider->mapTo(scroll->viewport(), QPoint(0, 0)), page->slider->size());
        QVERIFY(scroll->viewport()->rect().contains(seen));
        // It sits directly under the item.
        const QObjectList order = page->children();
        // children() lists sibling widgets in stacking order from the bottom up, so the index just
        // before the slider means just beneath it.
        QCOMPARE(order.indexOf(halo) + 1, order.indexOf(page->slider));

        // A second reveal leaves only the newer halo.
        QPointer<QWidget> older(halo);
        view.showSectionWithID("general", "ring.audio.volume");
        QTRY_VERIFY(older.isNull());
        QCOMPARE(halos(page).size(), 1);
        halo = halos(page).first();
        // Follows the item.
        page->slider->setFixedWidth(200);
        // Checked without running the event loop, so the halo has to follow during the resize and
        // the move themselves, before the layout can put the slider back.
        page->slider->move(page->slider->x() + 5, page->slider->y());
        QCOMPARE(halo->geometry(), page->slider->geometry().adjusted(-7, -5, 7, 5));
        QCOMPARE(halo->property("opacity").toDouble(), 1.0);
        // The halo holds full opacity at first, then fades, and is deleted at the end instead of
        // staying behind invisible.
        QTRY_VERIFY_WITH_TIMEOUT(halo->property("opacity").toDouble() < 1.0, 1500);
        QPointer<QWidget> guard(halo);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2500);
        // Hides with the item.
        view.showSectionWithID("general", "ring.audio.volume");
        QTRY_COMPARE(halos(page).size(), 1);
        page->slider->hide();
        QVERIFY(!halos(page).first()->isVisible());
    }

    void revealsThatShowNoHalo_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("item");
        QTest::newRow("unknown item") << "general" << "nothing";
        // The halo is placed next to the item in the item's parent. Without a parent there is no
        // place for it.
        QTest::newRow("item without parent") << "general" << "loose";
        QTest::newRow("section row without item") << "ai" << "";
        QTest::newRow("page without reveal") << "ai" << "ring.audio.volume";
    }
    void revealsThatShowNoHalo()
    {
        QFETCH(QString, section);
        QFETCH(QString, item);
        KTSettingsViewController view;
        view.addSection("general", "General", "gearshape", [] { return new RevealPage; }, false);
        view.addSection("ai", "AI", "sparkles", [] { return new PlainPage; }, true);
        view.show();
        view.showSectionWithID(section, item);
        // Reveals are posted, so the loop has to run before the absence of a halo means anything.
        QTest::qWait(50);
        QCOMPARE(view.currentSectionID(), section);
        QCOMPARE(view.findChildren<QWidget *>("KTSettingsHighlightView").size(), 0);
    }

    void revealAfterTheViewIsGone()
    {
        auto *view = new KTSettingsViewController;
        view->addSection("general", "General", "gearshape", [] { return new RevealPage; }, false);
        view->show();
        view->showSectionWithID("general", "ring.audio.volume");
        // Deleted between the call and the event loop, while the reveal is still waiting. The view
        // is on the heap to allow this.
        delete view; // the posted reveal is dropped
        // Gives a late reveal time to run. There is nothing to compare: the test passes if the
        // program survives.
        QTest::qWait(50);
    }

    void searchTableRowsOpenTheirSections()
    {
        const QList<KTSettingsSearchItem> items = KTSettingsViewController::searchableItems();
        QCOMPARE(items.size(), 15);
        QStringList sections;
        for (const KTSettingsSearchItem &row : items) {
            QCOMPARE(row.size(), 5);
            sections << row.at(0);
        }
        // 6 and 7 rows make 13 of the 15. Of the last two, row 13 names no item, so it opens a
        // section without a halo, and row 14 belongs to "test".
        QCOMPARE(sections.count("general"), 6);
        QCOMPARE(sections.count("audiovideo"), 7);
        QCOMPARE(items.at(2).mid(0, 3), (QStringList{"general", "ring.audio.volume", "Ring Volume"}));
        QCOMPARE(items.at(13).at(1), QString());
        QCOMPARE(items.at(14).at(0), QString("test"));
    }
};

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// classes are declared in this source and not in a header.
QTEST_MAIN(tst_SettingsView)
#include "tst_settingsview.moc"
