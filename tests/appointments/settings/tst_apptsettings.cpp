// The appointment settings screen against the stand-in's appointment service (offscreen): which
// cards a user gets, what their rows read, what deletes, toggles and editors send, and that the
// overlay never loses unsaved edits or deletes on Return.
#include "AppointmentManager.h"
#include "ApptCalendarEditorController.h"
#include "ApptFormView.h"
#include "ApptLabel.h"
#include "ApptSettingsViewController.h"
#include "ApptTypeSheetController.h"
#include "KTApptStandIn.h"
#include "KTAppearance.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTTestWheel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using namespace KTApptStandIn;

namespace {
constexpr int kWait = 20000;

QString plain(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().replace(QChar(0xA0), QLatin1Char(' '));
}

QJsonObject bodyOf(const QJsonValue &request)
{
    return QJsonDocument::fromJson(request["body"].toString().toUtf8()).object();
}

QJsonArray requestsWith(KTTestStandIn &standIn, const QString &part)
{
    QJsonArray out;
    for (const QJsonValue &r : standIn.requests({}, kPort))
        if ((r["method"].toString() + QLatin1Char(' ') + r["url"].toString()).contains(part))
            out.append(r);
    return out;
}

QDialog *alert(const QString &title = {})
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *d = qobject_cast<QDialog *>(w);
        if (d && d->isVisible() && (title.isEmpty() || d->windowTitle() == title))
            return d;
    }
    return nullptr;
}

QString alertDetail(QDialog *d)
{
    auto *l = d ? d->findChild<QLabel *>(QStringLiteral("apptAlertDetail")) : nullptr;
    return l ? l->text() : QString();
}

void answer(QDialog *d, int index)
{
    d->findChild<QPushButton *>(QStringLiteral("apptAlertButton%1").arg(index))->click();
}

void closeDialogs()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w) && w->isVisible())
            w->close();
}

// An account: an admin (or not), with a "MINE" calendar (or not), some schedules and types.
QJsonObject storeFor(bool admin, bool mine)
{
    QJsonArray calendars{QJsonObject{{"rid", 20}, {"name", "Front"}, {"kind", "SHARED"}, {"active", true},
                                     {"resource_count", 2}}};
    if (mine)
        calendars.append(QJsonObject{{"rid", 21}, {"name", "Mine"}, {"kind", "MINE"}, {"resource_ids", QJsonArray{1}}});
    return QJsonObject{
        {"auth", QJsonObject{{"is_admin", admin}, {"user_rid", 7}, {"reminder_default_template", "See you {date}"}}},
        {"calendars", calendars},
        {"resources", QJsonArray{QJsonObject{{"rid", 1}, {"name", "Room A"}, {"active", true}, {"is_owner", true},
                                             {"calendar_ids", QJsonArray{20}}, {"slot_capacity", 2}},
                                 QJsonObject{{"rid", 2}, {"name", "Room B"}, {"active", false}}}},
        {"appt_types", QJsonArray{QJsonObject{{"rid", 30}, {"name", "Consult"}, {"active", true}, {"duration_minutes", 30},
                                              {"resource_ids", QJsonArray{1}}}}},
    };
}
} // namespace

class TestApptSettings : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    ApptSettingsViewController *screen = nullptr;

    QList<QWidget *> cards() const
    {
        QList<QWidget *> out;
        if (auto *column = screen->findChild<QWidget *>(QStringLiteral("apptSettingsColumn")))
            for (QWidget *card : column->findChildren<QWidget *>(QStringLiteral("apptSettingsCard"), Qt::FindDirectChildrenOnly))
                // Old cards are hidden at once; new ones are shown by their layout a turn later.
                if (!(card->testAttribute(Qt::WA_WState_ExplicitShowHide) && card->isHidden()))
                    out << card;
        return out;
    }
    QStringList cardTitles() const
    {
        QStringList titles;
        for (QWidget *card : cards())
            titles << card->findChild<ApptLabel *>(QStringLiteral("apptSettingsCardTitle"))->text();
        return titles;
    }
    QWidget *card(const QString &title) const
    {
        for (QWidget *c : cards())
            if (c->findChild<ApptLabel *>(QStringLiteral("apptSettingsCardTitle"))->text() == title)
                return c;
        return nullptr;
    }
    // The rows of a card as plain text (title and badges, a line break, the subtitle).
    QStringList rowTexts(const QString &cardTitle) const
    {
        QStringList out;
        if (QWidget *c = card(cardTitle))
            for (QLabel *l : c->findChildren<QLabel *>(QStringLiteral("apptSettingsRowText")))
                out << plain(l->text());
        return out;
    }
    QWidget *row(const QString &cardTitle, const QString &title) const
    {
        if (QWidget *c = card(cardTitle))
            for (QLabel *l : c->findChildren<QLabel *>(QStringLiteral("apptSettingsRowText")))
                if (plain(l->text()).startsWith(title))
                    return l->parentWidget();
        return nullptr;
    }
    QStringList controls(QWidget *r) const
    {
        QStringList out;
        for (QWidget *w : r->findChildren<QWidget *>()) {
            if (auto *b = qobject_cast<QPushButton *>(w))
                out << b->text();
            else if (qobject_cast<QCheckBox *>(w))
                out << QStringLiteral("[active]");
        }
        return out;
    }
    QPushButton *rowButton(const QString &cardTitle, const QString &title, const QString &text) const
    {
        QWidget *r = row(cardTitle, title);
        if (r)
            for (QPushButton *b : r->findChildren<QPushButton *>())
                if (b->text() == text)
                    return b;
        return nullptr;
    }
    QPushButton *cardButton(const QString &cardTitle) const
    {
        QWidget *c = card(cardTitle);
        return c ? c->findChild<QPushButton *>(QStringLiteral("apptSettingsCardButton")) : nullptr;
    }
    QString overlayTitle() const
    {
        auto *l = screen->findChild<ApptLabel *>(QStringLiteral("apptSettingsEditorTitle"));
        return l ? l->text() : QString();
    }
    // The editor's title is refreshed on a beat: waits for its next beat.
    bool waitTitleRefresh() const
    {
        QTimer *titleTimer = nullptr;
        for (QTimer *t : screen->findChildren<QTimer *>())
            if (t->interval() == 700 && t->isActive())
                titleTimer = t;
        if (!titleTimer)
            return false;
        QSignalSpy ticks(titleTimer, &QTimer::timeout);
        return ticks.wait(kWait);
    }
    bool overlayOpen() const { return screen->findChild<QWidget *>(QStringLiteral("apptSettingsEditorHeader")) != nullptr; }
    QPushButton *overlaySave() const { return screen->findChild<QPushButton *>(QStringLiteral("apptSettingsEditorSave")); }
    QPushButton *overlayCancel() const
    {
        return screen->findChild<QPushButton *>(QStringLiteral("apptSettingsEditorCancel"));
    }
    int count(const QString &part) { return int(requestsWith(standIn, part).size()); }

    // Loads a store and waits until the screen shows it: a row named "Sentinel" from the load
    // before proves the new answer has been applied once it is gone.
    bool show(const QJsonObject &store)
    {
        QJsonObject sentinel = storeFor(true, false);
        sentinel["calendars"] = QJsonArray{QJsonObject{{"rid", 99}, {"name", "Sentinel"}}};
        if (!seedStore(standIn, sentinel))
            return false;
        screen->reload();
        if (!QTest::qWaitFor([&] { return rowTexts("Calendars").join("|").contains("Sentinel"); }, kWait))
            return false;
        if (!seedStore(standIn, store))
            return false;
        standIn.control("DELETE", "/requests");
        screen->reload();
        return QTest::qWaitFor(
            [&] {
                for (QWidget *c : cards())
                    for (QLabel *l : c->findChildren<QLabel *>())
                        if (l->text().contains("Sentinel"))
                            return false;
                return true;
            },
            kWait);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    void init()
    {
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        screen = new ApptSettingsViewController;
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
    }

    void cleanup()
    {
        closeDialogs();
        delete screen;
        screen = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The cards follow the two facts of the boot bundle; only an admin with a personal calendar
    // loads the shared calendars.
    void cardsByRole_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("admin with MINE") << true << true
                                         << QStringList{"Shared calendars", "My calendars", "Appointment Resources",
                                                        "Appointment Types"};
        QTest::newRow("admin without") << true << false
                                       << QStringList{"Calendars", "Appointment Resources", "Appointment Types"};
        QTest::newRow("member with MINE") << false << true << QStringList{"My schedules", "My calendars"};
        QTest::newRow("member without") << false << false << QStringList{};
    }

    void cardsByRole()
    {
        QFETCH(bool, admin);
        QFETCH(bool, mine);
        QFETCH(QStringList, titles);
        QVERIFY(show(storeFor(admin, mine)));
        QCOMPARE(cardTitles(), titles);
        // A second reload proves the first answer's follow-ups were all sent.
        screen->reload();
        QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/bundle/boot"), 2, kWait);
        if (admin && mine) {
            QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/calendars?scope=settings"), 2, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(rowTexts("Shared calendars").size(), 1, kWait);
        } else {
            QTest::qWait(200);
            QCOMPARE(count("/api/calendars?scope=settings"), 0);
        }
    }

    // "is_admin" as text or number, and a bundle that is a list changes nothing.
    void lenientAdminAndMalformedBundle()
    {
        QJsonObject store = storeFor(false, false);
        store["auth"] = QJsonObject{{"is_admin", "true"}};
        QVERIFY(show(store));
        QCOMPARE(cardTitles(), (QStringList{"Calendars", "Appointment Resources", "Appointment Types"}));
        QVERIFY(override(standIn, "GET", "/api/bundle/boot", 200, J("[1, 2]")));
        screen->reload();
        QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/bundle/boot"), 2, kWait);
        QTest::qWait(200);
        QCOMPARE(cardTitles(), (QStringList{"Calendars", "Appointment Resources", "Appointment Types"}));
    }

    // What the rows read: subtitles, plurals, badges in their order, names that are internal,
    // capacity below 1, calendar names from ids, the owner badge; service text stays text.
    void rowTexts_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("rows");
        const QString admin = "{'auth': {'is_admin': true}, ";
        QTest::newRow("calendars: plurals, description, internal, unnamed")
            << admin + "'calendars': [{'rid': 1, 'name': 'Desk', 'resource_count': 1},"
                       "{'rid': 2, 'name': 'Front', 'resource_count': 3, 'description': 'Front desk'},"
                       "{'rid': 3, 'name': '__internal'}, {'rid': 4, 'name': 5}, {'rid': 5, 'name': '<b>x</b>'}]}"
            << "Calendars"
            << QStringList{"Desk\n1 Appointment Resource", "Front\n3 Appointment Resources · Front desk",
                           "(unnamed)\n0 Appointment Resources", "<b>x</b>\n0 Appointment Resources"};
        QTest::newRow("resources: badges, capacity, calendar names, feeds")
            << admin + "'calendars': [{'rid': 10, 'name': 'North'}, {'rid': 11, 'name': 'South'}],"
                       "'resources': [{'rid': 1, 'name': 'A', 'ai_access': 'BOOK', 'sharing': 'LISTED', 'user_rid': 7,"
                       " 'user_name': 'Ann', 'calendar_ids': [10, null, 11, 77], 'slot_capacity': 2, 'feed_count': 1},"
                       "{'rid': 2, 'name': 'B', 'ai_access': 'book', 'user_rid': 3, 'calendar_name': 'Main',"
                       " 'slot_capacity': -2, 'feed_count': 3},"
                       "{'rid': 3, 'name': 'C', 'is_private': true}, {'rid': 4, 'name': '__hidden'}]}"
            << "Appointment Resources"
            << QStringList{"A  AI BOOK  PRIVATE  👤 Ann\nNorth, South · capacity 2 · 1 external calendar",
                           "B  👤\nMain · capacity 1 · 3 external calendars",
                           // on no calendar the line starts with the separator (its blank collapses in rich text)
                           "C  PRIVATE\n· capacity 1"};
        QTest::newRow("types: badges in order, minutes and schedules")
            << admin + "'appt_types': [{'rid': 1, 'name': 'All', 'reminder_enabled': true, 'confirm_ask': true,"
                       " 'invite_on_book': true, 'video_enabled': 'yes', 'duration_minutes': 30, 'resource_ids': [4]},"
                       "{'rid': 2, 'name': 'None', 'duration_minutes': 45, 'resource_ids': []}, {'rid': 3, 'name': '__x'}]}"
            << "Appointment Types"
            << QStringList{"All  🔔 REMINDER  ✓? CONFIRM  ✉ INVITES  ▶ VIDEO\n30 min · 1 Appointment Resource",
                           "None\n45 min · 0 Appointment Resources"};
        QTest::newRow("my schedules: owned only, visibility, link badge")
            << "{'auth': {'is_admin': false}, 'calendars': [{'rid': 10, 'name': 'North', 'kind': 'MINE'}],"
               "'resources': [{'rid': 1, 'name': 'Mine', 'is_owner': true, 'active': true, 'sharing': 'LISTED',"
               " 'calendar_ids': [10], 'booking_link': {}},"
               "{'rid': 2, 'name': 'Off', 'is_owner': true, 'booking_link': null},"
               "{'rid': 3, 'name': 'Theirs', 'user_rid': 7}]}"
            << "My schedules"
            << QStringList{"Mine  BOOKING LINK\nOnly some people · On North",
                           "Off  INACTIVE\nEveryone in the account · Not on any calendar"};
        QTest::newRow("my calendars: kinds, schedule names")
            << "{'auth': {}, 'calendars': [{'rid': 10, 'name': 'Mine', 'kind': 'MINE', 'resource_ids': [1, null, 9, 2]},"
               "{'rid': 11, 'name': '__own', 'kind': 'OWNED'}, {'rid': 12, 'name': 'Shared', 'kind': 'SHARED'}],"
               "'resources': [{'rid': 1, 'name': 'Room A'}, {'rid': 2, 'name': 'Room B'}]}"
            << "My calendars" << QStringList{"Mine\nRoom A, Room B", "__own\nNo schedules yet"};
    }

    void rowTexts()
    {
        QFETCH(QString, store);
        QFETCH(QString, card);
        QFETCH(QStringList, rows);
        QVERIFY(show(J(store.toUtf8().constData()).toObject()));
        QCOMPARE(rowTexts(card), rows);
    }

    // Controls per row: the admin's schedule row with and without personal calendars, the
    // personal calendar never removable, the shared calendar's menu action only while useful.
    void rowControls()
    {
        QVERIFY(show(storeFor(true, false)));
        QCOMPARE(controls(row("Appointment Resources", "Room A")),
                 (QStringList{"Users", "Edit", "Copy", "[active]", "✕"}));
        QCOMPARE(controls(row("Calendars", "Front")), (QStringList{"Users", "Edit", "[active]", "✕"}));

        QJsonObject store = storeFor(true, true);
        store["calendars"] = J("[{'rid': 20, 'name': 'On', 'kind': 'SHARED', 'active': true, 'viewer_count': 1},"
                               " {'rid': 22, 'name': 'Off', 'kind': 'SHARED', 'in_menu': true, 'viewers_all': true,"
                               "  'viewer_count': 4, 'resource_count': 2},"
                               " {'rid': 23, 'name': 'Many', 'active': true, 'in_menu': true, 'viewer_count': 4},"
                               " {'rid': 24, 'name': '__hidden', 'kind': 'SHARED'},"
                               " {'rid': 25, 'name': 'Own', 'kind': 'OWNED'}, {'rid': 21, 'name': 'Mine', 'kind': 'MINE'}]");
        QVERIFY(show(store));
        QCOMPARE(controls(row("Appointment Resources", "Room A")),
                 (QStringList{"Appears on", "Who can see", "Edit", "Copy", "[active]", "✕"}));
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts("Shared calendars"),
                                  (QStringList{"On\n0 schedules · Viewers: 1 person",
                                               "Off  INACTIVE  IN MY MENU\n2 schedules · Viewers: Everyone",
                                               "Many  IN MY MENU\n0 schedules · Viewers: 4 people"}),
                                  kWait);
        QCOMPARE(controls(row("Shared calendars", "On")),
                 (QStringList{"Open", "Members", "Viewers", "Edit", "Add to my menu", "✕"}));
        QCOMPARE(controls(row("Shared calendars", "Off")), (QStringList{"Open", "Members", "Viewers", "Edit", "✕"}));
        QCOMPARE(controls(row("My calendars", "Mine")), QStringList{"Edit"});
        QCOMPARE(controls(row("My calendars", "Own")), (QStringList{"Edit", "✕"}));
    }

    // A subtitle longer than the room beside the row's buttons is shown whole, over more lines,
    // not cut at the card's edge.
    void longSubtitleWraps()
    {
        QJsonObject store = storeFor(true, true);
        QJsonObject frontDesk = J("{'rid': 20, 'name': 'Front Desk', 'kind': 'SHARED', 'active': true, 'in_menu': true,"
                                  " 'viewers_all': true, 'resource_count': 3}")
                                    .toObject();
        frontDesk["description"] = QStringLiteral("Everyone's schedules and the meeting room");
        store["calendars"] = QJsonArray{frontDesk, J("{'rid': 21, 'name': 'Mine', 'kind': 'MINE'}")};
        QVERIFY(show(store));
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts("Shared calendars"),
                                  QStringList{"Front Desk  IN MY MENU\n3 schedules · Viewers: Everyone · Everyone's "
                                              "schedules and the meeting room"},
                                  kWait);
        QLabel *text = row("Shared calendars", "Front Desk")->findChild<QLabel *>(QStringLiteral("apptSettingsRowText"));
        // The label's text laid out at a width (-1: unwrapped).
        const auto textHeight = [text](qreal width) {
            QTextDocument doc;
            doc.setDefaultFont(text->font());
            doc.setDocumentMargin(0);
            doc.setHtml(text->text());
            doc.setTextWidth(width);
            return doc.size().height();
        };
        // At the label's width the subtitle takes more than one line, and the label is as tall as
        // all of it (read once the card has its width: before, the label may be wide enough for
        // one line).
        QTRY_VERIFY2(text->width() > 100 && textHeight(text->width()) > textHeight(-1)
                         && textHeight(text->width()) <= text->height(),
                     qPrintable(QStringLiteral("%1 px of text (%2 unwrapped) in a label %3 x %4")
                                    .arg(textHeight(text->width()))
                                    .arg(textHeight(-1))
                                    .arg(text->width())
                                    .arg(text->height())));
    }

    // More rows than the screen holds, with subtitles that wrap over two or three lines: every
    // row is as tall as its text, below the row before it, and the list scrolls, when it first
    // comes and after the cards are built again by switches of appearance.
    void longListKeepsWrappedRowsWhole()
    {
        QJsonObject store = storeFor(true, true);
        QJsonArray calendars{J("{'rid': 21, 'name': 'Mine', 'kind': 'MINE'}")};
        QJsonArray resources;
        for (int i = 0; i < 40; ++i)
            calendars.append(QJsonObject{{"rid", 100 + i}, {"name", QStringLiteral("Front desk calendar %1").arg(i)}, {"kind", "SHARED"},
                                         {"active", true}, {"resource_count", 3},
                                         {"description", "Everyone's schedules, the meeting rooms and the front desk"}});
        // Past 128 rows in one card the sum of their largest heights no longer fits in an int.
        for (int i = 0; i < 140; ++i)
            resources.append(QJsonObject{{"rid", 300 + i}, {"name", QStringLiteral("Schedule %1").arg(i)}, {"active", true},
                                         {"ai_access", "BOOK"}, {"user_rid", 7}, {"user_name", "Ann"},
                                         {"calendar_ids", QJsonArray{100 + i % 40, 101 + i % 39}}, {"slot_capacity", 1 + i % 3},
                                         {"feed_count", 1 + i % 2}});
        store["calendars"] = calendars;
        store["resources"] = resources;
        QVERIFY(show(store));
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts("Shared calendars").size(), 40, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts("Appointment Resources").size(), 140, kWait);
        const auto laidOut = [this](QString *why) {
            for (const QString title : {"Shared calendars", "Appointment Resources"}) {
                QWidget *c = card(title);
                if (!c)
                    return *why = "no card " + title, false;
                QList<QWidget *> rows;
                for (QLabel *l : c->findChildren<QLabel *>(QStringLiteral("apptSettingsRowText")))
                    rows << l->parentWidget();
                std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
                for (qsizetype i = 0; i < rows.size(); ++i) {
                    auto *text = rows.at(i)->findChild<QLabel *>(QStringLiteral("apptSettingsRowText"));
                    if (text->height() < text->heightForWidth(text->width()) || !rows.at(i)->rect().contains(text->geometry()))
                        return *why = QStringLiteral("%1, row %2 (%3): %4 px of text in %5 px, row %6 px")
                                          .arg(title).arg(i).arg(plain(text->text()).section('\n', 0, 0))
                                          .arg(text->heightForWidth(text->width())).arg(text->height())
                                          .arg(rows.at(i)->height()),
                               false;
                    if (i > 0 && rows.at(i)->y() <= rows.at(i - 1)->geometry().bottom())
                        return *why = QStringLiteral("%1, row %2 overlaps the row above").arg(title).arg(i), false;
                }
            }
            auto *scroll = screen->findChild<QScrollArea *>();
            if (scroll->verticalScrollBar()->maximum() < scroll->widget()->height() - scroll->viewport()->height()
                || scroll->widget()->height() < cards().constLast()->geometry().bottom())
                return *why = QStringLiteral("the list is %1 px, its last card ends at %2, the scroll bar goes to %3")
                                  .arg(scroll->widget()->height()).arg(cards().constLast()->geometry().bottom())
                                  .arg(scroll->verticalScrollBar()->maximum()),
                       false;
            return true;
        };
        QString why;
        QTRY_VERIFY2_WITH_TIMEOUT(laidOut(&why), qPrintable(why), kWait);
        const auto back = qScopeGuard([mode = KTAppearance::instance()->mode()] { KTAppearance::instance()->setMode(mode); });
        for (int mode : {KTAppearance::Light, KTAppearance::Dark, KTAppearance::Light}) {
            KTAppearance::instance()->setMode(mode);
            QTRY_VERIFY2_WITH_TIMEOUT(laidOut(&why), qPrintable(why), kWait);
        }
    }

    // The shared calendars card before, after a failed and after an empty settings answer; Open
    // emits the preview of the calendar the user clicked.
    void sharedCalendarsStates()
    {
        QVERIFY(overrideHeld(standIn, "calendars", "GET", "/api/calendars", 200, J("[]")));
        QVERIFY(show(storeFor(true, true)));
        auto emptyText = [&] {
            QWidget *c = card("Shared calendars");
            auto *l = c ? c->findChild<ApptLabel *>(QStringLiteral("apptSettingsCardEmpty")) : nullptr;
            return l ? l->text() : QString();
        };
        QCOMPARE(emptyText(), QStringLiteral("Loading…"));
        QVERIFY(standIn.release("calendars"));
        QTRY_COMPARE_WITH_TIMEOUT(emptyText(), QStringLiteral("No shared calendars."), kWait);
        QVERIFY(override(standIn, "GET", "/api/calendars", 403, J("{'error': 'Admins only', 'code': 'forbidden'}"), 1));
        screen->reload();
        QTRY_COMPARE_WITH_TIMEOUT(emptyText(), QStringLiteral("Could not load calendars: Admins only"), kWait);

        screen->reload();
        QTRY_COMPARE_WITH_TIMEOUT(rowTexts("Shared calendars").size(), 1, kWait);
        QSignalSpy preview(screen, &ApptSettingsViewController::didRequestPreviewOfCalendar);
        rowButton("Shared calendars", "Front", "Open")->click();
        QCOMPARE(preview.size(), 1);
        const auto info = preview.first().first().value<ApptCalendarInfo>();
        QCOMPARE(info.rid, 20);
        QCOMPARE(info.name, QStringLiteral("Front"));
    }

    // Deletes ask first; "Cancel" is the default, so neither Cancel nor Return sends anything.
    void deleteCancelAndReturnSendNothing_data()
    {
        QTest::addColumn<bool>("useReturn");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Return") << true;
    }

    void deleteCancelAndReturnSendNothing()
    {
        QFETCH(bool, useReturn);
        QVERIFY(show(storeFor(true, false)));
        QSignalSpy mutated(screen, &ApptSettingsViewController::didMutate);
        rowButton("Appointment Resources", "Room A", "✕")->click();
        QDialog *d = alert(QStringLiteral("Delete Appointment Resource “Room A”?"));
        QVERIFY(d);
        QCOMPARE(alertDetail(d), QStringLiteral("This can't be undone."));
        if (useReturn)
            QTest::keyClick(d, Qt::Key_Return);
        else
            answer(d, 1);
        QTRY_VERIFY(!alert());
        QTest::qWait(300);
        QCOMPARE(count("DELETE"), 0);
        QCOMPARE(mutated.size(), 0);
    }

    // "Delete" sends the delete; the outcome decides what follows.
    void deleteOutcomes_data()
    {
        QTest::addColumn<QString>("button"); // card, row
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status"); // 0: the stand-in's own answer
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("alertText"); // empty: no alert
        QTest::newRow("schedule deleted") << "Appointment Resources|Room B" << "/api/resources/2" << 0 << "" << "";
        QTest::newRow("type deleted") << "Appointment Types|Consult" << "/api/appt-types/30" << 0 << "" << "";
        QTest::newRow("calendar deleted") << "Calendars|Front" << "/api/calendars/20" << 0 << "" << "";
        QTest::newRow("403 with a message") << "Appointment Resources|Room B" << "/api/resources/2" << 403
                                            << "{'error': 'Not yours', 'code': 'forbidden'}" << "Not yours";
        QTest::newRow("403 without") << "Appointment Types|Consult" << "/api/appt-types/30" << 403 << "{}"
                                     << "Server error (HTTP 403)";
        QTest::newRow("500") << "Calendars|Front" << "/api/calendars/20" << 500 << "" << "Server error (HTTP 500)";
        QTest::newRow("has_appts in other case") << "Appointment Resources|Room B" << "/api/resources/2" << 409
                                                 << "{'error': 'Busy', 'code': 'has_appts'}" << "Busy";
    }

    void deleteOutcomes()
    {
        QFETCH(QString, button);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QString, alertText);
        QVERIFY(show(storeFor(true, false)));
        if (status)
            QVERIFY(override(standIn, "DELETE", path, status, reply.isEmpty() ? QJsonValue() : J(reply.toUtf8().constData()), 1));
        QSignalSpy mutated(screen, &ApptSettingsViewController::didMutate);
        rowButton(button.section('|', 0, 0), button.section('|', 1), "✕")->click();
        QDialog *d = alert();
        QVERIFY(d);
        answer(d, 0);
        QTRY_COMPARE_WITH_TIMEOUT(mutated.size(), 1, kWait);
        QCOMPARE(count("DELETE " + path), 1);
        if (alertText.isEmpty()) {
            QVERIFY(!alert());
            QTRY_VERIFY_WITH_TIMEOUT(row(button.section('|', 0, 0), button.section('|', 1)) == nullptr, kWait);
        } else {
            QDialog *error = alert(QStringLiteral("Couldn't save the change"));
            QVERIFY(error);
            QCOMPARE(alertDetail(error), alertText);
        }
        QTRY_COMPARE_WITH_TIMEOUT(count("GET /api/bundle/boot"), 2, kWait);
        QTest::qWait(200);
        QCOMPARE(mutated.size(), 1);
    }

    // A schedule with appointments cannot go: the service's "HAS_APPTS" leads to the offer to
    // deactivate, which sends {"active": false}; "Cancel" in the offer does nothing more.
    void hasAppointmentsOffersDeactivate()
    {
        QJsonObject store = storeFor(true, false);
        store["appointments"] = J("[{'rid': 500, 'resource_id': 1, 'start_at': '2026-12-20T15:00:00Z',"
                                  " 'end_at': '2026-12-20T15:30:00Z', 'timezone': 'UTC'}]");
        QVERIFY(show(store));
        QSignalSpy mutated(screen, &ApptSettingsViewController::didMutate);

        for (int offerAnswer : {1, 0}) {
            rowButton("Appointment Resources", "Room A", "✕")->click();
            answer(alert(), 0);
            const QString title = QStringLiteral("“Room A” has appointments and can't be deleted");
            QTRY_VERIFY_WITH_TIMEOUT(alert(title), kWait);
            QCOMPARE(alertDetail(alert(title)),
                     QStringLiteral("You can deactivate it instead — it stays for history but is hidden from booking."));
            QCOMPARE(mutated.size(), 0);
            answer(alert(title), offerAnswer);
            QTRY_VERIFY(!alert());
        }
        QTRY_COMPARE_WITH_TIMEOUT(mutated.size(), 1, kWait);
        const QJsonArray puts = requestsWith(standIn, "PUT /api/resources/1");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(bodyOf(puts.first()), J("{'active': false}").toObject());
        QCOMPARE(count("DELETE /api/resources/1"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(controls(row("Appointment Resources", "Room A")).contains("[active]")
                                     && !row("Appointment Resources", "Room A")->findChild<QCheckBox *>()->isChecked(),
                                 kWait);
    }

    // The Active box sends its new state; a refusal is reported and the box shows the service's
    // value again.
    void activeToggle()
    {
        QVERIFY(show(storeFor(true, false)));
        QSignalSpy mutated(screen, &ApptSettingsViewController::didMutate);
        row("Appointment Types", "Consult")->findChild<QCheckBox *>()->click();
        QTRY_COMPARE_WITH_TIMEOUT(mutated.size(), 1, kWait);
        QCOMPARE(bodyOf(requestsWith(standIn, "PUT /api/appt-types/30").first()), J("{'active': false}").toObject());
        QTRY_VERIFY_WITH_TIMEOUT(!row("Appointment Types", "Consult")->findChild<QCheckBox *>()->isChecked(), kWait);

        QVERIFY(override(standIn, "PUT", "/api/resources/1", 403, QJsonValue(), 1));
        row("Appointment Resources", "Room A")->findChild<QCheckBox *>()->click();
        QTRY_COMPARE_WITH_TIMEOUT(mutated.size(), 2, kWait);
        QVERIFY(alert(QStringLiteral("Couldn't save the change")));
        QTRY_VERIFY_WITH_TIMEOUT(row("Appointment Resources", "Room A")->findChild<QCheckBox *>()->isChecked(), kWait);
    }

    // "Add to my menu" puts the user on the viewers once, however often it is clicked while its
    // request is out; a failure shows the save alert.
    void addToMenuOnce()
    {
        QJsonObject store = storeFor(true, true);
        QVERIFY(show(store));
        QTRY_VERIFY_WITH_TIMEOUT(rowButton("Shared calendars", "Front", "Add to my menu"), kWait);
        QJsonObject o{{"method", "POST"}, {"path", "/api/calendars/20/users"}, {"pass", true}, {"delayMs", 800}, {"count", 1}};
        standIn.control("POST", "/appointments/override", QJsonDocument(o).toJson(QJsonDocument::Compact));
        QSignalSpy mutated(screen, &ApptSettingsViewController::didMutate);
        QPushButton *add = rowButton("Shared calendars", "Front", "Add to my menu");
        add->click();
        add->click();
        QTRY_COMPARE_WITH_TIMEOUT(mutated.size(), 1, kWait);
        const QJsonArray posts = requestsWith(standIn, "POST /api/calendars/20/users");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(bodyOf(posts.first()), J("{'user_rid': 7}").toObject());

        QVERIFY(override(standIn, "POST", "/api/calendars/20/users", 500, QJsonValue(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(rowButton("Shared calendars", "Front", "Add to my menu"), kWait);
        rowButton("Shared calendars", "Front", "Add to my menu")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alert(QStringLiteral("Couldn't save the change")), kWait);
        QCOMPARE(alertDetail(alert()), QStringLiteral("Server error (HTTP 500)"));
        QCOMPARE(mutated.size(), 1);
    }

    // The overlay: the form's title, Return in a line edit saves, Cancel on a clean form closes
    // without a question, a dirty form asks with "Keep Editing" as the default.
    void overlaySavesAndGuards()
    {
        QVERIFY(show(storeFor(true, false)));
        QSignalSpy mutated(screen, &ApptSettingsViewController::didMutate);
        cardButton("Appointment Types")->click();
        QVERIFY(overlayOpen());
        QCOMPARE(overlayTitle(), QStringLiteral("New Appointment Type"));
        QVERIFY(!screen->findChild<QWidget *>(QStringLiteral("apptSettingsColumn"))->isVisibleTo(screen));
        QVERIFY(overlayCancel()->isVisibleTo(screen));
        auto *form = screen->findChild<ApptFormView *>();
        QVERIFY(form && form->isEmbedded());

        // Cancel with nothing typed: no question, closed, nothing sent.
        overlayCancel()->click();
        QVERIFY(!alert());
        QTRY_VERIFY(!overlayOpen());
        QCOMPARE(mutated.size(), 0);

        cardButton("Appointment Types")->click();
        // The form's baseline, which it otherwise takes once building has settled.
        screen->findChild<ApptFormView *>()->markClean();
        auto *name = screen->findChild<QLineEdit *>(QStringLiteral("apptTypeName"));
        QTest::keyClicks(name, "Walk-in");
        QTRY_VERIFY(screen->findChild<ApptFormView *>()->isDirty());
        QTRY_COMPARE(overlayTitle(), QStringLiteral("New Appointment Type  —  edited"));
        overlayCancel()->click();
        QDialog *discard = alert(QStringLiteral("Discard unsaved changes?"));
        QVERIFY(discard);
        QCOMPARE(alertDetail(discard), QStringLiteral("Your changes to New Appointment Type have not been saved."));
        QTest::keyClick(discard, Qt::Key_Return); // "Keep Editing"
        QTRY_VERIFY(!alert());
        QVERIFY(overlayOpen());
        QCOMPARE(name->text(), QStringLiteral("Walk-in"));

        // Return in the name saves through the form's own Save; the overlay closes and reloads.
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(mutated.size(), 1, kWait);
        QVERIFY(!overlayOpen());
        QCOMPARE(count("POST /api/appt-types"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(row("Appointment Types", "Walk-in"), kWait);

        // Discard on a dirty form closes it through the form's Cancel: nothing is sent.
        rowButton("Appointment Types", "Walk-in", "Edit")->click();
        QCOMPARE(overlayTitle(), QStringLiteral("Appointment Type"));
        screen->findChild<ApptFormView *>()->markClean();
        auto *edit = screen->findChild<QLineEdit *>(QStringLiteral("apptTypeName"));
        QTest::keyClicks(edit, "!");
        QTRY_VERIFY(screen->findChild<ApptFormView *>()->isDirty());
        // Shortcuts need the active window (the dialogs before took activation away).
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(alert(QStringLiteral("Discard unsaved changes?")));
        answer(alert(), 1);
        QTRY_VERIFY(!overlayOpen());
        QTest::qWait(200);
        QCOMPARE(count("PUT /api/appt-types"), 0);
        QCOMPARE(mutated.size(), 1);
    }

    // The schedule editor fills its lists and hours from answers that come after it is shown. A
    // click into Name before they arrive is no edit: the sheet reads as unchanged and Cancel
    // closes it without a question; typing still asks.
    void scheduleEditorClickBeforeAnswers()
    {
        QJsonObject store = storeFor(true, false);
        store["organizations"] = J("[{'rid': 2, 'organization_name': 'North'}]");
        store["phoneSchedules"] = J("[{'rid': 5, 'name': 'Day line'}]");
        store["accountUsers"] = J("[{'rid': 7, 'contact_name': 'Ann Lee'}, {'rid': 8, 'contact_name': 'Bo Ray'}]");
        store["hours"] = J("{'1': [{'day_of_week': 0, 'start_time': '10:00', 'end_time': '14:00'}]}");
        store["refs"] = J("[{'rid': 40, 'resource_id': 1, 'ref_resource_name': 'Room B', 'capacity_reduction': 1}]");
        store["feeds"] = J("[{'rid': 50, 'resource_id': 1, 'name': 'Personal'}]");
        QVERIFY(show(store));
        for (const char *path : {"/api/organizations", "/api/phone-schedules", "/api/account-users", "/api/resources/1/hours"})
            QVERIFY(hold(standIn, "answers", "GET", path, 1));
        // The linked schedules and external calendars come last, after the form has settled.
        for (const char *path : {"/api/resources/1/refs", "/api/resources/1/feeds"})
            QVERIFY(hold(standIn, "lists", "GET", path, 1));
        rowButton("Appointment Resources", "Room A", "Edit")->click();
        QCOMPARE(overlayTitle(), QStringLiteral("Appointment Resource"));
        const auto nameField = [this]() -> QLineEdit * {
            for (QLineEdit *l : screen->findChildren<QLineEdit *>())
                if (l->placeholderText() == QLatin1String("Appointment Resource name"))
                    return l;
            return nullptr;
        };
        auto *form = screen->findChild<ApptFormView *>();
        QLineEdit *name = nameField();
        QVERIFY(name);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("answers"), 4, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("lists"), 2, kWait);
        // Sunday's row of the hours, closed until the schedule's hours arrive (read before the
        // release: the answers may be taken in while the release itself is waited for).
        QCheckBox *sunday = nullptr;
        for (ApptLabel *l : form->findChildren<ApptLabel *>())
            if (l->text() == QLatin1String("Sun"))
                sunday = l->parentWidget()->findChild<QCheckBox *>();
        QVERIFY(sunday && !sunday->isChecked());
        QTest::mouseClick(name, Qt::LeftButton);
        QVERIFY(standIn.release("answers"));
        const auto answered = [&] {
            QStringList found;
            for (QComboBox *c : form->findChildren<QComboBox *>())
                for (const char *entry : {"North", "Day line", "Bo Ray"})
                    if (c->findText(QString::fromUtf8(entry)) >= 0 && !found.contains(QLatin1String(entry)))
                        found << QLatin1String(entry);
            return found.size() == 3 && sunday->isChecked();
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), kWait);
        QTest::qWait(1700); // longer than the form's settle
        QVERIFY(standIn.release("lists"));
        const auto listed = [&] {
            bool refShown = false, feedShown = false;
            for (QPushButton *b : form->findChildren<QPushButton *>())
                refShown = refShown || b->text().startsWith(QLatin1String("Room B"));
            for (QLabel *l : form->findChildren<QLabel *>())
                feedShown = feedShown || (l->property("apptFeedTitle").toBool() && l->text().contains(QLatin1String("Personal")));
            return refShown && feedShown;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), kWait);
        // A refresh of the title after the answers.
        QVERIFY(waitTitleRefresh());
        QCOMPARE(overlayTitle(), QStringLiteral("Appointment Resource"));
        QVERIFY(!form->isDirty());
        overlayCancel()->click();
        QVERIFY(!alert());
        QTRY_VERIFY(!overlayOpen());

        // The same sheet, typed into.
        rowButton("Appointment Resources", "Room A", "Edit")->click();
        QVERIFY((name = nameField()));
        QTest::mouseClick(name, Qt::LeftButton);
        QTest::keyClicks(name, " B");
        QTRY_COMPARE_WITH_TIMEOUT(overlayTitle(), QStringLiteral("Appointment Resource  —  edited"), kWait);
        overlayCancel()->click();
        QDialog *discard = alert(QStringLiteral("Discard unsaved changes?"));
        QVERIFY(discard);
        answer(discard, 0); // "Keep Editing"
        QTRY_VERIFY(!alert());
        QVERIFY(overlayOpen());
        QCOMPARE(name->text(), QStringLiteral("Room A B"));
    }

    // The wheel over the schedule sheet scrolls it: Sunday's start time and the phone schedule,
    // not focused, keep their values and the sheet stays unedited; a focused field takes the turn.
    void scheduleEditorWheelScrollsTheSheet()
    {
        QJsonObject store = storeFor(true, false);
        store["phoneSchedules"] = J("[{'rid': 5, 'name': 'Day line'}, {'rid': 6, 'name': 'Night line'}]");
        store["hours"] = J("{'1': [{'day_of_week': 0, 'start_time': '08:00', 'end_time': '17:00'}]}");
        QVERIFY(show(store));
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen));
        rowButton("Appointment Resources", "Room A", "Edit")->click();
        QCOMPARE(overlayTitle(), QStringLiteral("Appointment Resource"));
        auto *form = screen->findChild<ApptFormView *>();
        const auto field = [form](const QString &caption) -> QComboBox * {
            for (ApptLabel *l : form->findChildren<ApptLabel *>())
                if (l->text() == caption)
                    return l->parentWidget()->findChild<QComboBox *>();
            return nullptr;
        };
        QComboBox *sundayStart = field("Sun");
        QComboBox *phone = field("Phone schedule");
        QVERIFY(sundayStart && phone);
        QTRY_VERIFY_WITH_TIMEOUT(sundayStart->currentData().toString() == "08:00" && phone->findText("Night line") >= 0,
                                 kWait);
        QLineEdit *name = nullptr;
        for (QLineEdit *l : form->findChildren<QLineEdit *>())
            if (l->placeholderText() == QLatin1String("Appointment Resource name"))
                name = l;
        QVERIFY(name);
        name->setFocus();
        QVERIFY(name->hasFocus());
        // The scroll bars of the scroll areas the field sits in, by their positions.
        const auto positions = [](QWidget *control) {
            QList<int> out;
            for (QWidget *w = control->parentWidget(); w; w = w->parentWidget())
                if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
                    out << area->verticalScrollBar()->value();
            return out;
        };
        for (QComboBox *control : {sundayStart, phone}) {
            // Brought into sight first, as a user scrolls to it; turned towards the side with room.
            QScrollArea *page = nullptr;
            for (QWidget *w = control->parentWidget(); w && !page; w = w->parentWidget())
                if (auto *area = qobject_cast<QScrollArea *>(w); area && area->verticalScrollBar()->maximum() > 0)
                    page = area;
            QVERIFY2(page, "the sheet does not scroll");
            page->ensureWidgetVisible(control);
            const int steps = page->verticalScrollBar()->value() < page->verticalScrollBar()->maximum() ? 2 : -2;
            const QList<int> before = positions(control);
            const QString value = control->currentText();
            KTTestWheel::turn(control, steps);
            QCOMPARE(control->currentText(), value);
            QVERIFY(positions(control) != before);
            QVERIFY(!control->hasFocus());
        }
        QVERIFY(!form->isDirty());
        QVERIFY(waitTitleRefresh());
        QCOMPARE(overlayTitle(), QStringLiteral("Appointment Resource"));

        // Focused (clicked or tabbed into), the field takes the turn: an edit.
        sundayStart->setFocus(Qt::TabFocusReason);
        QVERIFY(sundayStart->hasFocus());
        KTTestWheel::turn(sundayStart, 1);
        QCOMPARE(sundayStart->currentData().toString(), QStringLiteral("08:30"));
        QTRY_COMPARE_WITH_TIMEOUT(overlayTitle(), QStringLiteral("Appointment Resource  —  edited"), kWait);
    }

    // "Edit as one span" is the user's edit of the hours: the hours answer that follows a change of
    // the booking windows (it re-arms the sheet's settling) leaves it an edit, and Cancel asks.
    void scheduleEditorMergeThenAnswer()
    {
        QJsonObject store = storeFor(true, false);
        store["hours"] = J("{'1': [{'day_of_week': 1, 'start_time': '13:00', 'end_time': '17:00'},"
                           " {'day_of_week': 1, 'start_time': '09:00', 'end_time': '12:00'}]}");
        store["exceptions"] = J("[{'exception_rid': 60, 'resource_id': 1, 'mode': 'BOOKING', 'kind': 'BOOKING',"
                                " 'description': 'Mornings', 'days_of_week': '1', 'time_start': '09:00',"
                                " 'time_end': '12:00'}]");
        QVERIFY(show(store));
        rowButton("Appointment Resources", "Room A", "Edit")->click();
        QCOMPARE(overlayTitle(), QStringLiteral("Appointment Resource"));
        auto *form = screen->findChild<ApptFormView *>();
        const auto button = [form](const QString &text) -> QPushButton * {
            for (QPushButton *b : form->findChildren<QPushButton *>())
                if (b->text() == text && b->isVisible())
                    return b;
            return nullptr;
        };
        // Monday arrives in two spans, with its booking window.
        QTRY_VERIFY_WITH_TIMEOUT(button("Edit as one span") && button("✕"), kWait);
        QTest::qWait(1700); // longer than the form's settle
        QVERIFY(!form->isDirty());

        QTest::mouseClick(button("Edit as one span"), Qt::LeftButton);
        QVERIFY(!button("Edit as one span"));
        QVERIFY(form->isDirty());

        // Closing the window reloads the hours; the answer comes after the edit.
        KTFinishedReplies finished(KTHttp::networkManager());
        button("✕")->click();
        QVERIFY(alert(QStringLiteral("Close this time to self-service booking?")));
        answer(alert(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("/api/resources/1/hours"), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!button("✕"), kWait);
        QTest::qWait(1700); // longer than the settle the answer re-armed
        QVERIFY(form->isDirty());
        overlayCancel()->click();
        QDialog *discard = alert(QStringLiteral("Discard unsaved changes?"));
        QVERIFY(discard);
        answer(discard, 0); // "Keep Editing"
        QTRY_VERIFY(!alert());
        QVERIFY(overlayOpen());
        // Monday is one span, 9:00 AM to 5:00 PM, and Save sends it so.
        overlaySave()->click();
        QTRY_COMPARE_WITH_TIMEOUT(count("PUT /api/resources/1/hours"), 1, kWait);
        const QJsonArray hours = bodyOf(requestsWith(standIn, "PUT /api/resources/1/hours").first())["hours"].toArray();
        QVERIFY(hours.contains(J("{'day_of_week': 1, 'start_time': '09:00', 'end_time': '17:00'}")));
    }

    // The live-section editors: titled by the schedule, "Done" instead of Save, no Cancel, and
    // Escape closes without a question.
    void liveSectionEditor()
    {
        QVERIFY(show(storeFor(true, true)));
        rowButton("Appointment Resources", "Room A", "Appears on")->click();
        QCOMPARE(overlayTitle(), QStringLiteral("Appears on — Room A"));
        QCOMPARE(overlaySave()->text(), QStringLiteral("Done"));
        QVERIFY(!overlayCancel()->isVisibleTo(screen));
        QTest::keyClick(overlaySave(), Qt::Key_Escape);
        QVERIFY(!alert());
        QTRY_VERIFY(!overlayOpen());

        rowButton("Appointment Resources", "Room A", "Who can see")->click();
        QCOMPARE(overlayTitle(), QStringLiteral("Who can see — Room A"));
        overlaySave()->click();
        QTRY_VERIFY(!overlayOpen());
    }

    // What the type editor sends, for stored values off its grid and for the user's entries.
    void typeBody_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected"); // the members of the body that matter here
        QTest::newRow("off the grid")
            << "{'rid': 30, 'name': ' Consult ', 'duration_minutes': 37, 'reminder_lead_minutes': 45,"
               " 'confirm_lead_minutes': 0, 'color': '#1A2B3C', 'max_advance_days': 0, 'buffer_before_min': '15m',"
               " 'buffer_after_min': ' -5', 'min_notice_minutes': 'x1', 'resource_ids': [1, 2]}"
            << "{'name': 'Consult', 'duration_minutes': 30, 'reminder_lead_minutes': 1440, 'confirm_lead_minutes': 1440,"
               " 'color': '#1a2b3c', 'max_advance_days': 1, 'buffer_before_min': 15, 'buffer_after_min': -5,"
               " 'min_notice_minutes': 0, 'resource_ids': [1], 'reminder_template': null}";
        QTest::newRow("on the grid, template of its own")
            << "{'rid': 30, 'name': 'Consult', 'duration_minutes': 240, 'reminder_lead_minutes': 2880,"
               " 'confirm_lead_minutes': 60, 'color': 'red', 'max_advance_days': -3, 'reminder_template': 'Hi {date}',"
               " 'reminder_enabled': true, 'allow_recurring': 1}"
            << "{'duration_minutes': 240, 'reminder_lead_minutes': 2880, 'confirm_lead_minutes': 60, 'color': '#1778ba',"
               " 'max_advance_days': 1, 'reminder_template': 'Hi {date}', 'reminder_enabled': true, 'allow_recurring': true,"
               " 'resource_ids': []}";
        QTest::newRow("the account's default template is sent as null")
            << "{'rid': 30, 'name': 'Consult', 'reminder_template': '  See you {date} '}"
            << "{'reminder_template': null, 'video_enabled': false, 'invite_on_book': false}";
    }

    void typeBody()
    {
        QFETCH(QString, type);
        QFETCH(QString, expected);
        QJsonObject store = storeFor(true, false);
        store["appt_types"] = QJsonArray{J(type.toUtf8().constData())};
        QVERIFY(show(store));
        // The account default comes from the cached boot bundle.
        KTApptStandIn::Result boot;
        AppointmentManager::instance()->fetchBoot(screen, [&](const QSharedPointer<ApptBootBundle> &, const ApptError &) {
            ++boot.calls;
        });
        QTRY_COMPARE_WITH_TIMEOUT(boot.calls, 1, kWait);
        rowButton("Appointment Types", "Consult", "Edit")->click();
        QVERIFY(overlayOpen());
        overlaySave()->click();
        QTRY_COMPARE_WITH_TIMEOUT(count("PUT /api/appt-types/30"), 1, kWait);
        const QJsonObject body = bodyOf(requestsWith(standIn, "PUT /api/appt-types/30").first());
        QCOMPARE(body.size(), 16);
        const QJsonObject want = J(expected.toUtf8().constData()).toObject();
        for (auto it = want.begin(); it != want.end(); ++it)
            QVERIFY2(body.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": " + QJsonDocument(QJsonArray{body.value(it.key())}).toJson(QJsonDocument::Compact)));
        QTRY_VERIFY_WITH_TIMEOUT(!overlayOpen(), kWait);
    }

    // A new type's form, the reminder rows, video ticking the invitation only until the user
    // touched it, a blank name sending nothing, and a failed save keeping the form.
    void newTypeForm()
    {
        QVERIFY(show(storeFor(true, false)));
        cardButton("Appointment Types")->click();
        auto *sheet = screen->findChild<ApptTypeSheetController *>();
        QVERIFY(sheet);
        auto *duration = sheet->findChild<QComboBox *>(QStringLiteral("apptTypeDuration"));
        QCOMPARE(duration->currentText(), QStringLiteral("30 min"));
        QCOMPARE(sheet->findChild<QLineEdit *>(QStringLiteral("apptTypeMaxAdvance"))->text(), QStringLiteral("90"));
        QCOMPARE(sheet->findChild<QPushButton *>(QStringLiteral("apptColorWell"))->property("apptFormValue").toString(),
                 QStringLiteral("#1778ba"));
        QCOMPARE(sheet->findChild<QComboBox *>(QStringLiteral("apptTypeReminderWhen"))->currentText(),
                 QStringLiteral("1 day before"));
        // Only the active, visible schedule is offered.
        QStringList offered;
        for (QCheckBox *c : sheet->findChildren<QCheckBox *>())
            if (!c->text().isEmpty())
                offered << c->text();
        QCOMPARE(offered, QStringList{"Room A"});

        auto *reminder = sheet->findChild<QCheckBox *>(QStringLiteral("apptTypeReminder"));
        auto *confirm = sheet->findChild<QCheckBox *>(QStringLiteral("apptTypeConfirm"));
        auto *when = sheet->findChild<QComboBox *>(QStringLiteral("apptTypeConfirmWhen"));
        auto *message = sheet->findChild<QPlainTextEdit *>(QStringLiteral("apptTypeReminderTemplate"));
        QVERIFY(!message->isVisibleTo(sheet) && !when->isVisibleTo(sheet));
        reminder->click();
        QVERIFY(message->isVisibleTo(sheet) && !when->isVisibleTo(sheet));
        confirm->click();
        QVERIFY(when->isVisibleTo(sheet));

        auto *video = sheet->findChild<QCheckBox *>(QStringLiteral("apptTypeVideo"));
        auto *invite = sheet->findChild<QCheckBox *>(QStringLiteral("apptTypeInvite"));
        video->click();
        QVERIFY(invite->isChecked());
        invite->click();
        video->click();
        video->click();
        QVERIFY(!invite->isChecked());

        // A blank name sends nothing; a refused save keeps the editor with the user's values.
        overlaySave()->click();
        QTest::qWait(200);
        QCOMPARE(count("POST /api/appt-types"), 0);
        QVERIFY(override(standIn, "POST", "/api/appt-types", 400, J("{'error': 'Name <taken>', 'code': 'dup'}"), 1));
        QTest::keyClicks(sheet->findChild<QLineEdit *>(QStringLiteral("apptTypeName")), "Call");
        overlaySave()->click();
        QTRY_VERIFY_WITH_TIMEOUT(alert(QStringLiteral("Couldn't save")), kWait);
        QCOMPARE(alertDetail(alert()), QStringLiteral("Name <taken>"));
        QVERIFY(overlayOpen());
        QVERIFY(overlaySave()->isEnabled());
        answer(alert(), 0);
        overlaySave()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!overlayOpen(), kWait);
        const QJsonObject body = bodyOf(requestsWith(standIn, "POST /api/appt-types").last());
        QCOMPARE(body["video_enabled"], QJsonValue(true));
        QCOMPARE(body["invite_on_book"], QJsonValue(false));
        QCOMPARE(body["confirm_ask"], QJsonValue(true));
    }

    // "+ New calendar" lands in the new calendar's schedule editor; a follow-up that arrives while
    // another editor holds unsaved edits leaves that editor alone.
    void newCalendarFollowUp()
    {
        QVERIFY(show(storeFor(false, true)));
        cardButton("My calendars")->click();
        QLineEdit *name = nullptr;
        for (QLineEdit *l : screen->findChildren<QLineEdit *>())
            if (l->isVisibleTo(screen) && !name)
                name = l;
        QVERIFY(name);
        QTest::keyClicks(name, "Team");
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(count("POST /api/calendars") == 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(screen->findChild<ApptCalendarEditorController *>(), kWait);
        QVERIFY(overlayOpen());

        // The same with a slow follow-up, while the user types in another editor.
        QJsonObject o{{"method", "GET"}, {"path", "/api/bundle/boot"}, {"pass", true}, {"hold", "follow-up"}, {"skip", 1}, {"count", 1}};
        KTFinishedReplies finished(KTHttp::networkManager());
        overlayCancel()->click();
        QTRY_VERIFY(!overlayOpen());
        cardButton("My calendars")->click();
        name = nullptr;
        for (QLineEdit *l : screen->findChildren<QLineEdit *>())
            if (l->isVisibleTo(screen) && !name)
                name = l;
        standIn.control("POST", "/appointments/override", QJsonDocument(o).toJson(QJsonDocument::Compact));
        QTest::keyClicks(name, "Later");
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!overlayOpen(), kWait);
        cardButton("My schedules")->click();
        auto *scheduleName = screen->findChild<QLineEdit *>(QStringLiteral("apptNewScheduleName"));
        screen->findChild<ApptFormView *>()->markClean();
        QTest::keyClicks(scheduleName, "Mine too");
        QTRY_VERIFY(screen->findChild<ApptFormView *>()->isDirty());
        // The follow-up arrives now, while the user types.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("follow-up"), 1, kWait);
        const int boots = finished.count("/api/bundle/boot");
        QVERIFY(standIn.release("follow-up"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count("/api/bundle/boot"), boots + 1, kWait);
        // The title is read again every 700 ms.
        QTRY_COMPARE_WITH_TIMEOUT(overlayTitle(), QStringLiteral("New schedule  —  edited"), kWait);
        QCOMPARE(scheduleName->text(), QStringLiteral("Mine too"));
    }
};

QTEST_MAIN(TestApptSettings)
#include "tst_apptsettings.moc"
