/*
 * Checks the service catalog from outside: what it builds from stored settings, what it writes
 * back, and how lookups, addresses, menu items and icons come out. init() clears the stored list
 * and the icon cache before each test, so a test sees a first run unless it stores a list first.
 * The catalog reads the settings, adds the built-in entries and logs while it is constructed, so
 * settings, environment and log capture must be ready before that. Entries are shared pointers: a
 * test edits the catalog's own object, and saveEntries() carries the edit to the settings and icon
 * files.
 */
#include "KTImages.h"
#include "KTLogCapture.h"
#include "KTNotificationCenter.h"
#include "KTPaths.h"
#include "KTServiceCatalog.h"
#include "KTServiceCatalogTestAccess.h"
#include "KTSettings.h"

#include <QApplication>
#include <QBuffer>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using Entry = KTServiceCatalog::Entry;

namespace {
// Both hosts reach the catalog through environment variables set in init(); the expected addresses
// are built from the same constants, so the two sides cannot drift apart.
const QString kWidgetHost = QStringLiteral("widgets.example.test");
const QString kServiceHost = QStringLiteral("service.example.test");

QString widgetAddress(int port, const QString &host = kWidgetHost)
{
    return QStringLiteral("https://%1:%2/").arg(host).arg(port);
}

// Reads the settings and not the catalog, so a test can tell what was written from what is only in
// memory.
QVariantList storedList()
{
    return KTSettings::listValue(QStringLiteral("KTExternalServices"));
}

// Keeps the catalog's order, so comparing the result checks the order of the entries as well as
// their labels.
QStringList labelsOf(const QList<Entry> &entries)
{
    QStringList out;
    for (const Entry &e : entries)
        out << e->label;
    return out;
}

// Joins id and title, as in "phone=Phone", so one list comparison covers which items appear, their
// order and their titles.
QStringList titlesOf(const QList<KTServiceMenuItem> &items)
{
    QStringList out;
    for (const KTServiceMenuItem &item : items)
        out << item.surfaceID + "=" + item.title;
    return out;
}

// Has no "builtin" key, so the catalog must work out by itself whether such an entry is one of its
// built-in widgets. It is enabled but has its menu flag off.
QVariantMap userEntry(const QString &id, const QString &label, const QString &url)
{
    return {{"id", id}, {"label", label}, {"url", url}, {"enabled", true}, {"menu", false}};
}

// A built-in row gets menu = true whatever is passed, because of the "builtin || menu" below; only
// widget rows can be kept out of the menu with this argument.
KTWidgetRow row(const QString &id, bool builtin, bool menu = true, bool enabled = true, const QString &label = {},
                bool overflow = false)
{
    KTWidgetRow r;
    r.id = id;
    r.builtin = builtin;
    r.menu = builtin || menu;
    r.enabled = enabled;
    r.label = label;
    r.overflow = overflow;
    return r;
}

// An opaque blue 4x4 square inside a transparent 8x8 image. iconsInTheTintColour() depends on both
// parts: the blue must vanish under a red tint, and the border has alpha 0.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    // A new QImage of this size has undefined pixels, so the border is transparent only because of
    // this fill.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(2, 2, 4, 4, Qt::blue);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

class tst_ServiceCatalog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see each other's settings.
    void init()
    {
        // Set again each time because changedBuiltinAddress() points the variable at another host
        // and the environment lasts as long as the process.
        qputenv("KT_WIDGET_HOST", kWidgetHost.toUtf8());
        qputenv("KT_SERVICE_HOST", kServiceHost.toUtf8());
        // Removing the key is not the same as storing an empty list: without the key the catalog
        // also adds its seed entry, with an empty list it adds the built-ins only.
        KTSettings::remove(QStringLiteral("KTExternalServices"));
        // Built-in ids are the same in every test, so an icon file left by one test could be
        // picked up by the next one.
        QDir(QDir(KTPaths::cacheDirectory()).filePath("WidgetIcons")).removeRecursively();
    }

    // With nothing stored, the catalog creates three built-in entries with fixed ids and one seed
    // entry, and writes all four back while it is constructed.
    void firstRunStoresBuiltinsThenSeed()
    {
        KTServiceCatalog catalog;
        const QList<Entry> entries = catalog.entries();
        QCOMPARE(labelsOf(entries), (QStringList{"Email", "Maps", "Appointments", "Cases"}));
        QCOMPARE(entries[0]->id, QString("builtin-email"));
        QCOMPARE(entries[1]->id, QString("builtin-maps"));
        QCOMPARE(entries[2]->id, QString("builtin-appointments"));
        // The seed entry gets a generated id: an upper-case version 4 UUID without braces. Its
        // value differs from run to run, so only the form can be checked.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(entries[3]->id)
                    .hasMatch());
        QCOMPARE(entries[0]->url, widgetAddress(4683));
        QCOMPARE(entries[1]->url, widgetAddress(4677));
        QCOMPARE(entries[2]->url, widgetAddress(4688));
        QCOMPARE(entries[3]->url, widgetAddress(4487, kServiceHost));
        QCOMPARE(entries[0]->menu, true);
        // Joined with "or", so the result is false only when none of the three has its menu flag
        // set.
        QCOMPARE(entries[1]->menu || entries[2]->menu || entries[3]->menu, false);

        const QVariantList stored = storedList();
        QCOMPARE(stored.size(), 4);
        QCOMPARE(stored[0].toMap().value("builtin").toString(), QString("email"));
        // The default address is stored beside the url; a later start compares the two to see
        // whether the user changed the address.
        QCOMPARE(stored[0].toMap().value("builtin_default").toString(), widgetAddress(4683));
        QCOMPARE(stored[3].toMap().value("label").toString(), QString("Cases"));
        // The seed is stored like a user's entry, without the key that marks a built-in widget.
        QVERIFY(!stored[3].toMap().contains("builtin"));
    }

    // Each row gives a stored list, the labels expected after loading and the built-in key of each
    // entry, with an empty key for a user's own entry.
    void storedListsGetTheBuiltins_data()
    {
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("builtins");
        // An empty list counts as a stored one, so "Cases" is not added again for a user who has
        // removed it.
        QTest::newRow("empty list: no seed") << QVariantList() << QStringList{"Email", "Maps", "Appointments"}
                                             << QStringList{"email", "maps", "appointments"};
        // Missing built-ins go in front of the user's entries, not after them.
        QTest::newRow("one user entry after the built-ins")
            << QVariantList{userEntry("u1", "CRM", "https://crm.example/")}
            << QStringList{"Email", "Maps", "Appointments", "CRM"} << QStringList{"email", "maps", "appointments", ""};
        // The label "Atlas" matches no built-in widget, so only the name "Maps" can identify this
        // entry.
        QVariantMap byName = userEntry("u2", "Atlas", "https://atlas.example/");
        byName["name"] = "Maps";
        // Matching ignores case and surrounding spaces, yet the label stays as typed: "  eMAIL "
        // becomes the email widget and is still shown as "  eMAIL ". Only Appointments is missing
        // and gets added, so three entries result and not five.
        QTest::newRow("configured label and name become built-ins")
            << QVariantList{userEntry("u1", "  eMAIL ", widgetAddress(4683)), byName}
            << QStringList{"  eMAIL ", "Atlas", "Appointments"} << QStringList{"email", "maps", "appointments"};
    }
    void storedListsGetTheBuiltins()
    {
        QFETCH(QVariantList, stored);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, builtins);
        KTSettings::store()->setValue("KTExternalServices", stored);
        // Must exist before the catalog, because the messages checked below are logged during
        // construction.
        KTLogCapture log;
        KTServiceCatalog catalog;
        QCOMPARE(labelsOf(catalog.entries()), labels);
        QStringList keys;
        for (const Entry &e : catalog.entries())
            keys << e->builtin;
        QCOMPARE(keys, builtins);
        // The list with the added built-ins must also have been written back, without any call to
        // saveEntries().
        QCOMPARE(storedList().size(), labels.size());
        if (QTest::currentDataTag() == QByteArray("configured label and name become built-ins")) {
            QVERIFY(log.contains("[KTServiceCatalog] '  eMAIL ' from the configuration is the built-in email widget "
                                 "(default address)"));
            QVERIFY(log.contains("[KTServiceCatalog] 'Atlas' from the configuration is the built-in maps widget "
                                 "(own address)"));
            // The adopted entry keeps its own id and address; only its built-in key is new.
            QCOMPARE(catalog.entryWithID("u2")->url, QString("https://atlas.example/"));
        }
    }

    // A new program version moves the built-in widgets: untouched entries follow and forget what
    // the old service described; an address the user changed stays.
    void changedBuiltinAddress()
    {
        {
            // The inner scope destroys this catalog before the next one is built, so the second
            // can know the edits only from what was saved.
            KTServiceCatalog first;
            // Fills in what a manifest would have described, while url still equals the default;
            // that equality is what makes the entry count as untouched.
            Entry email = first.entryWithID("builtin-email");
            email->name = "Mail";
            email->description = "Old mail";
            email->iconFallback = "M";
            email->iconData = pngBytes();
            email->manifestFetchedAt = QDateTime::currentDateTimeUtc();
            // Now url and builtin_default differ, which marks the address as the user's own.
            first.entryWithID("builtin-maps")->url = "https://my-maps.example/";
            first.saveEntries();
        }
        // Has to change before the second catalog is constructed, since that is when the default
        // addresses are compared.
        qputenv("KT_WIDGET_HOST", "widgets2.example.test");
        KTLogCapture log;
        QSignalSpy stores(KTNotificationCenter::instance(), &KTNotificationCenter::posted);
        KTServiceCatalog catalog;
        const Entry email = catalog.entryWithID("builtin-email");
        QCOMPARE(email->url, widgetAddress(4683, "widgets2.example.test"));
        // The stored default moves together with the url; if it stayed behind, the entry would
        // look changed by the user at the next start.
        QCOMPARE(email->builtin_default, email->url);
        QVERIFY(email->name.isEmpty() && email->description.isEmpty() && email->iconFallback.isEmpty());
        QVERIFY(email->iconData.isEmpty());
        QVERIFY(!email->manifestFetchedAt.isValid());
        const Entry maps = catalog.entryWithID("builtin-maps");
        QCOMPARE(maps->url, QString("https://my-maps.example/"));
        // For a changed entry only the default moves on. The url stays, so the two still differ
        // afterwards.
        QCOMPARE(maps->builtin_default, widgetAddress(4677, "widgets2.example.test"));
        QVERIFY(log.contains("[KTServiceCatalog] 'Email': following the new built-in address"));
        QCOMPARE(storedList()[0].toMap().value("url").toString(), email->url);
        // The old icon must leave the disk too, or a later catalog would read it back from the
        // cache.
        QVERIFY(!QFile::exists(KTServiceCatalog::iconCachePath("builtin-email")));
    }

    // Each row pairs an address with what is left once its credential parameters are gone. The
    // other parameters keep their order.
    void credentialsLeaveAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "https://w.example/app?token=SECRET&x=1" << "https://w.example/app?x=1";
        QTest::newRow("upper case") << "https://w.example/?Token=S&API_KEY=K&lang=en" << "https://w.example/?lang=en";
        // Names are compared after percent-decoding: %74 is "t", so "%74oken" is "token".
        QTest::newRow("encoded name") << "https://w.example/?%74oken=SECRET&a=b" << "https://w.example/?a=b";
        // %5F is an underscore, so this is "api_key". As it was the only parameter, the question
        // mark goes as well.
        QTest::newRow("encoded underscore") << "https://w.example/?api%5Fkey=K" << "https://w.example/";
        // The word "token" in the path is enough to have the address parsed and written again,
        // which turns the space into %20 although nothing is removed.
        QTest::newRow("value kept, re-encoded") << "https://w.example/token/?q=a b" << "https://w.example/token/?q=a%20b";
        // Without such a word the text comes back unchanged, including the raw space and the empty
        // item between the two ampersands.
        QTest::newRow("no credential word: byte for byte") << "https://w.example/?q=a b&&x" << "https://w.example/?q=a b&&x";
        // Rebuilding the query writes each item as name=value, so "debug" without a value becomes
        // "debug=".
        QTest::newRow("bare item gets =") << "https://w.example/?debug&token=1" << "https://w.example/?debug=";
        QTest::newRow("empty") << "" << "";
    }
    void credentialsLeaveAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const QString cleaned = KTServiceCatalog::addressWithoutCredential(address);
        QCOMPARE(cleaned, expected);
        // Whatever the address becomes, no URL written from it spells a credential.
        const QString written = QUrl(cleaned).toString(QUrl::FullyDecoded).toLower();
        QVERIFY2(!written.contains("token=") && !written.contains("api_key="), qPrintable(written));
    }

    // Typed text becomes an https address: spaces around it are trimmed, a missing scheme is
    // added, http is replaced while the port stays, and an empty path becomes "/".
    void normalizedAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no scheme") << " widgets.example " << "https://widgets.example/";
        QTest::newRow("http") << "http://w.example:81" << "https://w.example:81/";
        QTest::newRow("path kept") << "https://w.example/app" << "https://w.example/app";
        QTest::newRow("blank") << "   " << "";
        QTest::newRow("token dropped") << "w.example/?token=1&a=2" << "https://w.example/?a=2";
        // The "://" belongs to a parameter's value and there is no host to build an address from,
        // so the text comes back as typed.
        QTest::newRow(":// only in query, no host") << "?u=https://x" << "?u=https://x";
    }
    void normalizedAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(KTServiceCatalog::normalizedAddress(text), expected);
    }

    // The key lets two spellings of one address compare equal. Scheme and host are lower-cased and
    // trailing slashes, query and fragment dropped, while the port and the case of the path stay.
    void addressKeys_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::newRow("case and trailing slashes") << "HTTPS://W.Example:8443/App//?x=1#f" << "https://w.example:8443/App";
        QTest::newRow("root path") << "https://w.example/" << "https://w.example";
        // Without a scheme no host can be told from the path, and the key is empty.
        QTest::newRow("no scheme, no host") << "w.example/app" << "";
    }
    void addressKeys()
    {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QCOMPARE(KTServiceCatalog::addressKey(address), key);
    }

    // The entry's address carries api_key=K and the fragment "top". The key is gone from every
    // expected result, and widget=1 is added to each.
    void baseURLParameters_data()
    {
        QTest::addColumn<QVariantMap>("parameters");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none: fragment kept") << QVariantMap{} << "https://w.example/app?lang=en&widget=1#top";
        // "Token" and "Widget" are reserved in any case, so a caller cannot pass a credential or
        // override widget=1. Only "tab" is left, with its space encoded.
        QTest::newRow("reserved and empty skipped, fragment dropped")
            << QVariantMap{{"Token", "t"}, {"Widget", "0"}, {"empty", ""}, {"tab", "a b"}}
            << "https://w.example/app?lang=en&tab=a%20b&widget=1";
        // The one parameter is skipped, yet the fragment is dropped: what counts is whether the
        // map was empty, not whether anything was added from it.
        QTest::newRow("all skipped still re-encodes") << QVariantMap{{"account_uuid", "u"}}
                                                      << "https://w.example/app?lang=en&widget=1";
    }
    void baseURLParameters()
    {
        QFETCH(QVariantMap, parameters);
        QFETCH(QString, expected);
        KTServiceCatalog catalog;
        // The entry is never added to the catalog; the address is worked out from the object that
        // is passed in.
        auto entry = std::make_shared<KTServiceEntry>();
        entry->url = "https://w.example/app?lang=en&api_key=K#top";
        QMap<QString, QString> map;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            map.insert(it.key(), it.value().toString());
        QCOMPARE(catalog.entryBaseURL(entry, map).toString(QUrl::FullyEncoded), expected);
    }

    void storedCredentialIsRemovedAtStart()
    {
        KTSettings::setValue("KTExternalServices",
                             QVariantList{userEntry("u1", "CRM", "https://crm.example/?token=SECRET&x=1")});
        { KTServiceCatalog warmUp; } // adds the built-ins, so only the credential changes next time
        // User entries come after the built-ins, so CRM is the last one. toMap() returns a copy,
        // so the changed map has to be put back into the list.
        KTSettings::setValue("KTExternalServices", [] {
            QVariantList list = storedList();
            QVariantMap crm = list.last().toMap();
            // The percent-encoded name checks that the clean-up at start decodes names too and
            // does not just search for "token=".
            crm["url"] = "https://crm.example/?x=1&%74oken=SECRET";
            list.last() = crm;
            return list;
        }());
        KTLogCapture log;
        KTServiceCatalog catalog;
        QCOMPARE(catalog.entryWithID("u1")->url, QString("https://crm.example/?x=1"));
        QVERIFY(log.contains("[KTServiceCatalog] 'CRM': credential removed from its address"));
        QCOMPARE(storedList().last().toMap().value("url").toString(), QString("https://crm.example/?x=1"));
        // The log may tell that a credential was removed, but must not repeat its value.
        for (const QString &line : log.lines)
            QVERIFY2(!line.contains("SECRET"), qPrintable(line));
    }

    void menuEntries_data()
    {
        QTest::addColumn<QList<KTWidgetRow>>("rows");
        QTest::addColumn<bool>("phoneFilter");
        QTest::addColumn<QStringList>("expected");
        // The default menu, used when the gateway has given no rows: the screens in this fixed
        // order, then the widgets in catalog order. Maps, Appointments and CRM are listed although
        // their own menu flag is off.
        const QStringList screens{"browser=Browser", "phone=Phone",       "chat=Chat",     "videohub=Video",
                                  "voicemail=Voicemail", "contacts=Contacts", "intel=Intel", "calendar=Calendar"};
        const QStringList widgets{"service:builtin-email=Email", "service:builtin-maps=Maps",
                                  "service:builtin-appointments=Appointments", "service:u1=CRM"};
        QTest::newRow("no gateway list") << QList<KTWidgetRow>{} << false << screens + widgets;
        // The filter also refuses "callhistory", which is not in the default menu, so two items
        // disappear and not three.
        QStringList noPhone = screens;
        noPhone.removeAll("phone=Phone");
        noPhone.removeAll("voicemail=Voicemail");
        QTest::newRow("filter without phone") << QList<KTWidgetRow>{} << true << noPhone + widgets;
        // Once there are rows, they alone decide: their order is the menu's order, entries without
        // a row are left out, and a row's label replaces the usual title, here "Messages" for
        // "Chat".
        QTest::newRow("gateway order and labels")
            << QList<KTWidgetRow>{row("chat", true, true, true, "Messages"), row("u1", false), row("phone", true)} << false
            << QStringList{"chat=Messages", "service:u1=CRM", "phone=Phone"};
        // Three rows yield nothing: no screen is called "fax", the maps row has its menu flag off,
        // and "missing" names no entry.
        QTest::newRow("retired screen and unlisted widget")
            << QList<KTWidgetRow>{row("fax", true), row("builtin-maps", false, false), row("missing", false),
                                  row("chat", true)}
            << false << QStringList{"chat=Chat"};
        QStringList onlyNamed{"phone=Phone", "chat=Chat"};
        // With no enabled row the menu falls back to the default instead of being empty, but
        // limits the screens to those the rows name. The widgets all return although no row names
        // them.
        QTest::newRow("all rows disabled: default menu, named screens only")
            << QList<KTWidgetRow>{row("phone", true, true, false), row("chat", true, true, false)} << false
            << onlyNamed + widgets;
        // The filter also applies to screens the gateway asked for, so an enabled phone row is not
        // enough to show the phone.
        QTest::newRow("the filter decides over built-in rows")
            << QList<KTWidgetRow>{row("phone", true), row("chat", true)} << true << QStringList{"chat=Chat"};
    }
    void menuEntries()
    {
        QFETCH(QList<KTWidgetRow>, rows);
        QFETCH(bool, phoneFilter);
        QFETCH(QStringList, expected);
        KTSettings::setValue("KTExternalServices", QVariantList{userEntry("u1", "CRM", "https://crm.example/")});
        KTServiceCatalog catalog;
        // Puts the rows straight into the catalog, so the menu can be checked without a gateway.
        KTServiceCatalogTestAccess::setResolvedRows(catalog, rows);
        const auto filter = [](const QString &id) { return id != "phone" && id != "voicemail" && id != "callhistory"; };
        const QList<KTServiceMenuItem> items = phoneFilter ? catalog.menuEntries(filter) : catalog.menuEntries();
        QCOMPARE(titlesOf(items), expected);
    }

    void menuItemFields()
    {
        // An empty list instead of a missing one keeps the seed entry out.
        KTSettings::setValue("KTExternalServices", QVariantList{});
        KTServiceCatalog catalog;
        const Entry plain = catalog.addEntryWithURL("Plain", "https://plain.example/");
        const Entry symbolic = catalog.addEntryWithURL("Symbolic", "https://s.example/");
        // The symbol does not exist, so the item must give an empty symbol and show the fallback
        // letter instead of a blank.
        symbolic->iconSymbol = "no.such.symbol";
        symbolic->iconFallback = "S";
        // Only the first row sets overflow, and only the phone row has a label, so each of these
        // fields is seen both set and unset.
        KTServiceCatalogTestAccess::setResolvedRows(catalog, {row(plain->id, false, true, true, {}, true),
                                                              row(symbolic->id, false), row("phone", true, true, true,
                                                                                             "Desk phone")});
        const QList<KTServiceMenuItem> items = catalog.menuEntries();
        QCOMPARE(items.size(), 3);
        // With no icon, symbol or fallback of its own, the entry gets the placeholder square
        // U+25FB.
        QCOMPARE(items[0].fallback, QString("\u25FB"));
        QCOMPARE(items[0].overflow, true);
        QCOMPARE(items[0].entry, plain);
        QCOMPARE(items[1].symbol, QString());
        QCOMPARE(items[1].fallback, QString("S"));
        QCOMPARE(items[1].overflow, false);
        QCOMPARE(items[2].title, QString("Desk phone"));
        QCOMPARE(items[2].symbol, QString("phone.fill"));
        QCOMPARE(items[2].isScreen, true);
    }

    // The icon cache is written only when its bytes differ, and removed when an icon grows too big.
    void iconFilesWrittenOnce()
    {
        KTServiceCatalog catalog;
        const Entry entry = catalog.entryWithID("builtin-maps");
        entry->iconData = pngBytes();
        catalog.saveEntries();
        const QString path = KTServiceCatalog::iconCachePath(entry->id);
        QVERIFY(path.startsWith(KTPaths::cacheDirectory() + "/WidgetIcons/"));
        // The file is not named after the id itself: "builtin-maps" has 12 characters and the file
        // name has 32.
        QCOMPARE(QFileInfo(path).fileName().size(), 32);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), entry->iconData);
        file.close();
        const QDateTime written = QFileInfo(path).lastModified();
        // Gives a needless second write time to show up as a later modification date; without the
        // pause both writes could carry the same one.
        QThread::msleep(30);
        catalog.saveEntries();
        QCOMPARE(QFileInfo(path).lastModified(), written);

        // A new catalog reads the icon back from the cache file.
        KTServiceCatalog again;
        QCOMPARE(again.entryWithID("builtin-maps")->iconData, entry->iconData);

        // One byte over the limit is enough. The file must go, or the next start would bring the
        // old icon back.
        entry->iconData = QByteArray(KTServiceIconMaxBytes + 1, 'x');
        catalog.saveEntries();
        QVERIFY(!QFile::exists(path));
    }

    void removeEntry()
    {
        KTServiceCatalog catalog;
        // An entry may be added with an empty address.
        const Entry added = catalog.addEntryWithURL("New app", "");
        // The icon makes saveEntries() create a cache file, so that its removal can be checked
        // further down.
        added->iconData = pngBytes();
        catalog.saveEntries();
        QVERIFY(QFile::exists(KTServiceCatalog::iconCachePath(added->id)));
        KTLogCapture log;
        // Created after the entry was added and saved, so it counts only what the removals emit.
        QSignalSpy changes(&catalog, &KTServiceCatalog::didChange);
        catalog.removeEntry("builtin-email");
        QVERIFY(catalog.entryWithID("builtin-email"));
        QVERIFY(log.contains("[KTServiceCatalog] 'Email' is built in and cannot be removed"));
        // An unknown id is ignored without a signal. The count of 0 covers the refused built-in as
        // well.
        catalog.removeEntry("no-such-id");
        QCOMPARE(changes.size(), 0);
        catalog.removeEntry(added->id);
        QCOMPARE(changes.size(), 1);
        QVERIFY(!catalog.entryWithID(added->id));
        QVERIFY(!QFile::exists(KTServiceCatalog::iconCachePath(added->id)));
        // Three built-ins and the seed are left, so the removal was stored without a call to
        // saveEntries().
        QCOMPARE(storedList().size(), 4);
    }

    void lookupsAndSurfaceIDs()
    {
        KTServiceCatalog catalog;
        const Entry viewer = catalog.addEntryWithURL("Viewer", "https://v.example/");
        viewer->opens = {"pdf"};
        viewer->manifest_id = "com.example.viewer";
        // The hint has a type, so fromManifestHint() returns a value; the result is dereferenced
        // here without a check.
        viewer->contexts = {*KTServiceContext::fromManifestHint(QVariantMap{{"type", "Contact"}})};
        // A disabled entry no longer opens files but can still be found by its id, so settings and
        // saved places can refer to it.
        viewer->enabled = false;
        QVERIFY(!catalog.entryThatOpens("PDF"));
        QCOMPARE(catalog.entryWithID(viewer->id), viewer);
        viewer->enabled = true;
        QCOMPARE(catalog.entryThatOpens("PDF"), viewer);
        // Lookups ignore case but do not strip a dot, unlike the loading of "opens", where ".PDF"
        // becomes "pdf".
        QVERIFY(!catalog.entryThatOpens(".pdf"));
        QVERIFY(!catalog.entryThatOpens(""));
        // Most entries have no manifest id, so an empty search must not match the first of them.
        QVERIFY(!catalog.entryWithManifestID(""));
        QCOMPARE(catalog.entryWithManifestID("com.example.viewer"), viewer);
        QCOMPARE(catalog.entriesForContext("CONTACT"), QList<Entry>{viewer});
        QCOMPARE(KTServiceCatalog::surfaceIDForEntry(viewer), "service:" + viewer->id);
        // The context is added as the caller wrote it, "Contact" here, although the search by
        // context ignores case.
        QCOMPARE(KTServiceCatalog::surfaceIDForEntryInContext(viewer, "Contact"), "service:" + viewer->id + ":ctx:Contact");
        const Entry settings = catalog.builtinSettingsEntry();
        // The second call must return the same object, and the last check below shows that this
        // entry is kept out of the normal list.
        QCOMPARE(catalog.builtinSettingsEntry(), settings);
        QCOMPARE(settings->id, QString("builtin-settings"));
        QCOMPARE(settings->url, widgetAddress(4686));
        QVERIFY(!catalog.entries().contains(settings));
    }

    void entryRoundTrip()
    {
        // Awkward stored values, each testing one reading rule. A numeric id is replaced by a
        // fresh UUID, and a blank "appId" gives way to "app_id". The string "no" means false here,
        // although QVariant::toBool() would make it true.
        const QVariantMap raw{{"id", 42},
                              {"label", " Padded "},
                              {"name", " Trimmed "},
                              {"enabled", "no"},
                              {"standalone", 0},
                              {"opens", QVariantList{".PDF", "pdf", "docx", "tar.gz", "a_b", "abcdefghijklmnopq", 7}},
                              {"replaces", QVariantMap{{"id", "  phone "}}},
                              {"appId", "  "},
                              {"app_id", "app-9"},
                              {"manifestFetchedAt", "2026-03-01T10:00:00Z"},
                              {"contexts", QVariantList{QVariantMap{{"type", "Call"}, {"icon", QVariantMap{{"symbol", "phone"}}},
                                                                    {"icon_symbol", "x"}, {"min_width", 360}},
                                                        QVariantMap{{"path", "/x"}}}}};
        const Entry e = KTServiceEntry::fromVariant(raw);
        QVERIFY(e);
        QVERIFY(e->id != "42" && e->id.size() == 36);
        QCOMPARE(e->label, QString(" Padded "));
        QCOMPARE(e->name, QString("Trimmed"));
        QCOMPARE(e->enabled, false);
        QCOMPARE(e->standalone, false);
        // From seven items two remain. ".PDF" loses its dot and becomes the same as "pdf";
        // "tar.gz" and "a_b" contain characters that are not accepted, the 17 letters are too
        // long, and 7 is not a string.
        QCOMPARE(e->opens, (QStringList{"pdf", "docx"}));
        QCOMPARE(e->replaces, QString("phone"));
        QCOMPARE(e->appId, QString("app-9"));
        QVERIFY(e->manifestFetchedAt.isValid());
        // The second context has no type and is dropped. The first takes its id from the type in
        // lower case, and the symbol inside "icon" wins over "icon_symbol".
        QCOMPARE(e->contexts.size(), 1);
        QCOMPARE(e->contexts[0].id, QString("call"));
        QCOMPARE(e->contexts[0].iconSymbol, QString("phone"));
        QCOMPARE(e->contextWithID("CALL")->minWidth, 360.0);

        const QVariantMap written = e->toVariantMap();
        QCOMPARE(written.value("standalone"), QVariant(false));
        // appId and replaces were read above and hold values, yet neither is written under these
        // keys.
        QVERIFY(!written.contains("presents") && !written.contains("appId") && !written.contains("replaces"));
        // Written with milliseconds, so the time reads back as exactly the same value.
        QCOMPARE(written.value("manifestFetchedAt").toString(), QString("2026-03-01T10:00:00.000Z"));
        const Entry back = KTServiceEntry::fromVariant(written);
        QCOMPARE(back->id, e->id);
        QCOMPARE(back->opens, e->opens);
        QCOMPARE(back->contexts[0].toVariantMap(), e->contexts[0].toVariantMap());
        QCOMPARE(back->manifestFetchedAt, e->manifestFetchedAt);
        QVERIFY(!KTServiceEntry::fromVariant(QVariant("text")));
    }

    // Symbols, SVG and raster icons all come out in the one tint colour.
    void iconsInTheTintColour_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("png") << pngBytes() << true;
        // A byte order mark and a comment stand before the svg element, so the format cannot be
        // recognised from the first bytes alone.
        QTest::newRow("svg after a comment")
            << QByteArray("\xEF\xBB\xBF<!-- logo --><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\">"
                          "<rect x=\"2\" y=\"2\" width=\"4\" height=\"4\" fill=\"#00f\"/></svg>")
            << true;
        QTest::newRow("garbage") << QByteArray("not an image") << false;
    }
    void iconsInTheTintColour()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, drawn);
        KTServiceEntry entry;
        entry.iconData = data;
        const QPixmap pixmap = KTServiceCatalog::iconForEntry(entry, 18, QColor(255, 0, 0));
        QCOMPARE(!pixmap.isNull(), drawn);
        if (!drawn)
            return;
        const QImage image = pixmap.toImage();
        int tinted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0)
                    continue;
                // The source is blue and the tint pure red, so any blue left means the pixel kept
                // its own colour.
                QCOMPARE(c.blue(), 0);
                ++tinted;
            }
        // Without this count a fully transparent picture would pass, since the loop skips every
        // pixel of it.
        QVERIFY(tinted > 0);
        entry.iconSymbol = "globe";
        QVERIFY(!KTServiceCatalog::iconForEntry(entry, 18, QColor(255, 0, 0)).isNull());
    }

    // A built-in widget whose manifest gave no icon still draws one of ours, never the bare
    // placeholder square; its own symbol or icon wins once it has one.
    void builtinWidgetIcons_data()
    {
        // An empty symbol marks a row where no pixmap is expected, which holds for maps as well as
        // for an entry that is not built in.
        QTest::addColumn<QString>("builtin");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("email") << "email" << "envelope";
        QTest::newRow("appointments") << "appointments" << "calendar";
        QTest::newRow("maps") << "maps" << "";
        QTest::newRow("not built in") << "" << "";
    }
    void builtinWidgetIcons()
    {
        QFETCH(QString, builtin);
        QFETCH(QString, symbol);
        KTServiceEntry entry;
        entry.builtin = builtin;
        const QImage drawn = KTServiceCatalog::iconForEntry(entry, 18, QColor(255, 0, 0)).toImage();
        if (symbol.isEmpty()) {
            QVERIFY(drawn.isNull());
            return;
        }
        // Compared pixel by pixel with the symbol drawn at the same size and colour, so another
        // symbol or a plain square would fail.
        QCOMPARE(drawn, KTImages::symbolPixmap(symbol, 18, QColor(255, 0, 0)).toImage());
        entry.iconSymbol = "globe";
        QCOMPARE(KTServiceCatalog::iconForEntry(entry, 18, QColor(255, 0, 0)).toImage(),
                 KTImages::symbolPixmap("globe", 18, QColor(255, 0, 0)).toImage());
    }
};

// Creates the QApplication that the pixmaps need. The .moc include after it is required because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_ServiceCatalog)
#include "tst_servicecatalog.moc"
