// The appointment contact and notes tiles against the stand-in's appointment service (offscreen):
// which candidate the contact search shows and what its card offers, and how the notes are ordered
// and labelled.
#include "AppointmentManager.h"
#include "ApptContactTileController.h"
#include "ApptContactTileController_p.h"
#include "ApptLabel.h"
#include "ApptNotesTileController.h"
#include "ApptNotesTileController_p.h"
#include "KTApptStandIn.h"

#include <QFrame>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace KTApptStandIn;

namespace {
// Upper bound in milliseconds for the polling checks. They return as soon as their condition
// holds, so only a failing row waits the full 15 seconds.
constexpr int kWait = 15000;

// Collects the non-empty texts a user would see under root. isVisibleTo(root) ignores whether root
// itself is shown, so this also works on a tile that was never shown, as in initialsAndNames().
// Duplicates stay in the list, which contactCard() relies on when it counts a name.
QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// Finds the nth button, from 0, with exactly this tooltip, or null when there are too few.
QPushButton *buttonWithTip(const QWidget *root, const QString &tip, int nth = 0)
{
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        // nth drops only on a matching tooltip because && stops early. With nth = 1 the first
        // match compares 1 and leaves 0, and the second match is returned.
        if (b->toolTip() == tip && nth-- == 0)
            return b;
    }
    return nullptr;
}
} // namespace

class tst_ApptTiles : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // QPointer turns null when its object is deleted, so cleanup() can delete both pointers after
    // every row, whichever tile the row created.
    QPointer<ApptContactTileController> contact;
    QPointer<ApptNotesTileController> notes;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }
    // Runs before every data row. The tests count requests from zero and read the first one by
    // index, so these steps must leave no earlier requests in the log.
    void init()
    {
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        AppointmentManager::instance()->teardown();
    }
    // Runs after failed rows too. The tiles' hooks may refer to locals of the finished test, so
    // destroying a tile must not call them.
    void cleanup()
    {
        delete contact;
        delete notes;
    }

    // The service's candidates: the first whose mobile or other number ends the tile's number,
    // else the first; one candidate is shown whatever it holds.
    void contactCandidates_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("shown"); // the card's name, or the status line

        // The reply is a bare object instead of an array and still counts as one candidate.
        QTest::newRow("one object matching nothing")
            << "5550100199" << 200 << QJsonValue(QJsonObject{{"firstname", "Zed"}, {"mobile_phone", "999"}}) << "Zed";
        // Neither number ends the other as written, so the match has to look past the plus sign,
        // spaces and brackets. First comes earlier but ends in 9999, which shows that Second is a
        // real match and not the fallback.
        QTest::newRow("by mobile, written with 1 and parentheses")
            << "+15550100199" << 200
            << QJsonValue(QJsonArray{QJsonObject{{"firstname", "First"}, {"mobile_phone", "5550109999"}},
                                     QJsonObject{{"firstname", "Second"}, {"mobile_phone", "1 (555) 010 - 0199"}}})
            << "Second";
        // The string entry is skipped. A's empty mobile must not count as a match, though an empty
        // text ends every number; the same goes for the empty and digitless entries before B's
        // real number.
        QTest::newRow("by phone_numbers")
            << "5550100199" << 200
            << QJsonValue(QJsonArray{"not a contact", QJsonObject{{"firstname", "A"}, {"mobile_phone", ""}},
                                     QJsonObject{{"firstname", "B"}, {"phone_numbers", QJsonArray{"", "x", "555-010-0199"}}}})
            << "B";
        QTest::newRow("none matches: the first")
            << "5550100199" << 200
            << QJsonValue(QJsonArray{QJsonObject{{"firstname", "A"}, {"phone_numbers", QJsonArray{""}}},
                                     QJsonObject{{"firstname", "B"}, {"phone_numbers", QJsonArray{"abc"}}}})
            << "A";
        // The status line shows the number formatted and without its country code, whatever form
        // the tile was given.
        QTest::newRow("nobody") << "+1 (555) 010-0199" << 200 << QJsonValue(QJsonArray{})
                                << "No contact found for (555) 010-0199";
        QTest::newRow("service error") << "5550100199" << 500 << QJsonValue(QJsonObject{{"error", "Search is down"}})
                                       << "Search is down";
    }
    void contactCandidates()
    {
        QFETCH(QString, number);
        QFETCH(int, status);
        QFETCH(QJsonValue, reply);
        QFETCH(QString, shown);
        // The override has to be in place before load() sends the search.
        QVERIFY(override(standIn, "POST", "/api/contacts/search/mobile/like", status, reply));
        contact = new ApptContactTileController;
        contact->number = number;
        contact->resize(380, 600);
        contact->load();
        contact->show();
        QTRY_VERIFY_WITH_TIMEOUT(labelTexts(contact).contains(shown), kWait);
        // Read only once the result is on screen, so the request is already logged. Exactly one is
        // expected: no retry and no second search.
        const QJsonArray requests = standIn.requests({}, kPort);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0]["url"].toString(), QString("/api/contacts/search/mobile/like"));
        // The number is sent as the tile received it, punctuation included; formatting is for
        // display only.
        QCOMPARE(QJsonDocument::fromJson(requests[0]["body"].toString().toUtf8()).object()["mobile_phone"].toString(),
                 number);
    }

    // A contact from the screen's lookup: what the card lists and what its buttons hand over.
    void contactCard()
    {
        contact = new ApptContactTileController;
        contact->number = "5550102000";
        contact->name = QString();
        // Keeps the callback so the test decides when the lookup finishes and can inspect the
        // waiting state first.
        std::function<void(const QVariantMap &)> answer;
        contact->lookupContact = [&](const QString &n, QObject *context, std::function<void(const QVariantMap &)> done) {
            // A failed comparison here only leaves the lambda. answer then stays empty, and the
            // check after show() stops the test.
            QCOMPARE(n, QString("5550102000"));
            QCOMPARE(context, contact.data());
            answer = done;
        };
        QStringList calls;
        contact->onOpenInContacts = [&](const QString &n, const QString &who) { calls << "open " + n + " " + who; };
        contact->onCall = [&](const QString &n) { calls << "call " + n; };
        contact->onMessage = [&](const QString &n, const QString &who) { calls << "message " + n + " " + who; };
        contact->onChatWithHandle = [&](const QString &h) { calls << "chat " + h; };
        contact->onVideoWithHandle = [&](const QString &h) { calls << "video " + h; };
        contact->resize(380, 700);
        contact->load();
        contact->show();
        // No event loop runs between load() and this line, so the lookup must have been started
        // directly.
        QVERIFY(answer);
        QVERIFY(labelTexts(contact).contains("Looking up contact\u2026"));
        contact->d->openButton->click(); // before a contact: the formatted number
        // Mixes good values with wrong types: a numeric first name, a list of phones given as JSON
        // text, and groups that are not maps or have no text name. Of the three listed phones the
        // empty one is dropped and 5550102000 repeats the mobile, so only 5550001111 is added, as
        // "phone 2".
        answer({{"organization", "Acme <b>Tiles</b>"},
                {"organization_flag", "yes"},
                {"firstname", 12},
                {"mobile_phone", "5550102000"},
                {"phone_numbers", "[\"5550001111\", \"\", \"5550102000\"]"},
                {"user_extension", "204"},
                {"user_handle", "ann"},
                {"state", "NY"},
                {"zip", "10001"},
                {"groups", QVariantList{QVariantMap{{"name", "VIP"}}, "x", QVariantMap{{"name", 5}}}}});
        // Read without waiting, so the card must be rebuilt inside the answer call.
        const QStringList texts = labelTexts(contact);
        for (const char *t : {"Acme <b>Tiles</b>", "PHONE", "(555) 010-2000", "mobile", "(555) 000-1111", "phone 2",
                              "x204", "extension", "CHAT", "@ann", "ADDRESS", "NY 10001", "VIP"})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
        QCOMPARE(texts.count("Acme <b>Tiles</b>"), 1); // an organisation's name, no second line
        QVERIFY(!texts.contains("phone 3") && !texts.contains("EMAIL") && !texts.contains("NOTES"));
        // findChildren does not filter by visibility, so hidden labels are checked as well.
        for (QLabel *label : contact->findChildren<QLabel *>())
            QVERIFY(label->textFormat() != Qt::RichText);

        // Tooltips carry the raw number, not the formatted one. The call and message buttons share
        // it, so they are told apart by their order.
        buttonWithTip(contact, "5550102000", 0)->click(); // call
        buttonWithTip(contact, "5550102000", 1)->click(); // message
        buttonWithTip(contact, "ann", 0)->click();
        buttonWithTip(contact, "ann", 1)->click();
        contact->d->openButton->click();
        QCOMPARE(calls, (QStringList{"open 5550102000 (555) 010-2000", "call 5550102000",
                                     "message 5550102000 Acme <b>Tiles</b>", "chat ann", "video ann",
                                     "open 5550102000 Acme <b>Tiles</b>"}));
        QVERIFY(standIn.requests({}, kPort).isEmpty()); // the screen's lookup, not the service's search
    }

    void initialsAndNames_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("last name only") << QVariantMap{{"firstname", ""}, {"lastname", "Lee"}} << "Lee" << "L";
        // Initials come from the first two words of the whole name, upper-cased, so "ann marie
        // Lee" gives AM and the last name adds nothing.
        QTest::newRow("three words") << QVariantMap{{"firstname", "ann marie"}, {"lastname", "Lee"}} << "ann marie Lee"
                                     << "AM";
        // A name made of digits gives its first three digits instead of a single letter.
        QTest::newRow("digits") << QVariantMap{{"firstname", "5550102000"}} << "5550102000" << "555";
        QTest::newRow("nothing") << QVariantMap{} << "Unknown" << "U";
    }
    void initialsAndNames()
    {
        QFETCH(QVariantMap, map);
        QFETCH(QString, name);
        QFETCH(QString, initials);
        contact = new ApptContactTileController;
        contact->lookupContact = [map](const QString &, QObject *, std::function<void(const QVariantMap &)> done) {
            // The empty row is sent as a contact holding only a note, so the tile gets a contact
            // without any name field. Calling done at once means the card is ready when load()
            // returns.
            done(map.isEmpty() ? QVariantMap{{"note", "n"}} : map);
        };
        contact->load();
        QCOMPARE(contact->d->displayName(), name);
        QCOMPARE(contactInitials(name), initials);
        QVERIFY(labelTexts(contact).contains(name));
    }

    // Notes newest first by their dateTime text, with their meta lines.
    void notesOrder_data()
    {
        QTest::addColumn<QJsonArray>("reply");
        QTest::addColumn<QStringList>("bodies");
        QTest::addColumn<QStringList>("metas");
        const QLocale locale;
        // Expected times are built with the default locale, so the rows do not depend on the
        // machine's language or clock format.
        const auto at = [&](int h, int m) {
            return locale.toString(QDate(2026, 3, 4), QStringLiteral("MMM d, yyyy")) + " at "
                   + locale.toString(QTime(h, m), QLocale::ShortFormat);
        };
        const auto note = [](const QJsonValue &text, const QJsonValue &when, const QJsonValue &author) {
            QJsonObject o{{"noteText", text}, {"authorName", author}};
            // An undefined value leaves the key out. QJsonValue() is null, not undefined, so Zoe's
            // note carries an explicit null date.
            if (!when.isUndefined())
                o["dateTime"] = when;
            return o;
        };
        // b and d share 14:30 and stay in reply order, ahead of c at 11:15 and a at 9:00.
        QTest::newRow("newest first, equal times keep their order")
            << QJsonArray{note("a", "2026-03-04T09:00:00", "Ann"), note("b", "2026-03-04T14:30:00", "Bo"),
                          note("c", "2026-03-04T11:15:00", "Cy"), note("d", "2026-03-04T14:30:00", "Di")}
            << QStringList{"b", "d", "c", "a"}
            << QStringList{"Bo \u00b7 " + at(14, 30), "Di \u00b7 " + at(14, 30), "Cy \u00b7 " + at(11, 15),
                           "Ann \u00b7 " + at(9, 0)};
        // Four entries give three cards, as the plain string is dropped. The number 5 and null are
        // not date strings, so those notes follow the dated one in reply order. A numeric text
        // becomes an empty body and a numeric author becomes "Unknown", while an empty author
        // leaves the meta line starting with the separator.
        QTest::newRow("no date string last; wrong-typed author; empty author kept")
            << QJsonArray{note("x", 5, 7), "not a note", note("<i>y</i>", "2026-03-04T10:00:00Z", ""),
                          note(3, QJsonValue(), "Zoe")}
            << QStringList{"<i>y</i>", "x", ""} << QStringList{" \u00b7 " + at(10, 0), "Unknown", "Zoe"};
        // The hour is taken as written, so 10:00 at +05:00 still shows 10:00. The second text
        // lacks one digit of its seconds, so its meta line is the author alone.
        QTest::newRow("zone suffix and fractions ignored; 18 characters show no date")
            << QJsonArray{note("z", "2026-03-04T10:00:00.123+05:00", "Ann"), note("s", "2026-03-04T10:00:0", "Bo")}
            << QStringList{"z", "s"} << QStringList{"Ann \u00b7 " + at(10, 0), "Bo"};
    }
    void notesOrder()
    {
        QFETCH(QJsonArray, reply);
        QFETCH(QStringList, bodies);
        QFETCH(QStringList, metas);
        const QString number = "+1 (555) 010-0199";
        QVERIFY(seedStore(standIn, QJsonObject{{"notes", QJsonObject{{number, reply}}}}));
        notes = new ApptNotesTileController;
        notes->number = number;
        notes->name = "Ann";
        notes->resize(380, 600);
        notes->load();
        notes->show();
        // Checked before any reply can arrive: the title depends on the name alone.
        QCOMPARE(notes->d->titleLabel->text(), QString("Notes \u2014 Ann"));
        QTRY_COMPARE_WITH_TIMEOUT(notes->findChildren<QFrame *>("apptNoteCard").size(), bodies.size(), kWait);
        QStringList shownBodies, shownMetas;
        for (QFrame *card : notes->findChildren<QFrame *>("apptNoteCard")) {
            // Each card must hold exactly two labels, the meta line first and the body second; the
            // count is checked before indexing.
            const QList<ApptLabel *> labels = card->findChildren<ApptLabel *>();
            QCOMPARE(labels.size(), 2);
            shownMetas << labels[0]->text();
            shownBodies << labels[1]->text();
            QVERIFY(labels[1]->textFormat() != Qt::RichText);
        }
        QCOMPARE(shownBodies, bodies);
        QCOMPARE(shownMetas, metas);
        QVERIFY(!notes->d->statusLabel->isVisible());
        // The number goes into the path with its spaces encoded and its plus sign and brackets
        // kept. value(0) gives an empty string if nothing was requested, so the comparison fails
        // cleanly.
        QCOMPARE(requestLines(standIn).value(0), QString("GET /api/notes/+1%20(555)%20010-0199"));
    }

    void notesStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // A successful reply that is not an array counts as a failed load, not as an empty list.
        QTest::newRow("an object") << 200 << QJsonValue(QJsonObject{{"noteText", "a"}}) << "" << "Could not load notes.";
        QTest::newRow("empty") << 200 << QJsonValue(QJsonArray{}) << "" << "No notes for this customer.";
        // Entries that are not objects are dropped, which leaves the same message as an empty
        // array.
        QTest::newRow("strings only") << 200 << QJsonValue(QJsonArray{"a", "b"}) << "" << "No notes for this customer.";
        QTest::newRow("error") << 500 << QJsonValue(QJsonObject{{"error", "Notes are down"}}) << "" << "Notes are down";
    }
    void notesStatus()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, reply);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QVERIFY(override(standIn, "GET", "/api/notes/*", status, reply));
        notes = new ApptNotesTileController;
        notes->number = "5550100199";
        notes->name = name;
        bool closed = false;
        notes->onClose = [&] { closed = true; };
        notes->load();
        notes->show();
        // Every row has an empty name, so the title has no dash after it.
        QCOMPARE(notes->d->titleLabel->text(), QString("Notes"));
        QTRY_COMPARE_WITH_TIMEOUT(notes->d->statusLabel->text(), text, kWait);
        // isVisible() also needs the tile itself to be shown, unlike the check in labelTexts().
        QVERIFY(notes->d->statusLabel->isVisible());
        QVERIFY(notes->findChildren<QFrame *>("apptNoteCard").isEmpty());
        // The click runs onClose before it returns, so the flag can be read on the next line.
        buttonWithTip(notes, "Close")->click();
        QVERIFY(closed);
    }
};

// Supplies main() with the application object the widgets need. The class is declared in this
// source file, so its moc output has to be included below.
QTEST_MAIN(tst_ApptTiles)
#include "tst_appttiles.moc"
