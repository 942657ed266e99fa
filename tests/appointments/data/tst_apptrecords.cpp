// The appointment records read from the service's JSON: lenient coercion, the boot bundle with
// its look-ups and zones, appointments with their view fields, exceptions, to-dos and users.
#include "Appointment.h"
#include "ApptAccountUser.h"
#include "ApptBootBundle.h"
#include "ApptJson.h"
#include "ApptRangeBundle.h"
#include "ApptTask.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTTestZoneIds.h"

#include <QTest>
#include <limits>

namespace {
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// JSON written with single quotes, which read better in C++ strings.
QVariantMap object(const char *json)
{
    // Every apostrophe becomes a double quote, so the JSON in these tests cannot hold an
    // apostrophe inside a text. The assert on the next line is compiled out of release builds,
    // where malformed test JSON would show up as an empty map and puzzling mismatches.
    const QVariant value = KTJson::parse(QByteArray(json).replace('\'', '"'));
    Q_ASSERT(KTJson::isMap(value));
    return value.toMap();
}

// The value of "v" in {"v": <json>}; absent for an empty text.
QVariant member(const QString &json)
{
    // Looking up a missing key gives an invalid QVariant, which is a different input from the JSON
    // null that member("null") gives. Both need covering, because a coercion could treat them
    // differently.
    if (json.isEmpty())
        return object("{}").value("v");
    // The text is inserted by a single arg call, so a %1 inside the JSON itself stays as it is.
    // shareTexts relies on this for its URL.
    return object(QStringLiteral("{'v': %1}").arg(json).toUtf8().constData()).value("v");
}

// Stands for a null QString in the expected columns. QCOMPARE treats a null and an empty QString
// as equal, so without a visible marker a test could not tell "no value" from "".
const QString kNoValue = QStringLiteral("<no value>");
// Marks rows whose text form is not checked. coercion() skips the string comparison for them and
// still checks everything else.
const QString kAnyText = QStringLiteral("<any>");

// Turns a null string into the marker and leaves an empty one alone, so the two compare as
// different.
QString shown(const QString &text)
{
    return text.isNull() ? kNoValue : text;
}
} // namespace

// Qt Test runs each private slot as a test and, where a slot of the same name with _data exists,
// runs it once per row. The names and types in QFETCH must match the addColumn calls, and the
// values streamed into a row must follow the column order. Most tests build a record from JSON
// through object() or member() and compare the coerced fields, so the expected values here define
// how wrong types, nulls and missing keys are read.
class tst_ApptRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row sends one JSON value through all the coercion helpers at once, so a row reads as
    // the full treatment of that value. A change to one helper usually means revisiting its column
    // in every row.
    void coercion_data()
    {
        QTest::addColumn<QString>("json"); // empty: the key is absent
        QTest::addColumn<QString>("text"); // apptJsonString
        QTest::addColumn<qint64>("number"); // apptJsonLongLong
        QTest::addColumn<bool>("idPresent"); // apptJsonOptionalId
        QTest::addColumn<bool>("flag"); // apptJsonBool
        QTest::addColumn<int>("listSize"); // apptJsonList
        QTest::addColumn<QList<qint64>>("ids"); // apptJsonIdList; {-1}: absent

        // An empty list is a real result, as the "empty array" row shows, so absence needs a
        // marker of its own. No row may therefore expect a list holding just -1.
        const QList<qint64> absent{-1};
        QTest::newRow("absent") << "" << kNoValue << qint64(0) << false << false << 0 << absent;
        QTest::newRow("null") << "null" << kNoValue << qint64(0) << false << false << 0 << absent;
        // Empty text counts as present: the string is "" rather than null, and the optional id
        // holds 0. Null and a missing key give no id at all.
        QTest::newRow("empty text") << "''" << "" << qint64(0) << true << false << 0 << absent;
        // The number is read from the leading digits after any blanks, so "  42abc" gives 42,
        // while the string form keeps its blanks and trailing letters.
        QTest::newRow("blanks then digits") << "'  42abc'" << "  42abc" << qint64(42) << true << false << 0
                                            << absent;
        QTest::newRow("negative text") << "'-7'" << "-7" << qint64(-7) << true << false << 0 << absent;
        QTest::newRow("fraction text") << "'3.9'" << "3.9" << qint64(3) << true << false << 0 << absent;
        // The flag ignores case and surrounding blanks, but the string form is not trimmed. The
        // number is 0 because the text has no leading digits.
        QTest::newRow("TRUE text") << "' TRUE '" << " TRUE " << qint64(0) << true << true << 0 << absent;
        QTest::newRow("yes text") << "'yes'" << "yes" << qint64(0) << true << true << 0 << absent;
        // Text and numbers follow different rules for flags: the text "2" is false, though a
        // numeric value such as 2.5 below is true because it is not zero.
        QTest::newRow("2 as text is not true") << "'2'" << "2" << qint64(2) << true << false << 0 << absent;
        QTest::newRow("no text") << "'no'" << "no" << qint64(0) << true << false << 0 << absent;
        // A whole number written with a fraction loses it in the string form, so 5.0 becomes "5"
        // while 2.5 stays "2.5".
        QTest::newRow("5.0") << "5.0" << "5" << qint64(5) << true << true << 0 << absent;
        QTest::newRow("2.5") << "2.5" << "2.5" << qint64(2) << true << true << 0 << absent;
        // Fractions are cut toward zero, not rounded down: -3.9 gives -3, not -4.
        QTest::newRow("-3.9") << "-3.9" << "-3.9" << qint64(-3) << true << true << 0 << absent;
        QTest::newRow("0") << "0" << "0" << qint64(0) << true << false << 0 << absent;
        QTest::newRow("true") << "true" << "1" << qint64(1) << true << true << 0 << absent;
        QTest::newRow("false") << "false" << "0" << qint64(0) << true << false << 0 << absent;
        // Containers are not scalars: an object gives no text, no id, 0 and false, and it is not
        // taken for a list of one.
        QTest::newRow("object") << "{'a': 1}" << kNoValue << qint64(0) << false << false << 0 << absent;
        // The list keeps all six elements, but the id list drops the null and the object and
        // coerces the rest: 1, "2", "-4x" and true become 1, 2, -4 and 1.
        QTest::newRow("array") << "[1, '2', null, {}, '-4x', true]" << kNoValue << qint64(0) << false << false << 6
                               << QList<qint64>{1, 2, -4, 1};
        // An empty array gives a present but empty id list. Callers depend on the difference,
        // since an empty member list and a missing one select different zones in zones_data.
        QTest::newRow("empty array") << "[]" << kNoValue << qint64(0) << false << false << 0 << QList<qint64>{};
        // Numbers beyond 64 bits saturate, as KTJson::toInt64 does; texts saturate too.
        QTest::newRow("20-digit text") << "'12345678901234567890'" << "12345678901234567890" << kMax << true
                                       << false << 0 << absent;
        QTest::newRow("20-digit negative text") << "'-12345678901234567890'" << "-12345678901234567890" << kMin
                                                << true << false << 0 << absent;
        // The number no longer fits 64 bits, so only its saturated value is fixed here and its
        // text form is left open.
        QTest::newRow("20-digit number") << "12345678901234567890" << kAnyText << kMax << true << true << 0
                                         << absent;
        QTest::newRow("1e300") << "1e300" << kAnyText << kMax << true << true << 0 << absent;
        QTest::newRow("-1e300") << "-1e300" << kAnyText << kMin << true << true << 0 << absent;
    }
    void coercion()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QFETCH(bool, idPresent);
        QFETCH(bool, flag);
        QFETCH(int, listSize);
        QFETCH(QList<qint64>, ids);
        const QVariant value = member(json);
        if (text != kAnyText)
            QCOMPARE(shown(apptJsonString(value)), text);
        QCOMPARE(apptJsonLongLong(value), number);
        // The 32-bit form keeps the low 32 bits of the 64-bit result instead of saturating again.
        // The largest qint64 therefore becomes -1 and the smallest becomes 0, while -7 stays -7.
        QCOMPARE(apptJsonInt32(value), qint32(quint32(quint64(number))));
        const std::optional<qint64> id = apptJsonOptionalId(value);
        // Presence is checked first, and the value is read only when there is one, since
        // dereferencing an empty optional is undefined behaviour.
        QCOMPARE(id.has_value(), idPresent);
        if (id)
            QCOMPARE(*id, number);
        QCOMPARE(apptJsonBool(value), flag);
        QCOMPARE(apptJsonList(value).size(), listSize);
        const std::optional<QList<qint64>> list = apptJsonIdList(value);
        // Compares presence with the {-1} marker, so a row expecting an empty list still demands
        // that a list exists.
        QCOMPARE(list.has_value(), ids != QList<qint64>{-1});
        if (list)
            QCOMPARE(*list, ids);
    }

    void nonFiniteNumbers()
    {
        // JSON has no NaN, but a variant tree built elsewhere may.
        const QVariant nan(std::numeric_limits<double>::quiet_NaN());
        // NaN has no integer value and becomes 0, yet it counts as true in the next check, so a
        // flag must not be derived from the converted number.
        QCOMPARE(apptJsonLongLong(nan), qint64(0));
        QVERIFY(apptJsonBool(nan));
        // Infinity gives 0, unlike the finite 1e300 in the coercion rows, which saturates to the
        // largest qint64.
        QCOMPARE(apptJsonLongLong(QVariant(std::numeric_limits<double>::infinity())), qint64(0));
    }

    // The rows pin the horizon to 1 through 31: 1 and 31 are kept, while 0 and 32 fall back to 7
    // instead of being clamped to the nearest bound.
    void bookingLink_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("noun");
        QTest::addColumn<int>("horizon");
        QTest::addColumn<QString>("withArticle");
        QTest::addColumn<QString>("reason");
        const QString off = QStringLiteral("This booking link is turned off.");
        const QString closed =
            QStringLiteral("Online booking is closed until an admin opens time for it in the calendar.");
        // An empty object is still a link: missing fields take their defaults, and a missing
        // enabled flag means it is turned off.
        QTest::newRow("empty object") << "{}" << "appointment" << 7 << "an appointment" << off;
        // A null noun takes the default. With enabled set and has_windows missing, the reason
        // moves from "turned off" to "closed", so the two flags are judged in that order.
        QTest::newRow("null noun, horizon 0") << "{'noun': null, 'horizon_days': 0, 'enabled': 1}" << "appointment"
                                              << 7 << "an appointment" << closed;
        // Empty text is a value and is not replaced by the default noun, though the phrase with an
        // article still reads "an appointment". An empty reason means the link can be used.
        QTest::newRow("empty noun stays, horizon 32")
            << "{'noun': '', 'horizon_days': 32, 'enabled': true, 'has_windows': true}" << "" << 7
            << "an appointment" << "";
        QTest::newRow("video meeting, horizon 1") << "{'noun': 'video meeting', 'horizon_days': 1}"
                                                  << "video meeting" << 1 << "a video meeting" << off;
        // A noun other than "video meeting" keeps its own text in the field, but the phrase with
        // an article falls back to "an appointment".
        QTest::newRow("other noun, horizon 31") << "{'noun': 'consult', 'horizon_days': 31}" << "consult" << 31
                                                << "an appointment" << off;
        // The horizon goes through the lenient number reading, so "14 days" gives 14. A noun that
        // is an array has no text and is treated like null.
        QTest::newRow("horizon as text") << "{'horizon_days': '14 days', 'noun': ['x']}" << "appointment" << 14
                                         << "an appointment" << off;
    }
    void bookingLink()
    {
        QFETCH(QString, json);
        QFETCH(QString, noun);
        QFETCH(int, horizon);
        QFETCH(QString, withArticle);
        QFETCH(QString, reason);
        const QSharedPointer<ApptBookingLink> link = ApptBookingLink::fromVariant(member(json));
        QVERIFY(link);
        QCOMPARE(link->noun, noun);
        QCOMPARE(link->horizon_days, horizon);
        QCOMPARE(link->nounWithArticle(), withArticle);
        QCOMPARE(link->unavailableReason(), reason);
        // Anything but an object yields a null pointer, so callers must test the link before use.
        // Even a bare URL as text is not accepted as a link.
        QVERIFY(!ApptBookingLink::fromVariant(member("'https://x'")));
        QVERIFY(!ApptBookingLink::fromVariant(member("null")));
    }

    void shareTexts()
    {
        const QSharedPointer<ApptBookingLink> link =
            ApptBookingLink::fromVariant(member("{'url': 'https://book.example/%1', 'noun': 'video meeting'}"));
        // The names and the URL hold percent markers on purpose. If the texts were built with
        // chained arg calls, a later call would replace a marker that came in with an earlier
        // value.
        QCOMPARE(link->shareSubject("Dr %2 Lee"), QString("Book a video meeting with Dr %2 Lee"));
        // A recipient name of blanks only is treated as none, so the message starts without a name
        // and comma. The next check shows that a real name is trimmed first.
        QCOMPARE(link->shareMessage("Room %1", "   "), QString("Book a video meeting with Room %1: https://book.example/%1"));
        QCOMPARE(link->shareMessage("Room", "  Ann  "), QString("Ann, Book a video meeting with Room: https://book.example/%1"));
        const QString longName = QString(45, QLatin1Char('n'));
        // The recipient name is limited to 40 UTF-16 units, so the 45 letters lose their last five
        // before the comma is added.
        QCOMPARE(link->shareMessage("Room", longName), QString(40, QLatin1Char('n')) + ", Book a video meeting with Room: https://book.example/%1");
        // A name cut inside a surrogate pair keeps no half of it.
        const QString emoji = QString(39, QLatin1Char('a')) + QString::fromUtf8("\U0001F600") + "bcd";
        // The emoji takes units 39 and 40, so a plain cut at 40 would leave its first half at
        // index 39. Dropping that half too leaves 39 letters, and index 39 then holds the comma.
        QVERIFY(!link->shareMessage("Room", emoji).contains(QString::fromUtf8("\U0001F600")));
        QVERIFY(!link->shareMessage("Room", emoji).at(39).isSurrogate());
    }

    // One payload mixes valid entries with stray values, nulls, numbers as text and a duplicate
    // id, and the checks then read fields and look-ups from the same bundle. The entries depend on
    // one another through their ids, so changing one can alter several expectations below.
    void bootBundle()
    {
        const QSharedPointer<ApptBootBundle> boot = ApptBootBundle::fromMap(object(R"({
          'auth': {'user_rid': '9', 'user_name': 'Ann', 'is_admin': 'yes', 'account_id': 7, 'timezone': 'Mars/Olympus',
                   'notify': {'sms_from_available': 0}},
          'accounts': [{'rid': 7, 'account_name': 'Acme'}, 'stray', {'rid': 8}],
          'calendars': [
            {'rid': 1, 'name': 'Mine', 'kind': 'MINE', 'active': false, 'resource_count': null, 'owner_user_rid': '12'},
            4,
            {'rid': 2, 'name': 'Front desk', 'kind': 'SHARED', 'active': true, 'resource_ids': [11, '12', null],
             'resource_count': 'abc', 'owner_user_rid': -5, 'timezone': 'Unknown/Zone'},
            {'rid': 3, 'name': 'Also mine', 'kind': 'MINE', 'active': 1, 'owner_user_rid': 0, 'resource_count': 4},
            {'rid': 2, 'name': 'Duplicate id'}
          ],
          'resources': [
            {'rid': 11, 'name': 'Ann', 'user_rid': 9, 'active': true, 'booking_link': {'url': 'u11'}, 'calendar_ids': [2]},
            {'rid': 12, 'name': '__hidden', 'active': true, 'booking_link': {}, 'calendar_id': 5},
            {'rid': 13, 'name': 'Room', 'active': true, 'is_private': true, 'user_listed': false, 'booking_link': {}},
            {'rid': 14, 'name': 'Bay', 'active': true, 'is_private': true, 'user_listed': true, 'booking_link': {},
             'calendar_ids': [], 'calendar_id': 5, 'calendar_name': 'Old'},
            {'rid': 15, 'name': 'Van', 'active': true, 'calendar_name': 'Fleet', 'user_rid': '9',
             'slot_capacity': '3', 'sort_order': 2.7}
          ],
          'appt_types': [{'rid': 5, 'name': 'Visit', 'resource_ids': []}, {'rid': 6, 'resource_ids': [11, '13'],
                          'allow_recurring': 'no'}, {'rid': 7, 'allow_recurring': null}, {'rid': 8, 'resource_ids': {'a': 1}}],
          'column_orders': {'0': [11, 12], '2': '12,11'},
          'tasks_summary': {'overdue': '3', 'due_today': 2.9}
        })"));
        QVERIFY(boot->auth);
        QCOMPARE(boot->auth->user_rid, qint64(9));
        QVERIFY(boot->auth->is_admin);
        // Only an explicit false value turns this off. authDefaults covers a missing key, which
        // leaves it on.
        QVERIFY(!boot->auth->sms_from_available);
        QCOMPARE(boot->auth->timeZone().id(), QByteArray("America/New_York")); // unknown id
        // The text among the accounts is skipped rather than turned into an empty record, so
        // positions in the list can differ from positions in the JSON.
        QCOMPARE(boot->accounts.size(), 2);
        QCOMPARE(boot->accounts[1].account_name, QString());
        QCOMPARE(boot->calendars.size(), 4); // the number was skipped
        // A null count is kept apart from zero as -1, whereas text without digits, "abc", coerces
        // to 0.
        QCOMPARE(boot->calendars[0].resource_count, qint64(-1));
        QCOMPARE(boot->calendars[1].resource_count, qint64(0));
        QCOMPARE(boot->calendars[2].resource_count, qint64(4));
        // An owner id is kept only when positive: "12" is read as 12, while -5 and 0 in the next
        // two calendars leave the owner unset.
        QCOMPARE(boot->calendars[0].owner_user_rid, std::optional<qint64>(12));
        QVERIFY(!boot->calendars[1].owner_user_rid);
        QVERIFY(!boot->calendars[2].owner_user_rid);
        QCOMPARE(boot->calendars[1].resource_ids, std::optional<QList<qint64>>(QList<qint64>{11, 12}));
        // A calendar with an unknown zone reports an invalid one. It does not fall back to New
        // York as the user's own zone does, so callers can tell that the calendar has no usable
        // zone.
        QVERIFY(!boot->calendars[1].timeZone().isValid());
        QCOMPARE(boot->calendarById(2)->name, QString("Front desk")); // first match
        // Zero, negative and unknown ids all give a null pointer, so the result must be checked
        // before it is dereferenced.
        QVERIFY(!boot->calendarById(0));
        QVERIFY(!boot->calendarById(-2));
        QVERIFY(!boot->calendarById(99));
        QCOMPARE(boot->myCalendar()->rid, qint64(3)); // the first MINE is inactive
        QVERIFY(boot->hasMyCalendar());

        QCOMPARE(boot->resourceById(14)->name, QString("Bay"));
        QVERIFY(!boot->resourceById(99));
        QCOMPARE(boot->resourceById(15)->slot_capacity, 3);
        QCOMPARE(boot->resourceById(15)->sort_order, 2);
        // A schedule's calendars come from calendar_ids when that key holds a list, otherwise from
        // the single calendar_id, otherwise there are none. Schedule 11 shows the first case, 12
        // the second and 15 the last.
        QCOMPARE(boot->resourceById(11)->calendarIds(), QList<qint64>{2});
        QCOMPARE(boot->resourceById(12)->calendarIds(), QList<qint64>{5});
        QCOMPARE(boot->resourceById(14)->calendarIds(), QList<qint64>{}); // present but empty wins
        QCOMPARE(boot->resourceById(15)->calendarIds(), QList<qint64>{});
        QVERIFY(boot->resourceById(12)->isInCalendar(5));
        // Schedules 13 and 14 are both private. Only user_listed differs in effect, so a private
        // schedule is listed just when that flag is set.
        QVERIFY(!boot->resourceById(13)->isListed());
        QVERIFY(boot->resourceById(14)->isListed());

        QList<qint64> mine;
        for (const auto &r : boot->myResources())
            mine << r->rid;
        // Ownership compares the schedule's user_rid with the signed-in user's 9. Schedule 15
        // gives it as the text "9" and still matches.
        QCOMPARE(mine, (QList<qint64>{11, 15}));
        QList<qint64> offered;
        for (const auto &r : boot->bookingLinkResources())
            offered << r->rid;
        // Of the five active schedules, 15 has no booking link, 13 is private and unlisted, and 12
        // has a link but is named "__hidden". That leaves 11 and 14, in payload order.
        QCOMPARE(offered, (QList<qint64>{11, 14}));
        QCOMPARE(boot->preferredBookingLinkResource()->rid, qint64(11));

        // The name is found by id, so calendar 2 gives the first match and not the later entry
        // with the same id.
        QCOMPARE(boot->calendarNamesForResource(*boot->resourceById(11)), QString("Front desk"));
        QCOMPARE(boot->calendarNamesForResource(*boot->resourceById(14)), QString()); // list present, empty
        // The calendar_name text is used only when the schedule has no calendar_ids list. Schedule
        // 14 has an empty list, so its "Old" is ignored, while 15 shows "Fleet".
        QCOMPARE(boot->calendarNamesForResource(*boot->resourceById(15)), QString("Fleet"));

        // Recurring is allowed unless the service says otherwise: a missing key and a null both
        // mean true, and only "no" here turns it off.
        QVERIFY(boot->appt_types[0].allow_recurring);
        QVERIFY(!boot->appt_types[1].allow_recurring);
        QVERIFY(boot->appt_types[2].allow_recurring);
        // An empty schedule list matches no schedule in hasResource. A caller that wants an empty
        // list to mean "no restriction" has to check for that itself.
        QVERIFY(!boot->appt_types[0].hasResource(11));
        QVERIFY(boot->appt_types[1].hasResource(13));
        QVERIFY(boot->appt_types[3].resource_ids.isEmpty());
        // Column orders are kept as they arrive, so a value may be a list or, as here,
        // comma-separated text, and the reader must handle both.
        QCOMPARE(boot->column_orders.value("2").toString(), QString("12,11"));
        QCOMPARE(boot->tasks_summary->overdue, 3);
        QCOMPARE(boot->tasks_summary->due_today, 2);

        // Without a signed-in user nothing is "mine"; the preferred link falls back.
        const QSharedPointer<ApptBootBundle> anonymous =
            ApptBootBundle::fromMap(object("{'auth': 'x', 'resources': [{'rid': 1, 'user_rid': 1, 'active': true, "
                                           "'booking_link': {}}, {'rid': 2, 'active': true}]}"));
        // An auth value that is not an object leaves the pointer null rather than giving a user
        // with defaults, so signed-in state can be tested by the pointer.
        QVERIFY(!anonymous->auth);
        QVERIFY(anonymous->myResources().isEmpty());
        QCOMPARE(anonymous->preferredBookingLinkResource()->rid, qint64(1));
        // An empty map still gives a bundle that can be dereferenced, but its optional parts and
        // look-ups are null.
        QVERIFY(!ApptBootBundle::fromMap({})->preferredBookingLinkResource());
        QVERIFY(!ApptBootBundle::fromMap({})->tasks_summary);
    }

    void authDefaults()
    {
        // notify absent, or without the key: SMS sending is available; an empty zone is New York.
        QVERIFY(ApptAuthInfo::fromMap({})->sms_from_available);
        QVERIFY(ApptAuthInfo::fromMap(object("{'notify': {'other': 1}}"))->sms_from_available);
        // A notify value that is not an object is treated as if it were missing, so the text "off"
        // does not turn SMS off.
        QVERIFY(ApptAuthInfo::fromMap(object("{'notify': 'off'}"))->sms_from_available);
        QCOMPARE(ApptAuthInfo::fromMap({})->timeZone().id(), QByteArray("America/New_York"));
        QCOMPARE(ApptAuthInfo::fromMap(object("{'timezone': 'Europe/Oslo'}"))->timeZone().id(),
                 QByteArray("Europe/Oslo"));
    }

    // Zone ids from the service in every field that holds one: a known id is used; any other is
    // never opened as a path, is logged once, and the field falls back (the user's own zone to New
    // York, a calendar's or a schedule's to none, which the screens read as the user's zone).
    void zoneIdsFromOutside_data() { KTTestZoneIds::addZoneRows(); }
    void zoneIdsFromOutside()
    {
        QFETCH(QString, zone);
        QFETCH(bool, known);
        // Capturing has to start before the bundle is built, because the message is expected while
        // the zone ids are being read.
        KTLogCapture log;
        // The same id goes into the user, a calendar and a schedule, and later into an
        // appointment. An unknown id must still produce a single log line over all four, which the
        // final count checks.
        const QVariantMap map{{"auth", QVariantMap{{"timezone", zone}}},
                              {"calendars", QVariantList{QVariantMap{{"rid", 1}, {"timezone", zone}}}},
                              {"resources", QVariantList{QVariantMap{{"rid", 10}, {"timezone", zone}}}}};
        const QSharedPointer<ApptBootBundle> boot = ApptBootBundle::fromMap(map);
        QCOMPARE(boot->auth->timeZone().id(), known ? zone.toUtf8() : QByteArray("America/New_York"));
        QCOMPARE(boot->timeZoneForCalendar(1).id(), known ? zone.toUtf8() : QByteArray());
        QCOMPARE(boot->timeZoneForResource(10).id(), known ? zone.toUtf8() : QByteArray());

        // An appointment in that zone is placed by its instant in the zone it is shown in.
        const QSharedPointer<Appointment> a = Appointment::fromMap(
            {{"timezone", zone}, {"start_at", "2026-03-05T15:00:00Z"}, {"end_at", "2026-03-05T15:30:00Z"}});
        // Tokyo is nine hours ahead of UTC, so 15:00Z on 5 March is midnight on 6 March, minute 0.
        // The result is the same when the appointment's own zone is unknown, because the start is
        // an absolute instant.
        a->localizeToZone(QTimeZone("Asia/Tokyo"));
        QCOMPARE(a->localDate, QString("2026-03-06"));
        QCOMPARE(a->startMinute, 0);
        QCOMPARE(log.lines.filter("[KTZoneTime] unknown time zone id ignored: ").size(), known ? 0 : 1);
    }

    // The zone in which a calendar or a schedule is shown.
    void zones_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("calendar");
        QTest::addColumn<QByteArray>("calendarZone"); // empty: invalid
        QTest::addColumn<qint64>("resource");
        QTest::addColumn<QByteArray>("resourceZone");
        // The calendar takes the zone of the first listed schedule that has a usable one, ahead of
        // its own. Id 8 does not exist and 9 has an unknown zone, so 10 supplies Oslo. Schedule 9
        // names no calendar itself, so being listed by calendar 1 gives it no zone.
        QTest::newRow("first listed schedule with a zone")
            << "{'calendars': [{'rid': 1, 'timezone': 'Asia/Tokyo', 'resource_ids': [8, 9, 10]}], 'resources': "
               "[{'rid': 10, 'timezone': 'Europe/Oslo'}, {'rid': 9, 'timezone': 'Bad/Zone'}]}"
            << qint64(1) << QByteArray("Europe/Oslo") << qint64(9) << QByteArray();
        // A present but empty list means the calendar has no members. Schedule 10 names calendar
        // 1, yet its Oslo zone is not used and the calendar keeps Tokyo.
        QTest::newRow("empty member list: the calendar's own zone")
            << "{'calendars': [{'rid': 1, 'timezone': 'Asia/Tokyo', 'resource_ids': []}], 'resources': "
               "[{'rid': 10, 'timezone': 'Europe/Oslo', 'calendar_id': 1}]}"
            << qint64(1) << QByteArray("Asia/Tokyo") << qint64(10) << QByteArray("Europe/Oslo");
        // Without a resource_ids key, membership is read from the schedules instead. Schedule 9
        // names only calendar 2 and is passed over, so 10 supplies Oslo.
        QTest::newRow("no member list: schedules naming the calendar")
            << "{'calendars': [{'rid': 1, 'timezone': 'Asia/Tokyo'}], 'resources': [{'rid': 9, 'timezone': "
               "'Europe/Paris', 'calendar_ids': [2]}, {'rid': 10, 'timezone': 'Europe/Oslo', 'calendar_id': 1}]}"
            << qint64(1) << QByteArray("Europe/Oslo") << qint64(9) << QByteArray("Europe/Paris");
        // The fallback runs both ways: calendar 1 finds no zone on its schedule and uses its own,
        // while the schedule takes Rome from calendar 2, the first id in its list.
        QTest::newRow("schedule without zone takes its first calendar's")
            << "{'calendars': [{'rid': 1, 'timezone': 'Asia/Tokyo'}, {'rid': 2, 'timezone': 'Europe/Rome'}], "
               "'resources': [{'rid': 10, 'calendar_ids': [2, 1]}]}"
            << qint64(1) << QByteArray("Asia/Tokyo") << qint64(10) << QByteArray("Europe/Rome");
        // Only the first calendar id is tried. Schedule 10 lists 0 first, which finds nothing, and
        // the search does not go on to calendar 1 with its Tokyo zone.
        QTest::newRow("unknown ids") << "{'calendars': [{'rid': 1, 'timezone': 'Asia/Tokyo'}], 'resources': [{'rid': "
                                        "10, 'calendar_ids': [0, 1]}]}"
                                     << qint64(7) << QByteArray() << qint64(10) << QByteArray();
        // Id 0 means no calendar, even if the payload holds an entry with that id.
        QTest::newRow("calendar id 0") << "{'calendars': [{'rid': 0, 'timezone': 'Asia/Tokyo'}]}" << qint64(0)
                                       << QByteArray() << qint64(3) << QByteArray();
    }
    void zones()
    {
        QFETCH(QString, json);
        QFETCH(qint64, calendar);
        QFETCH(QByteArray, calendarZone);
        QFETCH(qint64, resource);
        QFETCH(QByteArray, resourceZone);
        const QSharedPointer<ApptBootBundle> boot = ApptBootBundle::fromMap(object(json.toUtf8().constData()));
        // An invalid QTimeZone has an empty id, so an empty expected value checks that no zone was
        // found.
        QCOMPARE(boot->timeZoneForCalendar(calendar).id(), calendarZone);
        QCOMPARE(boot->timeZoneForResource(resource).id(), resourceZone);
    }

    void viewFields_data()
    {
        QTest::addColumn<QString>("startLocal");
        QTest::addColumn<QString>("endLocal");
        QTest::addColumn<QString>("localDate");
        QTest::addColumn<int>("startMinute");
        QTest::addColumn<int>("endMinute");
        QTest::addColumn<int>("duration");
        // Minutes count from midnight: 09:30 is 9 * 60 + 30 = 570 and 10:15 is 615, a duration of
        // 45.
        QTest::newRow("same day") << "2025-03-04 09:30" << "2025-03-04 10:15" << "2025-03-04" << 570 << 615 << 45;
        // An appointment that runs past midnight is cut at the end of its first day, so the
        // duration is 1440 - 1380 = 60 minutes, not the real 120.
        QTest::newRow("next day ends at 1440") << "2025-03-04 23:00" << "2025-03-05 01:00" << "2025-03-04" << 1380
                                               << 1440 << 60;
        // Date and time must be parted by exactly one space. Otherwise there is no local date and
        // the appointment covers the whole day, 0 to 1440.
        QTest::newRow("no space") << "2025-03-04T09:30" << "2025-03-04 10:15" << kNoValue << 0 << 1440 << 1440;
        QTest::newRow("two spaces") << "2025-03-04  09:30" << "2025-03-04 10:15" << kNoValue << 0 << 1440 << 1440;
        // The end minute keeps its value of 540, and only the duration is held at 0, so layout
        // code cannot assume that the end follows the start.
        QTest::newRow("end before start") << "2025-03-04 10:00" << "2025-03-04 09:00" << "2025-03-04" << 600 << 540
                                          << 0;
        QTest::newRow("no end") << "2025-03-04 10:00" << "" << "2025-03-04" << 600 << 0 << 0;
        // An unreadable time gives -1, not 0, and the duration is computed from it: 600 - (-1) =
        // 601.
        QTest::newRow("time without colon") << "2025-03-04 0930" << "2025-03-04 10:00" << "2025-03-04" << -1 << 600
                                            << 601;
        // Hostile times: far outside a day, and no signed overflow in the duration.
        QTest::newRow("huge times") << "2025-03-04 -35791394:00" << "2025-03-04 35791394:00" << "2025-03-04"
                                    << -2147483640 << 2147483640 << int(qint32(quint32(4294967280u)));
    }
    void viewFields()
    {
        QFETCH(QString, startLocal);
        QFETCH(QString, endLocal);
        QFETCH(QString, localDate);
        QFETCH(int, startMinute);
        QFETCH(int, endMinute);
        QFETCH(int, duration);
        const QSharedPointer<Appointment> a = Appointment::fromMap(
            {{"start_local", startLocal}, {"end_local", endLocal.isEmpty() ? QVariant() : QVariant(endLocal)}});
        QCOMPARE(shown(a->localDate), localDate);
        QCOMPARE(a->startMinute, startMinute);
        QCOMPARE(a->endMinute, endMinute);
        QCOMPARE(a->durationMinutes, duration);
        // A new appointment starts as the only one in a single lane, so it can be drawn at full
        // width before any overlap is worked out.
        QCOMPARE(a->lane, 0);
        QCOMPARE(a->laneCount, 1);
    }

    void appointmentRecord()
    {
        const QSharedPointer<Appointment> a = Appointment::fromMap(object(R"({
          'rid': '12345678901234567890', 'series_id': '44', 'series': {'freq': 'WEEKLY', 'until_date': null},
          'participants': [{'contact_name': 'Ann'}, 7, {'contact_uuid': 'u2', 'contact_phone': '555'}],
          'recipients': [{'kind': 'STAFF'}, {'kind': 'PRIMARY', 'user_rid': 0}, {'kind': 'PRIMARY', 'user_rid': '4'},
                         {'kind': 'RESOURCE'}, {'kind': 'staff'}],
          'people': [{'name': 'Me', 'is_me': 'true'}, null],
          'next_notify': {'at': 'x'}, 'notify_sent': [1], 'imported_feed_id': '', 'shadow_resource_id': null,
          'video_enabled': 1, 'video_room_code': 'ABC', 'video_state': 'live'
        })"));
        QCOMPARE(a->rid, kMax);
        QCOMPARE(a->series_id, std::optional<qint64>(44));
        // The repeat rule is lifted out of the nested series object onto the appointment itself.
        // Its null until_date stays a null string, which the next check tells apart from an empty
        // one.
        QCOMPARE(a->freq, QString("WEEKLY"));
        QVERIFY(a->until_date.isNull());
        // The stray 7 is dropped, so index 1 is the third JSON entry.
        QCOMPARE(a->participants.size(), 2);
        QCOMPARE(a->participants[1].contact_phone, QString("555"));
        QList<bool> internal;
        for (const ApptRecipient &r : a->recipients)
            internal << r.isInternal();
        // STAFF is internal, and PRIMARY is internal only with a non-zero user: 0 gives false and
        // "4" gives true. The kind is matched with its case, so "staff" is not internal.
        QCOMPARE(internal, (QList<bool>{true, false, true, false, false}));
        QVERIFY(a->recipients[3].isResource());
        QCOMPARE(a->people.size(), 1);
        QVERIFY(a->people[0].is_me);
        QCOMPARE(a->next_notify.value("at").toString(), QString("x"));
        QVERIFY(a->notify_sent.isEmpty());
        // Empty text counts as a present id of 0, while null leaves the next field unset. Testing
        // for presence alone would therefore treat this appointment as having a feed id.
        QCOMPARE(a->imported_feed_id, std::optional<qint64>(0));
        QVERIFY(!a->shadow_resource_id);
        QVERIFY(a->hasVideoRoom());
        // Changing only the state takes the room away, so the enabled flag and the room code are
        // not enough by themselves.
        a->video_state = "canceled";
        QVERIFY(!a->hasVideoRoom());

        // series as text or null: no repeat rule.
        QVERIFY(Appointment::fromMap(object("{'series': 'WEEKLY'}"))->freq.isNull());
        QVERIFY(Appointment::fromMap(object("{'series': null}"))->until_date.isNull());

        // Unset fields are sent as explicit nulls and are not left out, except the name, which is
        // sent as empty text.
        QCOMPARE(ApptParticipant().toMap(), (QVariantMap{{"contact_uuid", QVariant::fromValue(nullptr)},
                                                         {"contact_name", QString("")},
                                                         {"contact_phone", QVariant::fromValue(nullptr)},
                                                         {"contact_email", QVariant::fromValue(nullptr)}}));
        // QVariantMap keeps its keys sorted, which makes the exact JSON text comparable here.
        QCOMPARE(KTJson::serialize(a->participants[0].toMap()),
                 QByteArray(R"({"contact_email":null,"contact_name":"Ann","contact_phone":null,"contact_uuid":null})"));
        // Provider names are matched with their case, so "google" gets the same general label as
        // an empty name.
        QCOMPARE(apptCalendarProviderName("google"), QString("External calendar"));
        QCOMPARE(apptCalendarProviderName("GOOGLE"), QString("Google Calendar"));
        QCOMPARE(apptCalendarProviderName("ICLOUD"), QString("iCloud"));
        QCOMPARE(apptCalendarProviderName(""), QString("External calendar"));
    }

    void displayTitle_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("title");
        // A shadow appointment must not reveal its real title, so without a display title it shows
        // a fixed word.
        QTest::newRow("shadow without display title") << "{'shadow': true, 'title': 'Secret'}" << "Meeting";
        QTest::newRow("shadow with display title") << "{'shadow': 1, 'display_title': 'Busy'}" << "Busy";
        QTest::newRow("trimmed title") << "{'title': '  Check-up  ', 'contact_name': 'Ann'}" << "Check-up";
        // A blank title counts as missing and the contact name takes its place. The suffix counts
        // the participants, two here even though both objects are empty.
        QTest::newRow("blank title, contact, two participants")
            << "{'title': '   ', 'contact_name': 'Ann Lee', 'participants': [{}, {}]}" << "Ann Lee +2";
        QTest::newRow("nothing at all") << "{}" << "(no name)";
        QTest::newRow("participants only") << "{'participants': [{}]}" << "(no name) +1";
        // Guards against building the title with chained arg calls, where the %2 in a name could
        // be replaced by the count.
        QTest::newRow("percent in the name") << "{'contact_name': '%1 %2', 'participants': [{}]}" << "%1 %2 +1";
    }
    void displayTitle()
    {
        QFETCH(QString, json);
        QFETCH(QString, title);
        QCOMPARE(Appointment::fromMap(object(json.toUtf8().constData()))->displayTitle(), title);
    }

    // Weekdays run from 0 for Sunday to 6 for Saturday: 2025-03-09 is a Sunday and is given as 0.
    // The weekday is passed beside the date, so the caller must keep the two in step.
    void exceptions_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<bool>("applies");
        QTest::newRow("listed weekday") << "{'days_of_week': '1,3'}" << "2025-03-05" << 3 << true;
        QTest::newRow("other weekday") << "{'days_of_week': '1,3'}" << "2025-03-04" << 2 << false;
        QTest::newRow("every day") << "{'days_of_week': ''}" << "2025-03-04" << 2 << true;
        QTest::newRow("after the end") << "{'date_end': '2025-03-01'}" << "2025-03-04" << 2 << false;
        QTest::newRow("before the start") << "{'date_start': '2025-03-05'}" << "2025-03-04" << 2 << false;
        // The end date is inclusive: the exception still applies on 4 March, its last day.
        QTest::newRow("within") << "{'date_start': '2025-03-01', 'date_end': '2025-03-04'}" << "2025-03-04" << 2
                                << true;
        // Dates compare as text, and "" sorts before every date, so an empty end has already
        // passed. A missing end, as in the weekday rows, leaves the range open.
        QTest::newRow("empty end bound sorts first") << "{'date_end': ''}" << "2025-03-04" << 2 << false;
        // Without a date nothing applies, even when the exception sets no limits at all.
        QTest::newRow("no date") << "{}" << QString() << 2 << false;
        // Blanks around a part are ignored, so " 6" matches Saturday, and the parts that are empty
        // or not a number do not stop the match.
        QTest::newRow("spaced parts") << "{'days_of_week': ' 0, 6,,x'}" << "2025-03-08" << 6 << true;
        // The gap between the two commas reads as 0, so this list also covers Sunday.
        QTest::newRow("empty part is 0") << "{'days_of_week': '3,,5'}" << "2025-03-09" << 0 << true;
    }
    void exceptions()
    {
        QFETCH(QString, json);
        QFETCH(QString, date);
        QFETCH(int, weekday);
        QFETCH(bool, applies);
        QCOMPARE(ApptException::fromMap(object(json.toUtf8().constData())).appliesOnDate(date, weekday), applies);
    }

    void bookingWindowMap()
    {
        const ApptException bare = ApptException::fromMap(object("{'kind': 'BOOKING', 'appt_type_ids': [3, '4', {}]}"));
        QVERIFY(bare.isBookingWindow());
        QVERIFY(!bare.isFeed());
        // Missing bounds become the widest range, from "" to "9999-12-31", which keeps text
        // comparison of dates working. The remaining unset values are written as nulls, and the
        // object among the type ids is dropped.
        QCOMPARE(KTJson::serialize(bare.toBookingWindowMap()),
                 QByteArray(R"({"appt_type_ids":[3,4],"capacity":null,"date_end":"9999-12-31","date_start":"",)"
                            R"("days_of_week":null,"description":null,"mode":"BOOKING","rid":0,"time_end":null,)"
                            R"("time_start":null})"));
        const ApptException full = ApptException::fromMap(object(
            "{'exception_rid': '31', 'date_start': '2025-03-01', 'date_end': '2025-03-31', 'time_start': '09:00', "
            "'time_end': '12:00', 'days_of_week': '1,2', 'label': 'Mornings', 'capacity': 2, "
            "'appt_type_names': ['A', '', null, 5, 'B']}"));
        const QVariantMap map = full.toBookingWindowMap();
        // All ten keys are present whatever the input held. The id is read from exception_rid and
        // the description from label, so the names differ between reading and writing.
        QCOMPARE(map.size(), 10);
        QCOMPARE(map.value("rid").toLongLong(), 31);
        QCOMPARE(map.value("capacity").toLongLong(), 2);
        QCOMPARE(map.value("description").toString(), QString("Mornings"));
        QCOMPARE(map.value("date_end").toString(), QString("2025-03-31"));
        // Empty and null names are dropped while the number 5 becomes text, so this list cannot be
        // paired by position with the ids.
        QCOMPARE(full.appt_type_names, (QStringList{"A", "5", "B"}));
    }

    void rangeBundle()
    {
        const QSharedPointer<ApptRangeBundle> range = ApptRangeBundle::fromMap(object(R"({
          'from': '2025-03-01', 'to': 5,
          'appointments': [{'rid': 1}, 'x', {'rid': 2}],
          'windows': {'7': {'2025-03-04': [{'startMin': 540, 'endMin': 600}], '2025-03-05': {'a': 1}}, '8': [1]},
          'blocks': [{'kind': 'CLOSED'}, [], {'kind': 'FEED'}]
        })"));
        QCOMPARE(range->from, QString("2025-03-01"));
        QCOMPARE(range->to, QString("5"));
        QCOMPARE(range->appointments.size(), 2);
        QCOMPARE(range->appointments[1]->rid, qint64(2));
        QCOMPARE(range->blocks.size(), 2);
        QVERIFY(range->blocks[1].isFeed());
        // Windows are nested by schedule id as text, then by date. A wrong type at either level
        // gives an empty list, so callers need no checks before iterating.
        QCOMPARE(range->windowsFor(7, "2025-03-04").size(), 1);
        QCOMPARE(range->windowsFor(7, "2025-03-05").size(), 0); // not an array
        QCOMPARE(range->windowsFor(8, "2025-03-04").size(), 0); // not an object
        QCOMPARE(range->windowsFor(9, "2025-03-04").size(), 0);
        QCOMPARE(range->windowsFor(7, QString()).size(), 0);
        QVERIFY(ApptRangeBundle::fromMap(object("{'windows': [1]}"))->windows.isEmpty());
    }

    void tasks_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("parent"); // 0: absent
        QTest::addColumn<int>("assignees");
        QTest::addColumn<int>("priority");
        QTest::newRow("no parent") << "{}" << qint64(0) << 0 << 0;
        QTest::newRow("parent 0") << "{'parent_id': 0}" << qint64(0) << 0 << 0;
        // A parent id counts only when positive, so 0 and -3 both mean a top-level task.
        QTest::newRow("negative parent") << "{'parent_id': -3}" << qint64(0) << 0 << 0;
        QTest::newRow("positive parent") << "{'parent_id': 12}" << qint64(12) << 0 << 0;
        QTest::newRow("parent as text") << "{'parent_id': '15 (copy)'}" << qint64(15) << 0 << 0;
        QTest::newRow("assignees object") << "{'assignees': {'user_rid': 1}}" << qint64(0) << 0 << 0;
        // The number between the two objects is skipped, leaving two assignees.
        QTest::newRow("assignees with a number") << "{'assignees': [{'user_rid': 1}, 2, {'user_rid': 3}]}"
                                                 << qint64(0) << 2 << 0;
        QTest::newRow("priority text") << "{'priority': '2'}" << qint64(0) << 0 << 2;
        QTest::newRow("priority 2.7") << "{'priority': 2.7}" << qint64(0) << 0 << 2;
    }
    void tasks()
    {
        QFETCH(QString, json);
        QFETCH(qint64, parent);
        QFETCH(int, assignees);
        QFETCH(int, priority);
        const QSharedPointer<ApptTask> task = ApptTask::fromMap(object(json.toUtf8().constData()));
        QCOMPARE(task->parent_id.value_or(0), parent);
        // The check before this one cannot tell an unset parent from a stored 0, since value_or
        // gives 0 for both. This one requires that the optional really is empty.
        QCOMPARE(task->parent_id.has_value(), parent != 0);
        QCOMPARE(task->assignees.size(), assignees);
        QCOMPARE(task->priority, priority);
        QCOMPARE(task->created_by_rid, qint64(0));
    }

    void accountUser()
    {
        const ApptAccountUser u = ApptAccountUser::fromMap(
            object("{'rid': '77', 'contact_name': 'Ann', 'email_address': null, 'userid_handle': 'ann'}"));
        QCOMPARE(u.rid, qint64(77));
        QCOMPARE(u.contact_name, QString("Ann"));
        // A null address stays a null string, so it can be told apart from an address that was
        // sent as empty text.
        QVERIFY(u.email_address.isNull());
        QCOMPARE(u.userid_handle, QString("ann"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ApptRecords)
#include "tst_apptrecords.moc"
