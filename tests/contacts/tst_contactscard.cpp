#include "KTContactsScreenFixture.h"
#include "KTAppearance.h"
#include "KTNotificationCenter.h"
#include "KTServiceCatalog.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTTestRichText.h"

#include <QDesktopServices>
#include <QUrl>

using namespace KTContactsScreen;

// Receives the URLs the program hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // In order of arrival; init() empties it before each test.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this by the name given in initTestCase(), so renaming it or changing
    // its parameter breaks the link without a compile error.
    void handle(const QUrl &url) { urls << url; }
};

namespace {
// Ann's mobile number is repeated in her phone_numbers, which is what the repair tests rely on:
// selecting her leads to an update. Bo has markup in his name and belongs to g3, for the group
// pill and delete tests.
QJsonArray book()
{
    return QJsonDocument::fromJson(J("["
                                     "{'uuid':'c-ann','firstname':'Ann','lastname':'Lee','mobile_phone':'5550102030',"
                                     " 'phone_numbers':['5550102030','5550109999'],'email':'old@x.example'},"
                                     "{'uuid':'c-bo','firstname':'<b>Bo</b>','lastname':'Park','groups':['g3']}"
                                     "]"))
        .array();
}

// g3 is the group Bo's record refers to; its name has markup so that a rendered pill would be
// noticed.
QJsonArray groups()
{
    return QJsonDocument::fromJson(J("[{'uuid':'g3','name':'<i>VIP</i>'}]")).array();
}

// Buttons in reading order, top to bottom and then left to right. findChildren() follows the
// object tree, which needn't match the layout, and the action lists in card_data() depend on the
// visible order.
QList<QAbstractButton *> buttonsByPosition(QWidget *root)
{
    QList<QAbstractButton *> buttons = root->findChildren<QAbstractButton *>();
    std::stable_sort(buttons.begin(), buttons.end(), [root](QAbstractButton *a, QAbstractButton *b) {
        // Positions are mapped to root because pos() is relative to each button's own parent and
        // can't be compared across rows of the card.
        const QPoint pa = a->mapTo(root, QPoint()), pb = b->mapTo(root, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return buttons;
}
} // namespace

class tst_ContactsCard : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Made by init() and deleted by cleanup() for each test and each data row.
    ContactsViewController *screen = nullptr;
    UrlCatcher catcher;
    // Signals of the screen as "kind:values" in the order they came, with '|' between values, for
    // example "note:5550102030|Ann Lee".
    QStringList emitted;

    // The updates among the logged writes, so that a test can count them apart from other kinds of
    // write.
    QStringList puts()
    {
        QStringList out;
        for (const QString &l : writes(standIn))
            if (l.startsWith("PUT "))
                out << l;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        // The scale belongs to the class, not to one screen, so setting it once covers the screens
        // built later.
        ContactsViewController::setTimeScale(0.2);
        // From here on a mailto link reaches the catcher, and no mail program is started.
        QDesktopServices::setUrlHandler("mailto", &catcher, "handle");
    }

    // The handler is registered for the whole process and points to a member of this object, so it
    // is taken out while the catcher still exists.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("mailto"); }

    void init()
    {
        QVERIFY(standIn.reset());
        // Has to come before any loading, as the tests expect exactly these two contacts and one
        // group.
        QVERIFY(seed(standIn, book(), groups()));
        signIn();
        // The manager is a singleton and outlives each screen. With group names left from an
        // earlier test, waiting for a filled cachedGroupMap() would succeed at once and prove
        // nothing.
        ContactManager::instance()->clearCachedGroups();
        catcher.urls.clear();
        emitted.clear();
        screen = new ContactsViewController;
        screen->resize(800, 600);
        screen->show();
        using C = ContactsViewController;
        connect(screen, &C::didRequestCallToNumber, this, [this](const QString &n) { emitted << "call:" + n; });
        connect(screen, &C::didRequestTextToNumber, this, [this](const QString &n) { emitted << "text:" + n; });
        connect(screen, &C::didRequestSeeAllCallsForNumber, this, [this](const QString &n) { emitted << "calls:" + n; });
        // The name travels with the number, so rows expecting a note also check which name the
        // card passes on.
        connect(screen, &C::didRequestAddNoteForNumber, this,
                [this](const QString &n, const QString &name) { emitted << "note:" + n + '|' + name; });
        connect(screen, &C::didRequestChatWithHandle, this, [this](const QString &h) { emitted << "chat:" + h; });
        connect(screen, &C::didRequestVideoWithHandle, this, [this](const QString &h) { emitted << "video:" + h; });
        connect(screen, &C::didRequestWidget, this, [this](const QString &id, const QString &uuid, const QString &name) {
            emitted << "widget:" + id + '|' + uuid + '|' + name;
        });
    }

    // Qt Test calls this after a failed test too, so a test that stops halfway doesn't leave its
    // screen to the next one.
    void cleanup()
    {
        cancelPendingAnswers();
        delete screen;
        screen = nullptr;
    }

    // labels lists the card's texts in order; actions lists what clicking its buttons from top to
    // bottom emits.
    void card_data()
    {
        QTest::addColumn<QByteArray>("contact");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("actions");
        // The mobile number comes first, and its repeat and the empty entry are skipped. The two
        // equal further numbers both stay, as "phone 2" and "phone 3". Labels show the formatted
        // number, while the signals carry the stored text, such as "555 010 9999". The last two
        // actions use the primary number.
        QTest::newRow("mobile repeated in the numbers")
            << J("{'uuid':'c1','firstname':'Ann','lastname':'Lee','mobile_phone':'5550102030',"
                 "'phone_numbers':['5550102030','','555 010 9999','555 010 9999']}")
            << QStringList{"Ann Lee", "PHONE", "(555) 010-2030", "mobile", "(555) 010-9999", "phone 2",
                           "(555) 010-9999", "phone 3"}
            << QStringList{"call:5550102030", "text:5550102030", "call:555 010 9999", "text:555 010 9999",
                           "call:555 010 9999", "text:555 010 9999", "calls:5550102030", "note:5550102030|Ann Lee"};
        // Without a mobile number the first list entry takes the "mobile" label. Acme appears
        // twice, once standing in for the missing name and once as the organisation.
        QTest::newRow("numbers without a mobile")
            << J("{'uuid':'c1','organization':'Acme','phone_numbers':['5550100001','5550100002']}")
            << QStringList{"Acme", "Acme", "PHONE", "(555) 010-0001", "mobile", "(555) 010-0002", "phone 2"}
            << QStringList{"call:5550100001", "text:5550100001", "call:5550100002", "text:5550100002",
                           "calls:5550100001", "note:5550100001|Acme"};
        // An extension can only be called: there is no text button, and without a primary number
        // no call history or note button either.
        QTest::newRow("extension only") << J("{'uuid':'c1','firstname':'Ext','user_extension':'207'}")
                                        << QStringList{"Ext", "PHONE", "x207", "extension"}
                                        << QStringList{"call:207"};
        // Together with the next row: the label shows exactly one '@' whether or not the handle
        // has it, but the signals pass the handle as stored.
        QTest::newRow("handle with at sign") << J("{'uuid':'c1','firstname':'Ann','user_handle':'@ann'}")
                                             << QStringList{"Ann", "CHAT", "@ann"}
                                             << QStringList{"chat:@ann", "video:@ann"};
        QTest::newRow("handle without at sign") << J("{'uuid':'c1','firstname':'Ann','user_handle':'ann'}")
                                                << QStringList{"Ann", "CHAT", "@ann"}
                                                << QStringList{"chat:ann", "video:ann"};
        // Missing parts leave no stray separators: with no street, city or country the address is
        // the single line "OR 97201".
        QTest::newRow("state and zip only") << J("{'uuid':'c1','firstname':'Ann','state':'OR','zip':'97201'}")
                                            << QStringList{"Ann", "ADDRESS", "OR 97201"} << QStringList{};
        // Street, city with postal code, and country each take a line. The tags in the note are
        // expected as visible characters.
        QTest::newRow("full address and notes")
            << J("{'uuid':'c1','firstname':'Ann','address':'1 Dock','city':'Portland','zip':'97201','country':'US',"
                 "'note':'<b>bold</b> note'}")
            << QStringList{"Ann", "ADDRESS", "1 Dock\nPortland 97201\nUS", "NOTES", "<b>bold</b> note"}
            << QStringList{};
        QTest::newRow("markup in a name") << J("{'uuid':'c1','firstname':'<b>Bo</b>','lastname':'<i>x</i>'}")
                                          << QStringList{"<b>Bo</b> <i>x</i>"} << QStringList{};
    }
    void card()
    {
        QFETCH(QByteArray, contact);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, actions);
        const Contact c = Contact::fromVariantMap(QJsonDocument::fromJson(contact).object().toVariantMap());
        screen->presentContact(c);
        QWidget *content = TA::cardContent(screen);
        QVERIFY(content);
        QCOMPARE(labelTexts(content), labels);
        // QLabel guesses the format by default and would render a text like <b>Bo</b>, so every
        // label with text must be set to plain text explicitly.
        for (QLabel *l : content->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                QCOMPARE(l->textFormat(), Qt::PlainText);
        // The toolbar lies outside the card's content, so its name isn't covered by the loop
        // above.
        QCOMPARE(TA::toolbarLabel(screen)->text(), c.displayName());
        QCOMPARE(TA::toolbarLabel(screen)->textFormat(), Qt::PlainText);
        for (QAbstractButton *b : buttonsByPosition(content))
            b->click();
        // The whole list is compared, so a missing, additional or misplaced action fails the row.
        QCOMPARE(emitted, actions);
        // A single label means the contact has nothing but a name; the content then has this fixed
        // height.
        if (labels.size() == 1)
            QCOMPARE(content->height(), 130);
    }

    // The toolbar's name follows the appearance: built in one and shown in the other, it is
    // still the secondary text colour of the one shown (not grey on grey).
    void toolbarNameFollowsTheAppearance_data()
    {
        QTest::addColumn<int>("built");
        QTest::addColumn<int>("shown");
        QTest::newRow("dark, then light") << int(KTAppearance::Dark) << int(KTAppearance::Light);
        QTest::newRow("light, then dark") << int(KTAppearance::Light) << int(KTAppearance::Dark);
    }
    void toolbarNameFollowsTheAppearance()
    {
        QFETCH(int, built);
        QFETCH(int, shown);
        const int saved = int(KTAppearance::instance()->mode());
        KTAppearance::instance()->setMode(built);
        // init() built its screen before the mode was set, so it is replaced by one that is really
        // built in the mode under test.
        delete screen;
        screen = new ContactsViewController;
        screen->resize(800, 600);
        screen->show();
        Contact c;
        c.uuid = "c1";
        c.firstname = "Carla";
        screen->presentContact(c);
        KTAppearance::instance()->setMode(shown);
        const QColor name = TA::toolbarLabel(screen)->palette().color(QPalette::WindowText);
        // Taken from the screen's palette after the switch, so no colour is fixed here. The name
        // must match it with 0.6 alpha, which a colour kept from the first mode would not.
        QColor expected = screen->palette().color(QPalette::WindowText);
        expected.setAlphaF(0.6);
        QCOMPARE(name, expected);
        KTAppearance::instance()->setMode(saved);
    }

    void mailtoCarriesTheAddressAsItsPathOnly()
    {
        Contact c;
        c.uuid = "c1";
        c.firstname = "Ann";
        // Simply appended to "mailto:", this text would be split at '?' and '#' into path, query
        // and fragment, adding a copy recipient and an attachment field.
        c.email = "ann@x.example?cc=boss@x.example&attach=/etc/passwd#top";
        screen->presentContact(c);
        QList<QAbstractButton *> buttons = buttonsByPosition(TA::cardContent(screen));
        QCOMPARE(buttons.size(), 1);
        buttons.first()->click();
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QCOMPARE(url.scheme(), "mailto");
        // path() returns the decoded form, so the reserved characters may be percent-encoded in
        // the URL and still compare equal to the stored address.
        QCOMPARE(url.path(), c.email);
        QVERIFY(!url.hasQuery());
        QVERIFY(!url.hasFragment());
        // Mail goes straight to the desktop and isn't announced by any of the recorded signals.
        QVERIFY(emitted.isEmpty());
    }

    void groupPillsShowNamesLiterally()
    {
        screen->loadContacts();
        // Names and contacts are waited for separately: Bo's record holds only the id g3, and the
        // pill needs the group map to turn it into a name.
        QTRY_VERIFY(!ContactManager::instance()->cachedGroupMap().isEmpty());
        // Tried again until the row exists, as the list fills only after the service has answered.
        QTRY_VERIFY(selectRow(screen, "<b>Bo</b> Park"));
        QTRY_VERIFY(labelTexts(TA::cardContent(screen)).contains("<i>VIP</i>"));
        for (QLabel *l : TA::cardContent(screen)->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                QCOMPARE(l->textFormat(), Qt::PlainText);
    }

    // Every text of a contact the service gives, seeded with markup: neither the list, the card
    // nor a tool tip of the screen renders it.
    void serviceTextIsNeverMarkup()
    {
        const QString hostile = KTTestRichText::hostileMarker();
        QJsonObject contact{{"uuid", "c-evil"}, {"firstname", hostile}, {"lastname", hostile}, {"organization", hostile},
                            {"email", hostile}, {"user_handle", hostile}, {"address", hostile}, {"city", hostile},
                            {"note", hostile}, {"phone_numbers", QJsonArray{"5550100001"}}, {"groups", QJsonArray{"g-evil"}}};
        // Replaces what init() seeded. Only the ids and the phone number are harmless text here.
        QVERIFY(seed(standIn, QJsonArray{contact}, QJsonArray{QJsonObject{{"uuid", "g-evil"}, {"name", hostile}}}));
        screen->loadContacts();
        QTRY_VERIFY(!ContactManager::instance()->cachedGroupMap().isEmpty());
        // The row's title is first and last name joined by a space, hence the marker twice.
        QTRY_VERIFY(selectRow(screen, hostile + ' ' + hostile));
        QTRY_VERIFY(labelTexts(TA::cardContent(screen)).contains(hostile));
        // Looks through the whole screen, not just the card; whatever it finds is printed as the
        // failure message.
        const QStringList found = KTTestRichText::findings(screen);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void widgetRail()
    {
        // The catalog is shared by the whole process, so the entries added here are removed again
        // at the end of the test.
        KTServiceCatalog *catalog = KTServiceCatalog::instance();
        auto entry = catalog->addEntryWithURL("CRM", "https://crm.example");
        KTServiceContext context;
        context.id = "contact";
        context.title = "<b>Look up</b>";
        entry->contexts = {context};
        entry->description = "Finds & shows";
        entry->iconFallback = "C";
        auto other = catalog->addEntryWithURL("Notes", "https://notes.example");
        // The entry's fields were filled in after it was added, so the change is announced once
        // they are complete.
        catalog->notifyDidChange();

        Contact c;
        c.uuid = "c1";
        c.firstname = "Ann";
        screen->presentContact(c);
        QList<QToolButton *> rail = TA::railButtons(screen);
        QCOMPARE(rail.size(), 1); // only the entry declaring the contact context
        QCOMPARE(rail.first()->text(), "C");
        QCOMPARE(rail.first()->objectName(), entry->id);
        QCOMPARE(rail.first()->accessibleName(), "<b>Look up</b>");
        // Tool tips render rich text, so the title has to be escaped to be seen as typed; for the
        // same reason the '&' of the description appears as &amp; below.
        QVERIFY(!rail.first()->toolTip().contains("<b>Look up</b>")); // escaped: shown as text
        QVERIFY(rail.first()->toolTip().contains("Finds &amp; shows"));
        rail.first()->click();
        // Entry id, contact uuid and display name, in that order.
        QCOMPARE(emitted, QStringList{"widget:" + entry->id + "|c1|Ann"});

        // A contact without uuid gets no rail; a change of the catalog updates the card.
        Contact fresh;
        fresh.firstname = "New";
        screen->presentContact(fresh);
        QVERIFY(TA::railButtons(screen).isEmpty());
        // From here the contact has a uuid but no entry is left, so the empty rail below has a
        // different cause than the one above.
        catalog->removeEntry(entry->id);
        catalog->removeEntry(other->id);
        catalog->notifyDidChange();
        screen->presentContact(c);
        QVERIFY(TA::railButtons(screen).isEmpty());
    }

    // The screen in a pane of the shell: the pane's title, compact mode by width, and the widget
    // rail marking the widget whose contact pane is open.
    void inAPane()
    {
        KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
        // Becomes null when the screen is destroyed, which is how the end of the test sees that
        // discarding the surface really deleted it.
        QPointer<ContactsViewController> hosted;
        registry->registerProvider("contacts", [&hosted] {
            hosted = new ContactsViewController;
            return hosted.data();
        });
        KTSurfaceHost pane;
        pane.resize(900, 600);
        pane.show();
        registry->hostSurface("contacts", &pane);
        QVERIFY(hosted);
        QCOMPARE(pane.hostedWidget(), hosted.data());
        QTRY_COMPARE(pane.titleText(), "Contacts");
        // Ann's mobile number from book(): finding it opens her card, and the pane's title changes
        // from "Contacts" to her name.
        hosted->searchForPhoneNumber("5550102030", "");
        QTRY_COMPARE(pane.titleText(), "Ann Lee");
        QVERIFY(TA::listPane(hosted)->isVisible());
        // The list is hidden at 400 pixels and comes back at 900, so compact mode has to be left
        // again as well as entered.
        pane.resize(400, 600);
        QTRY_VERIFY(!TA::listPane(hosted)->isVisible());
        pane.resize(900, 600);
        QTRY_VERIFY(TA::listPane(hosted)->isVisible());

        KTServiceCatalog *catalog = KTServiceCatalog::instance();
        auto entry = catalog->addEntryWithURL("CRM", "https://crm.example");
        KTServiceContext context;
        context.id = "contact";
        entry->contexts = {context};
        catalog->notifyDidChange();
        QCOMPARE(TA::railButtons(hosted).size(), 1);
        QToolButton *rail = TA::railButtons(hosted).first();
        // The entry has no iconFallback in this test, so the button shows this character instead.
        QCOMPARE(rail->text(), QString(QChar(0x25FB)));
        // The id depends on entry and context. The provider must be registered under it before the
        // click, because the click makes the registry host that surface.
        const QString widgetSurface = KTServiceCatalog::surfaceIDForEntryInContext(entry, "contact");
        registry->registerProvider(widgetSurface, [] { return new QWidget; });
        KTSurfaceHost widgetPane;
        // Plays the part of the shell: the screen only emits the request, and this opens the
        // widget. With widgetPane as context object the connection ends before the captured pane
        // is gone.
        connect(hosted.data(), &ContactsViewController::didRequestWidget, &widgetPane,
                [&] { registry->hostSurface(widgetSurface, &widgetPane); });
        // Checked before the click, so the accent colour found afterwards must come from the
        // opened pane.
        QVERIFY(rail->palette().color(QPalette::ButtonText) != KTAppearance::accentColor());
        rail->click();
        // The card may have been rebuilt meanwhile: read the rail as it is now.
        QTRY_COMPARE(TA::railButtons(hosted).first()->palette().color(QPalette::ButtonText),
                     KTAppearance::accentColor());
        registry->discardSurface(widgetSurface);
        registry->discardSurface("contacts");
        catalog->removeEntry(entry->id);
        catalog->notifyDidChange();
        // Waited for, since the screen needn't be destroyed within the discardSurface() call
        // itself.
        QTRY_VERIFY(!hosted);
    }

    // Selecting a contact whose mobile number is repeated removes the repeat on the service. The
    // update must be built on the record the service holds now, not on the copy in the list, or it
    // would undo changes made in between.
    void repairUsesTheServicesRecord()
    {
        screen->loadContacts();
        QTRY_VERIFY(TA::list(screen)->count() > 0);
        // Someone changes the address on the service after the list was loaded.
        QJsonArray changed = book();
        QJsonObject ann = changed.at(0).toObject();
        ann["email"] = "new@x.example";
        changed[0] = ann;
        QVERIFY(seed(standIn, changed, groups()));
        QVERIFY(selectRow(screen, "Ann Lee"));
        // The card already shows the number once, before the update has been sent.
        QCOMPARE(labelTexts(TA::cardContent(screen)).count("(555) 010-2030"), 1);
        QTRY_COMPARE(puts().size(), 1);
        const QJsonObject body = bodyOf(puts().first());
        QCOMPARE(body["email"].toString(), "new@x.example");
        // 5550102030 is dropped because it equals the mobile number, which leaves only 5550109999.
        QCOMPARE(body["phone_numbers"].toArray(), QJsonArray{"5550109999"});
        QTRY_COMPARE(stored(standIn, "c-ann")["phone_numbers"].toArray(), QJsonArray{"5550109999"});
        QCOMPARE(stored(standIn, "c-ann")["email"].toString(), "new@x.example");
        // The old address must not turn up in any line of the log, not just be absent from the
        // final record.
        for (const QString &l : wire(standIn))
            QVERIFY2(!l.contains("old@x.example"), qPrintable(l));
    }

    // With the contact gone there is no current record to repair, so nothing may be written; an
    // update from the list's copy could bring it back.
    void repairOfAContactGoneFromTheServiceStaysOnScreen()
    {
        screen->loadContacts();
        QTRY_VERIFY(TA::list(screen)->count() > 0);
        QVERIFY(seed(standIn, QJsonArray{}, groups()));
        QVERIFY(selectRow(screen, "Ann Lee"));
        QCOMPARE(labelTexts(TA::cardContent(screen)).count("(555) 010-2030"), 1);
        // Waits until the lookup has been made; before that, an empty list of writes would say
        // nothing.
        QTRY_VERIFY(wire(standIn).last().contains("/search/mobile/like"));
        // Gives a wrongly sent update time to arrive before the writes are checked.
        QTest::qWait(200);
        QCOMPARE(writes(standIn), QStringList());
    }

    void deleteContact()
    {
        screen->loadContacts();
        QTRY_VERIFY(TA::list(screen)->count() > 0);
        QVERIFY(selectRow(screen, "<b>Bo</b> Park"));
        // Cancel sends nothing.
        auto confirm = answerNextBox("Cancel");
        // The answer is set up before the click because the box is opened and closed within it;
        // seen is therefore checked directly, without waiting.
        TA::deleteButton(screen)->click();
        QVERIFY(confirm->seen);
        QCOMPARE(confirm->title, "Delete Contact");
        QCOMPARE(confirm->text, "Are you sure you want to delete <b>Bo</b> Park?");
        // The question contains the contact's name with its tags, so the box must not interpret
        // them.
        QCOMPARE(confirm->format, Qt::PlainText);
        QTest::qWait(100);
        QCOMPARE(writes(standIn), QStringList());
        // A refusal keeps the card.
        QVERIFY(setFault(standIn, "primary", "respond", 500, "{}", 0, 1));
        confirm = answerNextBox("Delete");
        TA::deleteButton(screen)->click();
        QVERIFY(confirm->seen);
        // Set up only after the confirmation was seen, so it meets the failure message. That one
        // depends on the service's answer and has to be waited for.
        auto failure = answerNextBox("OK");
        QTRY_VERIFY(failure->seen);
        QCOMPARE(failure->title, "Failed to delete contact");
        QCOMPARE(TA::current(screen)->uuid, "c-bo");
        QVERIFY(TA::card(screen)->isVisible());
        QCOMPARE(storedContacts(standIn).size(), 2);
        // Accepted: gone from the service and the list.
        confirm = answerNextBox("Delete");
        TA::deleteButton(screen)->click();
        QTRY_VERIFY(TA::placeholder(screen)->isVisible());
        QVERIFY(!TA::current(screen));
        QCOMPARE(storedContacts(standIn).size(), 1);
        // Bo was the only contact under P, so that heading disappears along with him.
        QTRY_COMPARE(listTitles(screen), (QStringList{"[L]", "Ann Lee"}));
    }

    void widthChangesRebuildTheCard()
    {
        Contact c;
        c.uuid = "c1";
        c.firstname = "Ann";
        screen->presentContact(c);
        // Lets outstanding layout work finish, so that a late resize isn't mistaken for one made
        // below.
        QTest::qWait(50);
        // A QPointer, because a rebuild may delete this widget: it then turns null and can't match
        // a new card that happens to reuse the address.
        QPointer<QWidget> before = TA::cardContent(screen);
        // One pixel is tolerated. The next step adds two more, three in all since the card was
        // built, and that must rebuild it.
        TA::detailPane(screen)->resize(TA::detailPane(screen)->width() + 1, TA::detailPane(screen)->height());
        QCOMPARE(TA::cardContent(screen), before.data());
        TA::detailPane(screen)->resize(TA::detailPane(screen)->width() + 2, TA::detailPane(screen)->height());
        QVERIFY(TA::cardContent(screen) != before.data());
        // Not while the editor is shown.
        TA::editButton(screen)->click();
        QPointer<QWidget> card = TA::cardContent(screen);
        // Five pixels would be enough for a rebuild, but the card behind the editor has to stay
        // the same widget.
        TA::detailPane(screen)->resize(TA::detailPane(screen)->width() + 5, TA::detailPane(screen)->height());
        QCOMPARE(TA::cardContent(screen), card.data());
    }
};

// Needs a full QApplication, since the tests show real widgets and click them.
QTEST_MAIN(tst_ContactsCard)
#include "tst_contactscard.moc"
