// The voicemail record parser, the row texts and the reply decoding of the note requests.

#include "KTAppearance.h"
#include "KTHttp.h"
#include "Voicemail.h"
#include "VoicemailDisplay.h"
#include "VoicemailViewController.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// Input that doesn't parse, or whose top level isn't an object, comes out as an empty map, so a
// typo in a literal shows up as default field values and not as a parse error.
QVariantMap J(const char *json)
{
    return QJsonDocument::fromJson(json).toVariant().toMap();
}
} // namespace

// Qt Test runs each private slot as a test and calls a slot named with the suffix _data first to
// fill the rows that QFETCH reads. A failed QCOMPARE or QVERIFY returns from the function it
// stands in, so later lines may rely on earlier checks. The default locale and the appearance mode
// are process-wide, so tests that depend on them set them first.
class tst_VoicemailRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void minimalRecord()
    {
        const VoicemailPtr vm = Voicemail::fromMap(J(R"({"uuid":"a","date":"2024-03-05T14:30:00Z"})"));
        QCOMPARE(vm->uuid, QString("a"));
        // QDateTime equality compares instants, so this holds whichever time zone the parsed value
        // is kept in.
        QCOMPARE(vm->date, QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC));
        QVERIFY(vm->callerId.isEmpty() && vm->message.isEmpty() && vm->voiceFile.isEmpty());
        QCOMPARE(vm->accountId, 0);
        QVERIFY(!vm->isRead && !vm->isArchived && vm->notes.isEmpty());
    }

    void dates_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QDateTime>("expected");
        // 14:30:00.250 at +02:00 is 12:30:00.250 UTC; the milliseconds must survive the
        // conversion.
        QTest::newRow("offset with ms") << QByteArray(R"({"date":"2024-03-05T14:30:00.250+02:00"})")
                                        << QDateTime(QDate(2024, 3, 5), QTime(12, 30, 0, 250), Qt::UTC);
        // A negative offset is added back: 14:30 at -0100 is 15:30 UTC.
        QTest::newRow("offset without colon") << QByteArray(R"({"date":"2024-03-05T14:30:00-0100"})")
                                              << QDateTime(QDate(2024, 3, 5), QTime(15, 30), Qt::UTC);
        QTest::newRow("lower-case z") << QByteArray(R"({"date":"2024-03-05T14:30:00z"})")
                                      << QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC);
        // A time without an offset is ambiguous, and the record must end up with an invalid date
        // instead of an assumed zone.
        QTest::newRow("no offset") << QByteArray(R"({"date":"2024-03-05T14:30:00"})") << QDateTime();
        // A JSON number is not taken as a timestamp; only text can give a valid date.
        QTest::newRow("number") << QByteArray(R"({"date":1709649000})") << QDateTime();
        QTest::newRow("missing") << QByteArray(R"({})") << QDateTime();
    }
    void dates()
    {
        QFETCH(QByteArray, json);
        QFETCH(QDateTime, expected);
        const VoicemailPtr vm = Voicemail::fromMap(QJsonDocument::fromJson(json).toVariant().toMap());
        // Validity is compared first, which is the entire check for rows that expect an invalid
        // date.
        QCOMPARE(vm->date.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(vm->date, expected);
    }

    void flags_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("archived");
        QTest::newRow("read true") << QByteArray(R"({"read":true})") << true << false;
        // The presence of is_read decides, not its value: null reads as false and the true in
        // "read" is not consulted.
        QTest::newRow("is_read null wins") << QByteArray(R"({"is_read":null,"read":true})") << false << false;
        QTest::newRow("is_read yes") << QByteArray(R"({"is_read":"yes"})") << true << false;
        QTest::newRow("is_read 2") << QByteArray(R"({"is_read":2})") << true << false;
        // is_archived is stricter than is_read: the text "1" counts, but the text "true" and the
        // number 2 don't, although "yes" and 2 both mark a record as read.
        QTest::newRow("archived text 1") << QByteArray(R"({"is_archived":"1"})") << false << true;
        QTest::newRow("archived true") << QByteArray(R"({"is_archived":true})") << false << true;
        QTest::newRow("archived 1") << QByteArray(R"({"is_archived":1})") << false << true;
        // The fraction has to be cut off, giving 1. QVariant::toInt() rounds 1.9 to 2, which would
        // fail this row.
        QTest::newRow("archived 1.9") << QByteArray(R"({"is_archived":1.9})") << false << true;
        QTest::newRow("archived text true") << QByteArray(R"({"is_archived":"true"})") << false << false;
        QTest::newRow("archived 2") << QByteArray(R"({"is_archived":2})") << false << false;
        QTest::newRow("archived 0") << QByteArray(R"({"is_archived":0})") << false << false;
    }
    void flags()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, read);
        QFETCH(bool, archived);
        const VoicemailPtr vm = Voicemail::fromMap(QJsonDocument::fromJson(json).toVariant().toMap());
        QCOMPARE(vm->isRead, read);
        QCOMPARE(vm->isArchived, archived);
    }

    void textsAndAccount()
    {
        QCOMPARE(Voicemail::fromMap(J(R"({"account_id":42})"))->accountId, 42);
        // Text is not converted to a number here, so the field keeps 0, the same value a record
        // without an account has.
        QCOMPARE(Voicemail::fromMap(J(R"({"account_id":"42"})"))->accountId, 0);
        // This number exceeds a signed 32-bit integer and must still come out as plain digits,
        // without an exponent.
        QCOMPARE(Voicemail::fromMap(J(R"({"caller_id":4155550123})"))->callerId, QString("4155550123"));
        // An object where text is expected gives an empty string, not serialized JSON.
        QCOMPARE(Voicemail::fromMap(J(R"({"summary":{"a":1}})"))->summary, QString());
    }

    void notes()
    {
        // Of the three entries, the bare string is dropped because it isn't an object. The last
        // one is kept although its only key is unknown to the parser, so two notes remain and the
        // second has empty text.
        const VoicemailPtr vm = Voicemail::fromMap(J(R"({"notes":[
            {"note_text":"Gate code 12","date_time":"2024-03-05T10:00:00Z","rid":7,"author_id":5,"author_name":"Ann","noteText":"x"},
            "plain", {"noteText":"camel only"}]})"));
        QCOMPARE(vm->notes.size(), 2);
        QCOMPARE(vm->notes[0]->noteText, QString("Gate code 12"));
        // Unlike the record's own date, a note's date stays the text that was received.
        QCOMPARE(vm->notes[0]->date, QString("2024-03-05T10:00:00Z"));
        QCOMPARE(vm->notes[0]->rid, 7);
        QCOMPARE(vm->notes[0]->authorId, 5);
        QCOMPARE(vm->notes[0]->authorName, QString("Ann"));
        QCOMPARE(vm->notes[1]->noteText, QString());
    }

    void clockTexts_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Milliseconds are cut, not rounded: 59.999 seconds shows as 0:59, not 1:00.
        QTest::newRow("59999") << qint64(59999) << "0:59";
        QTest::newRow("65000") << qint64(65000) << "1:05";
        // Minutes don't roll over into hours: 3600000 ms is 60 minutes and 0 seconds.
        QTest::newRow("hour") << qint64(3600000) << "60:00";
        QTest::newRow("negative") << qint64(-5) << "0:00";
    }
    void clockTexts()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(vmClockText(ms), text);
    }

    void durationTexts_data()
    {
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("75") << "75" << "1:15";
        // Surrounding blanks are ignored, and seconds below ten are padded to two digits.
        QTest::newRow("padded") << " 9 " << "0:09";
        QTest::newRow("empty") << "" << "0:00";
        QTest::newRow("abc") << "abc" << "0:00";
        // Text that isn't a whole number counts as zero as a whole; the leading 12 is not used.
        QTest::newRow("fraction") << "12.5" << "0:00";
    }
    void durationTexts()
    {
        QFETCH(QString, duration);
        QFETCH(QString, text);
        QCOMPARE(vmDurationText(duration), text);
    }

    // Times without seconds in every locale; the bare "C" locale reads as the phone and call
    // history screens do ("6:20 AM").
    void dateTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("older");
        QTest::newRow("C") << "C" << "6:20 AM" << "03/04/25 6:20 AM";
        QTest::newRow("en_US") << "en_US" << "6:20 AM" << "3/4/25 6:20 AM";
        QTest::newRow("de_DE") << "de_DE" << "06:20" << "04.03.25 06:20";
    }
    void dateTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QString, time);
        QFETCH(QString, older);
        // A default-constructed QLocale copies the current default, which is put back at the end
        // so that later tests don't inherit the row's locale.
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        // The 42 seconds are there to be noticed: a format that shows seconds would no longer
        // match the expected texts.
        const QDateTime today(QDate::currentDate(), QTime(6, 20, 42));
        // Passing UTC shows that the text is built from local time; otherwise the hour, and near
        // midnight the day, would be off outside UTC. For today the row shows the bare time, while
        // the note text adds "Today".
        QCOMPARE(vmRowDateText(today.toUTC()), time);
        QCOMPARE(vmNoteDateText(today.toUTC()), QString("Today %1").arg(time));
        const QDateTime yesterday = today.addDays(-1);
        QCOMPARE(vmRowDateText(yesterday), QString("Yesterday %1").arg(time));
        QCOMPARE(vmNoteDateText(yesterday), QString("Yesterday %1").arg(time));
        // Day and month differ, so a format that swaps them fails.
        QCOMPARE(vmRowDateText(QDateTime(QDate(2025, 3, 4), QTime(6, 20, 42))), older);
        QCOMPARE(vmRowDateText(QDateTime()), QString());
        QCOMPARE(vmNoteDateText(QDateTime()), QString());
        QLocale::setDefault(saved);
    }

    void summaryHtmlEscapes()
    {
        KTAppearance::instance()->setMode(KTAppearance::Light);
        const QString html = vmSummaryHtml("a<b");
        // Only the caller's text is escaped; the span around it has to remain real markup.
        QVERIFY(html.contains("<span style=\"color:#007aff;\">a&lt;b</span>"));
        QVERIFY(html.contains("background-color:#007aff"));
        QVERIFY(html.contains("font-size:10px"));
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        // The accent colour must follow the mode at the time of the call, so a value kept from the
        // Light call above would fail.
        QVERIFY(vmSummaryHtml("x").contains("color:#0a84ff;"));
    }

    void labelElidesWithPlainTooltip()
    {
        QWidget parent;
        const QString text = QString("<b>Very long caller name</b> that does not fit");
        // At 60 pixels the text can't fit, so the label must hold a shortened form and offer the
        // rest as a tooltip.
        QLabel *label = vmMakeLabel(&parent, QRect(0, 0, 60, 18), text, parent.font(), Qt::red, Qt::AlignLeft);
        QVERIFY(label->text() != text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!label->toolTip().isEmpty());
        // Qt tooltips detect rich text by themselves, so raw tags would be rendered as formatting
        // there even though the label is set to plain text.
        QVERIFY(!label->toolTip().contains("<b>"));
        QLabel *fits = vmMakeLabel(&parent, QRect(0, 0, 400, 18), "Ann", parent.font(), Qt::red, Qt::AlignLeft);
        QCOMPARE(fits->text(), QString("Ann"));
        QVERIFY(fits->toolTip().isEmpty());
    }

    void replyDecoding_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("hasValue");
        // Status 0 stands for a request that got no HTTP answer; the transport's error text is
        // then passed on unchanged.
        QTest::newRow("no answer") << 0 << QByteArray() << "Connection refused" << "Connection refused" << false;
        // The body is valid JSON, yet the status wins: an error is reported and no value.
        QTest::newRow("404") << 404 << QByteArray("{}") << "Server error: 404" << "" << false;
        // A blank body on success is neither an error nor a value, so a caller has to judge
        // failure by the error text, not by an invalid value.
        QTest::newRow("204 empty") << 204 << QByteArray("  \n") << "" << "" << false;
        QTest::newRow("json") << 200 << QByteArray(R"({"rid":42})") << "" << "" << true;
        // The asterisk means any non-empty error, which keeps the parser's exact wording out of
        // the test.
        QTest::newRow("bad json") << 200 << QByteArray("{oops") << "*" << "" << false;
    }
    void replyDecoding()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, errorString);
        QFETCH(bool, hasValue);
        KTHttpResponse r;
        r.statusCode = status;
        r.body = body;
        r.errorString = errorString;
        int calls = 0;
        // The checks inside return only from the lambda. The call counter catches a callback that
        // never ran or ran twice, and since it is read right after this call, the decoder must
        // invoke the callback before returning.
        VoicemailViewController::decodeIntelligenceReply(r, [&](const QVariant &value, const QString &e) {
            ++calls;
            QCOMPARE(value.isValid(), hasValue);
            if (error == "*")
                QVERIFY(!e.isEmpty());
            else
                QCOMPARE(e, error);
        });
        QCOMPARE(calls, 1);
    }

    void choiceDialog_data()
    {
        QTest::addColumn<int>("button"); // -1: Escape
        QTest::newRow("first") << 0;
        QTest::newRow("second") << 1;
        QTest::newRow("escape") << -1;
    }
    void choiceDialog()
    {
        QFETCH(int, button);
        QWidget parent;
        parent.show();
        // -2 is neither an option index nor the Escape marker, so a callback that never ran can't
        // pass for an answer.
        int chosen = -2;
        // The call has to return with the box still open, since the lines below look it up among
        // the parent's children and operate it.
        showChoiceDialog(&parent, "Delete Note", "Sure?", {"Delete", "Cancel"}, true, [&](int c) { chosen = c; });
        auto *box = parent.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->buttons().size(), 2);
        // The order of buttons() need not follow the order of the options, so the destructive role
        // is accepted at either position.
        QCOMPARE(box->buttonRole(box->buttons().value(0)) == QMessageBox::DestructiveRole
                     || box->buttonRole(box->buttons().value(1)) == QMessageBox::DestructiveRole,
                 true);
        QCOMPARE(box->defaultButton()->text(), QString("Delete"));
        QCOMPARE(box->informativeText(), QString("Sure?"));
        if (button < 0) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            // Buttons are matched by their text for the same reason: row 0 clicks "Delete"
            // wherever it is placed.
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == (button == 0 ? "Delete" : "Cancel"))
                    b->click();
            }
        }
        // Escape must report 1, the index of "Cancel". The macro keeps processing events while it
        // waits, so the callback may arrive after the click has returned.
        QTRY_COMPARE(chosen, button == -1 ? 1 : button);
    }
};

// The widget tests need a QApplication, which this macro creates before it runs the class.
QTEST_MAIN(tst_VoicemailRecord)
#include "tst_voicemailrecord.moc"
