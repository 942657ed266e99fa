// The appointment edit sheet against the stand-in's appointment service, offscreen, inside a
// plain window that plays the presenter: what it sends (bodies read back from the request log,
// where JSON null and an absent key differ), what the user reads (error line, slot buttons,
// series label, notes), conflicts, reply ordering, dismissal and the keyboard.
#include "AppointmentManager.h"
#include "ApptEditSheetController.h"
#include "ApptEditSheetController_p.h"
#include "ApptHelpers.h"
#include "ApptLabel.h"
#include "KTApptStandIn.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTimeZone>

using namespace KTApptStandIn;

namespace {
constexpr int kWait = 20000;
const QString kDay = QStringLiteral("2027-02-24"); // a Wednesday, in Chicago's winter time

QDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

QJsonObject storeData()
{
    return J("{'auth': {'user_rid': 7, 'user_name': 'Ann', 'timezone': 'America/Chicago',"
             "          'notify': {'sms_from_available': true}},"
             " 'resources': [{'rid': 12, 'name': 'Dr Ames', 'active': true, 'timezone': 'America/Chicago',"
             "                'can_override_hours': true, 'user_rid': 7, 'user_name': 'Ann'},"
             "               {'rid': 13, 'name': 'Room B', 'active': true, 'timezone': 'America/Chicago'},"
             "               {'rid': 14, 'name': '__system', 'active': true}],"
             " 'appt_types': [{'rid': 5, 'name': 'Intake', 'duration_minutes': 30, 'active': true,"
             "                 'resource_ids': [12, 13], 'reminder_enabled': true, 'reminder_lead_minutes': 60,"
             "                 'confirm_ask': true, 'allow_recurring': true},"
             "                {'rid': 6, 'name': 'Follow-up', 'duration_minutes': 90, 'active': true,"
             "                 'resource_ids': [13], 'video_enabled': true}],"
             " 'availability': ["
             "   {'start_local': '2027-02-24 09:00', 'start_at': '2027-02-24T15:00:00Z', 'resource_id': 12,"
             "    'resource_name': 'Dr Ames', 'appt_type_id': 5},"
             "   {'start_local': '2027-02-24 10:00', 'start_at': '2027-02-24T16:00:00Z', 'resource_id': 12,"
             "    'resource_name': 'Dr Ames', 'appt_type_id': 5},"
             "   {'start_local': '2027-02-24 10:00', 'start_at': '2027-02-24T16:00:00Z', 'resource_id': 13,"
             "    'resource_name': 'Room B', 'appt_type_id': 6},"
             "   {'start_local': '2027-02-25 11:00', 'start_at': '2027-02-25T17:00:00Z', 'resource_id': 12,"
             "    'resource_name': 'Dr Ames', 'appt_type_id': 5},"
             "   {'start_local': '2027-02-26 13:00', 'start_at': '2027-02-26T19:00:00Z', 'resource_id': 12,"
             "    'resource_name': 'Dr Ames', 'appt_type_id': 5}],"
             " 'contacts': [{'uuid': 'c-joan', 'firstname': 'Joan', 'lastname': 'Baker', 'mobile_phone': '3125550101'},"
             "              {'uuid': 'c-john', 'firstname': 'John', 'lastname': 'Smith', 'mobile_phone': '3125550102',"
             "               'email': 'john@example.com', 'user_handle': '@@jsmith '}],"
             " 'appointments': [{'rid': 100, 'resource_id': 12, 'appt_type_id': 5, 'status': 'BOOKED',"
             "                   'start_at': '2027-02-24T15:00:00Z', 'end_at': '2027-02-24T15:30:00Z',"
             "                   'timezone': 'America/Chicago', 'contact_name': 'Pat Doe'}]}")
        .toObject();
}

QSharedPointer<Appointment> editedAppointment()
{
    return Appointment::fromMap(
        J("{'rid': 100, 'resource_id': 12, 'appt_type_id': 5, 'status': 'BOOKED', 'title': 'Check-up',"
          " 'start_at': '2027-02-24T15:00:00Z', 'end_at': '2027-02-24T15:30:00Z',"
          " 'start_local': '2027-02-24 09:00', 'end_local': '2027-02-24 09:30', 'timezone': 'America/Chicago',"
          " 'contact_uuid': 'c-pat', 'contact_name': 'Pat Doe', 'contact_phone': '3125550199',"
          " 'contact_email': 'pat@example.com', 'notes': 'Bring forms', 'reminder_enabled': true,"
          " 'participants': [{'contact_name': 'Sam Roe', 'contact_phone': '3125550111'}]}")
            .toObject()
            .toVariantMap());
}

// The sheet's slot button with that text, or null.
QPushButton *slotButton(ApptEditSheetController *sheet, const QString &text)
{
    for (QAbstractButton *b : std::as_const(sheet->d->slotButtons))
        if (b->text() == text)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

QStringList slotTexts(ApptEditSheetController *sheet)
{
    QStringList out;
    for (QAbstractButton *b : std::as_const(sheet->d->slotButtons))
        out << b->text();
    return out;
}
} // namespace

class tst_ApptEditSheet : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    // The plain window that plays the presenter.
    QScopedPointer<QWidget> window;
    QPointer<ApptEditSheetController> sheet;
    QStringList calls; // "finished:<saved>:<bundle>" and "cancel:<rid>", in order
    QByteArray presenterZone; // the presenter's grid zone; empty: none given
    QJsonObject bootStore; // what the sheet's boot bundle is made of

    ApptEditSheetController *open(const QSharedPointer<Appointment> &appointment, const QVariantMap &prefill = {},
                                  const QString &rangeFrom = QString(), const QString &rangeTo = QString(),
                                  int width = 420)
    {
        window.reset(new QWidget);
        window->resize(width, 700);
        auto *s = new ApptEditSheetController(window.data());
        s->setGeometry(0, 0, width, 700);
        s->appointment = appointment;
        s->boot = ApptBootBundle::fromMap(bootStore.toVariantMap());
        s->prefill = prefill;
        if (!presenterZone.isEmpty())
            s->prefillZone = QTimeZone(presenterZone);
        s->rangeFrom = rangeFrom;
        s->rangeTo = rangeTo;
        s->onFinished = [this](bool saved, const QSharedPointer<ApptRangeBundle> &bundle) {
            calls << QStringLiteral("finished:%1:%2").arg(saved).arg(!bundle.isNull());
        };
        s->onCancelAppointment = [this](const QSharedPointer<Appointment> &a) {
            calls << QStringLiteral("cancel:%1").arg(a ? a->rid : 0);
        };
        s->load();
        window->show();
        window->activateWindow();
        sheet = s;
        return s;
    }

    ApptEditSheetController *openNew(const QVariantMap &extra = {})
    {
        QVariantMap prefill{{"typeId", 5}, {"resourceId", 12}, {"date", kDay}, {"time", "10:00"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            prefill.insert(it.key(), it.value());
        return open({}, prefill);
    }

    bool slotsShown(ApptEditSheetController *s)
    {
        return s->d->statusLabel->text().isEmpty() && !s->d->slotButtons.isEmpty();
    }

    // The body of the newest request of that method whose path starts with `path`.
    QJsonObject lastBody(const QString &method, const QString &path)
    {
        const QJsonArray log = standIn.requests(QString(), kPort);
        for (qsizetype i = log.size() - 1; i >= 0; --i) {
            const QJsonObject r = log.at(i).toObject();
            if (r["method"].toString() == method && r["url"].toString().startsWith(path))
                return QJsonDocument::fromJson(r["body"].toString().toUtf8()).object();
        }
        return {};
    }
    int countOf(const QString &method, const QString &path)
    {
        return int(requestLines(standIn).filter(QRegularExpression("^" + method + " " + QRegularExpression::escape(path)))
                       .size());
    }

    void typeInto(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        AppointmentManager::setTimeScale(1.0);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        QVERIFY(seedStore(standIn, storeData()));
        calls.clear();
        presenterZone.clear();
        bootStore = storeData();
    }

    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                delete w;
        window.reset();
    }

    // Create and edit payloads as the service receives them.
    void payloads_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("expected"); // these keys with these values (null: JSON null)
        QTest::addColumn<QStringList>("absent");

        QTest::newRow("slot") << "slot" << "POST"
                              << J("{'appt_type_id': 5, 'resource_id': 12, 'start_at': '2027-02-24T16:00:00Z',"
                                   " 'contact_name': 'Ann Lee', 'contact_uuid': null, 'contact_phone': null,"
                                   " 'contact_email': null, 'notes': 'Gate code 12', 'reminder_enabled': true,"
                                   " 'title': null}")
                                     .toObject()
                              << QStringList{"start_date", "start_time", "participants", "sms_consent_staff",
                                             "video_enabled", "repeat", "preview", "override", "custom_time"};
        QTest::newRow("custom time in hours")
            << "custom" << "POST"
            << J("{'appt_type_id': 5, 'resource_id': 12, 'start_date': '2027-02-24', 'start_time': '14:05',"
                 " 'custom_time': true, 'contact_name': 'Ann Lee'}")
                   .toObject()
            << QStringList{"start_at", "override"};
        QTest::newRow("override outside hours")
            << "override" << "POST"
            << J("{'resource_id': 12, 'start_date': '2027-02-24', 'start_time': '18:00', 'override': true}").toObject()
            << QStringList{"start_at", "custom_time"};
        QTest::newRow("hidden reminder row")
            << "noreminder" << "POST"
            << J("{'appt_type_id': 6, 'resource_id': 13, 'contact_phone': '(312) 555-0150', 'video_enabled': true,"
                 " 'participants': [{'contact_uuid': null, 'contact_name': 'Sam Roe', 'contact_phone': null,"
                 "                   'contact_email': 'sam@example.com'}]}")
                   .toObject()
            << QStringList{"reminder_enabled", "sms_consent_staff"};
        QTest::newRow("consent with reminder")
            << "consent" << "POST" << J("{'reminder_enabled': true, 'sms_consent_staff': true}").toObject()
            << QStringList{};
        QTest::newRow("edit cleared fields")
            << "editclear" << "PUT"
            << J("{'contact_uuid': 'c-pat', 'contact_name': 'Pat Doe', 'contact_phone': null, 'notes': null,"
                 " 'status': 'NOSHOW', 'reminder_enabled': true, 'title': 'Check-up'}")
                   .toObject()
            << QStringList{"participants", "start_at", "start_date", "start_time", "resource_id", "appt_type_id",
                           "repeat", "preview", "custom_time"};
        QTest::newRow("edit people removed")
            << "editpeople" << "PUT" << J("{'participants': [], 'contact_uuid': null}").toObject()
            << QStringList{"start_at", "repeat"};
        QTest::newRow("edit slot on new date")
            << "editslot" << "PUT"
            << J("{'start_at': '2027-02-25T17:00:00Z', 'resource_id': 12, 'appt_type_id': 5}").toObject()
            << QStringList{"start_date", "custom_time", "repeat"};
    }

    void payloads()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, method);
        QFETCH(QJsonObject, expected);
        QFETCH(QStringList, absent);

        ApptEditSheetController *s = nullptr;
        auto *d = static_cast<ApptEditSheetController::Private *>(nullptr);
        if (scenario.startsWith("edit")) {
            s = open(editedAppointment());
            d = s->d;
            QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
            // Its own time is offered and marked.
            QCOMPARE(slotButton(s, "9am")->toolTip(), QString("Current time"));
            QVERIFY(!d->repeatRow->isVisible());
            QCOMPARE(d->personRows.size(), 1);
            QVERIFY(!s->hasUnsavedChanges());
            if (scenario == "editclear") {
                d->contactPhoneEdit->setFocus();
                d->contactPhoneEdit->selectAll();
                QTest::keyClick(d->contactPhoneEdit, Qt::Key_Delete);
                d->notesEdit->selectAll();
                d->notesEdit->insertPlainText("  \n ");
                d->statusCombo->setCurrentIndex(2);
                emit d->statusCombo->activated(2);
            } else if (scenario == "editpeople") {
                QTest::mouseClick(d->personRows.first()->remove, Qt::LeftButton);
                QCOMPARE(d->personRows.size(), 0);
                QTest::mouseClick(d->unlinkButton, Qt::LeftButton);
                QVERIFY(!d->linkedLabel->isVisible());
            } else if (scenario == "editslot") {
                // A moved date without a slot sends nothing and says why.
                d->dateEdit->setDate(QDate(2027, 2, 25));
                QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s) && slotTexts(s) == QStringList{"11am"}, kWait);
                d->selectedSlot.clear();
                for (QAbstractButton *b : std::as_const(d->slotButtons))
                    b->setChecked(false);
                const int before = countOf("PUT", "/api/appointments/100");
                QTest::mouseClick(d->primaryButton, Qt::LeftButton);
                QCOMPARE(d->errorLabel->text(),
                         QString("Select a time on the new date (or set the date back to keep the current time)."));
                QCOMPARE(countOf("PUT", "/api/appointments/100"), before);
                QTest::mouseClick(slotButton(s, "11am"), Qt::LeftButton);
            }
            QCOMPARE(d->primaryButton->text(), QString("Save"));
        } else {
            QVariantMap extra;
            if (scenario == "noreminder")
                extra = {{"typeId", 6}, {"resourceId", 13}};
            if (scenario == "override") {
                s = open({}, QVariantMap{{"typeId", 5}, {"resourceId", 12}, {"date", kDay}, {"time", "10:00"}});
                s->windowsProvider = [](long long id, const QString &date) -> std::optional<QVariantList> {
                    if (id == 12 && date == kDay)
                        return QVariantList{QVariantMap{{"startMin", 540}, {"endMin", 1020}}};
                    return std::nullopt;
                };
            } else {
                s = openNew(extra);
            }
            d = s->d;
            QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
            // The clicked time is preselected.
            QVERIFY(!d->selectedSlot.isEmpty());
            if (scenario == "custom" || scenario == "override") {
                QTest::mouseClick(d->otherTimeButton, Qt::LeftButton);
                QVERIFY(d->customTimeCombo->isVisible());
                if (scenario == "custom") {
                    d->customTimeCombo->setCurrentIndex(d->customTimeCombo->findData(14 * 60 + 5));
                    emit d->customTimeCombo->activated(d->customTimeCombo->currentIndex());
                    QVERIFY(d->customTimeNote->text().startsWith("Custom time — 2:05pm on Dr Ames."));
                } else {
                    QCOMPARE(d->customTimeNote->text().section(" (", 0, 0),
                             QString("Outside Dr Ames’s hours — booking anyway at 6pm. Only you can do this on your "
                                     "schedule."));
                }
                QVERIFY(d->selectedSlot.isEmpty());
            }
            typeInto(d->contactNameEdit, scenario == "noreminder" ? "Bo Li" : "Ann Lee");
            if (scenario == "slot") {
                d->contactPhoneEdit->setText("   ");
                d->notesEdit->setPlainText("Gate code 12\n\n");
            }
            if (scenario == "noreminder") {
                QVERIFY(!d->reminderRow->isVisible());
                typeInto(d->contactPhoneEdit, "(312) 555-0150");
                QTest::mouseClick(d->addPersonButton, Qt::LeftButton);
                typeInto(d->personRows.first()->name, "Sam Roe");
                typeInto(d->personRows.first()->email, "sam@example.com");
            }
            if (scenario == "consent") {
                typeInto(d->contactPhoneEdit, "312 555 0150");
                QVERIFY(d->consentRow->isVisible());
                QCOMPARE(d->consentLabel->text(), QString("These people agreed to text reminders: Ann Lee"));
                QTest::mouseClick(d->consentLabel, Qt::LeftButton);
                QVERIFY(d->consentCheck->isChecked());
            }
        }
        const QString path = method == "PUT" ? "/api/appointments/100" : "/api/appointments";
        const int before = countOf(method, path);
        QTest::mouseClick(d->primaryButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(calls, QStringList{"finished:1:0"}, kWait);
        QCOMPARE(countOf(method, path), before + 1);
        const QJsonObject body = lastBody(method, path);
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(body.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(body.value(it.key()), it.value());
        }
        for (const QString &key : std::as_const(absent))
            QVERIFY2(!body.contains(key), qPrintable(key));
    }

    // The two conflict codes give their sentence and a reload that clears the slot; others show
    // the server's message.
    void conflicts_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("reload");
        QTest::newRow("create taken") << false << "" << "That time was just taken — pick another slot." << true;
        QTest::newRow("edit full") << true << ""
                                   << "That time is fully booked for this appointment's length — pick another slot."
                                   << true;
        QTest::newRow("create other code") << false << "AT_CAPACITY" << "Contact is blocked" << false;
        QTest::newRow("edit other code") << true << "SLOT_UNAVAILABLE" << "Contact is blocked" << false;
    }

    void conflicts()
    {
        QFETCH(bool, editing);
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(bool, reload);
        ApptEditSheetController *s = editing ? open(editedAppointment()) : openNew();
        auto *d = s->d;
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        if (!editing)
            typeInto(d->contactNameEdit, "Ann Lee");
        if (code.isEmpty()) {
            // Someone else takes 10am on Dr Ames while the sheet is open.
            QJsonObject data = storeData();
            QJsonArray appts = data["appointments"].toArray();
            appts.append(J("{'rid': 101, 'resource_id': 12, 'appt_type_id': 5, 'start_at': '2027-02-24T16:00:00Z',"
                           " 'timezone': 'America/Chicago'}"));
            data["appointments"] = appts;
            QVERIFY(seedStore(standIn, data));
        } else {
            QVERIFY(override(standIn, editing ? "PUT" : "POST", editing ? "/api/appointments/100" : "/api/appointments",
                             409, QJsonObject{{"error", "Contact is blocked"}, {"code", code}}, 1));
        }
        QTest::mouseClick(slotButton(s, "10am"), Qt::LeftButton);
        d->notesEdit->setPlainText("kept");
        const int loadsBefore = countOf("GET", "/api/availability");
        QTest::mouseClick(d->primaryButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(d->errorLabel->text(), text, kWait);
        QVERIFY(d->errorLabel->isVisible());
        QVERIFY(d->primaryButton->isEnabled());
        QVERIFY(calls.isEmpty());
        QCOMPARE(d->notesEdit->toPlainText(), QString("kept"));
        if (reload) {
            // Reloaded: 10am is gone (creating, nothing else is open that day; editing, the
            // appointment's own 9am stays).
            QTRY_COMPARE_WITH_TIMEOUT(countOf("GET", "/api/availability"), loadsBefore + 1, kWait);
            if (editing) {
                QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
                QCOMPARE(slotTexts(s), QStringList{"9am"});
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(d->statusLabel->text(), QString("No open times on this date."), kWait);
                QVERIFY(!d->slotScroll->isVisible());
            }
            QVERIFY(d->selectedSlot.isEmpty());
            if (editing)
                QVERIFY(!d->slotButtons.first()->isChecked());
        } else {
            QVERIFY(!d->selectedSlot.isEmpty());
        }
    }

    // Replies that arrive in reverse order: the newer request wins.
    void ordering()
    {
        ApptEditSheetController *s = openNew();
        auto *d = s->d;
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        QJsonObject slow{{"method", "GET"}, {"path", "/api/availability"}, {"delayMs", 2500}, {"count", 1}, {"pass", true}};
        standIn.control("POST", "/appointments/override", QJsonDocument(slow).toJson(QJsonDocument::Compact));
        d->dateEdit->setDate(QDate(2027, 2, 25));
        d->dateEdit->setDate(QDate(2027, 2, 26));
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s) && slotTexts(s) == QStringList{"1pm"}, kWait);
        // The slow reply for the 25th has arrived by now and changed nothing.
        QTRY_COMPARE_WITH_TIMEOUT(countOf("GET", "/api/availability?appt_type_id=5&from=2027-02-25"), 1, kWait);
        QTest::qWait(3000);
        QCOMPARE(slotTexts(s), QStringList{"1pm"});

        // Two searches answered in reverse: "jo" (Joan and John) arrives after "john" (John only).
        slow = QJsonObject{{"method", "POST"}, {"path", "/api/contacts/search/nameandorg"}, {"delayMs", 2500},
                           {"count", 1}, {"pass", true}};
        standIn.control("POST", "/appointments/override", QJsonDocument(slow).toJson(QJsonDocument::Compact));
        typeInto(d->contactNameEdit, "jo");
        QTRY_COMPARE_WITH_TIMEOUT(countOf("POST", "/api/contacts/search/nameandorg"), 1, kWait);
        QTest::keyClicks(d->contactNameEdit, "hn");
        QTRY_VERIFY_WITH_TIMEOUT(d->typeaheadList->isVisible(), kWait);
        QCOMPARE(d->typeaheadList->count(), 1);
        QTest::qWait(3000);
        QCOMPARE(d->typeaheadList->count(), 1);
        auto *label = qobject_cast<QLabel *>(d->typeaheadList->itemWidget(d->typeaheadList->item(0)));
        QVERIFY(label->text().startsWith("John Smith · (312) 555-0102"));
        // The handle is trimmed to one @, in the accent colour, with the user tooltip.
        QVERIFY(label->text().contains(">@jsmith</span>"));
        QVERIFY(!d->typeaheadList->item(0)->toolTip().isEmpty());
    }

    // A weekly series: preview, the count on the button, then the real booking.
    void series()
    {
        QJsonObject data = storeData();
        QJsonArray appts = data["appointments"].toArray();
        appts.append(J("{'rid': 201, 'resource_id': 12, 'start_at': '2027-03-03T16:00:00Z', 'timezone': 'America/Chicago'}"));
        // Summer time from March 14: 10am is 15:00 UTC.
        appts.append(J("{'rid': 202, 'resource_id': 12, 'start_at': '2027-03-17T15:00:00Z', 'timezone': 'America/Chicago'}"));
        data["appointments"] = appts;
        QVERIFY(seedStore(standIn, data));

        ApptEditSheetController *s = open({}, QVariantMap{{"typeId", 5}, {"resourceId", 12}, {"date", kDay},
                                                          {"time", "10:00"}},
                                           "2027-02-21", "2027-02-27");
        auto *d = s->d;
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        QCOMPARE(d->selectedSlot.value("start_at").toString(), QString("2027-02-24T16:00:00Z"));
        typeInto(d->contactNameEdit, "Ann Lee");
        QVERIFY(d->repeatRow->isVisible());
        d->repeatCombo->setCurrentIndex(1);
        emit d->repeatCombo->activated(1);
        d->untilEdit->setDate(QDate(2027, 4, 21));
        QCOMPARE(d->primaryButton->text(), QString("Preview Series"));
        QCOMPARE(d->headerSaveButton->text(), QString("Preview Series"));

        QTest::mouseClick(d->primaryButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(d->seriesLabel->text(), QString("7 of 9 dates are open — no room: Mar 3, Mar 17"), kWait);
        QVERIFY(d->seriesLabel->isVisible());
        QCOMPARE(d->primaryButton->text(), QString("Book 7 appts"));
        QCOMPARE(d->repeatRow->height(), 58);
        QJsonObject body = lastBody("POST", "/api/appointments");
        QCOMPARE(body["preview"], QJsonValue(true));
        QCOMPARE(body["repeat"], J("{'freq': 'WEEKLY', 'until': '2027-04-21'}"));
        // The preview asks for no bundle and books nothing.
        QVERIFY(requestLines(standIn).filter("POST /api/appointments").last() == "POST /api/appointments");
        QCOMPARE(store(standIn)["appointments"].toArray().size(), 3);

        // Another end date throws the preview away.
        d->untilEdit->setDate(QDate(2027, 4, 14));
        QCOMPARE(d->primaryButton->text(), QString("Preview Series"));
        QVERIFY(!d->seriesLabel->isVisible());
        d->untilEdit->setDate(QDate(2027, 4, 21));
        QTest::mouseClick(d->primaryButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(d->primaryButton->text(), QString("Book 7 appts"), kWait);

        QTest::mouseClick(d->primaryButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(calls, QStringList{"finished:1:1"}, kWait);
        body = lastBody("POST", "/api/appointments");
        QVERIFY(!body.contains("preview"));
        QCOMPARE(body["repeat"], J("{'freq': 'WEEKLY', 'until': '2027-04-21'}"));
        QVERIFY(requestLines(standIn).filter("POST /api/appointments").last().contains("bundle_from=2027-02-21"));
        int booked = 0;
        for (const QJsonValue &a : store(standIn)["appointments"].toArray())
            booked += a["series_id"].isDouble() ? 1 : 0;
        QCOMPARE(booked, 7);
    }

    // The start routine runs once, from load() or from the first show, and gives a sheet of no
    // width its own size.
    void startOnce()
    {
        ApptEditSheetController shown;
        shown.boot = ApptBootBundle::fromMap(storeData().toVariantMap());
        shown.prefill = QVariantMap{{"typeId", 5}, {"resourceId", 12}, {"date", kDay}};
        shown.resize(0, 0);
        shown.show();
        QCOMPARE(shown.size(), QSize(380, 620));
        QCOMPARE(shown.d->primaryButton->text(), QString("Book Appointment"));
        shown.load();
        shown.load();
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(&shown), kWait);
        QCOMPARE(countOf("GET", "/api/availability"), 1);
        // Built once: four fields and the two date pickers' own editors.
        QCOMPARE(shown.findChildren<QLineEdit *>().size(), 4 + 2);
    }

    // Closing, discarding and "Cancel Appt".
    void dismissal()
    {
        // Clean: closes at once.
        ApptEditSheetController *s = openNew();
        QTest::mouseClick(s->d->closeButton, Qt::LeftButton);
        QCOMPARE(calls, QStringList{"finished:0:0"});
        QVERIFY(!openDialog());

        // Dirty: asks; Return keeps editing.
        calls.clear();
        s = openNew();
        typeInto(s->d->topicEdit, "Annual");
        QVERIFY(s->hasUnsavedChanges());
        QTest::mouseClick(s->d->cancelButton, Qt::LeftButton);
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Discard unsaved changes?"));
        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!openDialog(), kWait);
        QVERIFY(calls.isEmpty());
        QCOMPARE(s->d->topicEdit->text(), QString("Annual"));
        // Discard closes.
        QTest::mouseClick(s->d->cancelButton, Qt::LeftButton);
        dialog = openDialog();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>("apptAlertButton0"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(calls, QStringList{"finished:0:0"}, kWait);

        // Deleted while the question is open: the answer does nothing.
        calls.clear();
        s = openNew();
        typeInto(s->d->topicEdit, "Annual");
        QTest::mouseClick(s->d->cancelButton, Qt::LeftButton);
        dialog = openDialog();
        QVERIFY(dialog);
        QPointer<QDialog> guard(dialog); // the dialog belongs to the window, which stays
        delete s;
        QVERIFY(guard);
        QTest::mouseClick(guard->findChild<QPushButton *>("apptAlertButton0"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, kWait);
        QVERIFY(calls.isEmpty());

        // "Cancel Appt" on a dirty sheet: no question, the sheet closes before the cancellation.
        s = open(editedAppointment());
        QCOMPARE(s->d->titleLabel->text(), QString("Edit Appointment"));
        typeInto(s->d->topicEdit, " more");
        QVERIFY(s->hasUnsavedChanges());
        QTest::mouseClick(s->d->cancelApptButton, Qt::LeftButton);
        QVERIFY(!openDialog());
        QCOMPARE(calls, (QStringList{"finished:0:0", "cancel:100"}));
        QVERIFY(!s->hasUnsavedChanges());
    }

    // Return saves only from a line edit and only while the primary button is enabled; the notes
    // take it as a line break; the result list keeps its keys.
    void keys()
    {
        ApptEditSheetController *s = openNew();
        auto *d = s->d;
        QVERIFY(QTest::qWaitForWindowActive(window.data()));
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);

        // Return in the notes: a line break, no save.
        d->notesEdit->setFocus();
        QTest::keyClicks(d->notesEdit, "a");
        QTest::keyClick(d->notesEdit, Qt::Key_Return);
        QTest::keyClicks(d->notesEdit, "b");
        QCOMPARE(d->notesEdit->toPlainText(), QString("a\nb"));
        QVERIFY(d->errorLabel->text().isEmpty());

        // Return in the topic saves: the name is missing.
        d->topicEdit->setFocus();
        QTest::keyClick(d->topicEdit, Qt::Key_Return);
        QCOMPARE(d->errorLabel->text(), QString("Enter a contact name"));

        // The result list: Down, Down, Return picks the second; Escape closes only the list.
        typeInto(d->contactNameEdit, "jo");
        QTRY_VERIFY_WITH_TIMEOUT(d->typeaheadList->isVisible() && d->typeaheadList->count() == 2, kWait);
        QCOMPARE(d->typeaheadList->height(), 21 * 2 + 4);
        QTest::keyClick(d->contactNameEdit, Qt::Key_Escape);
        QVERIFY(!d->typeaheadList->isVisible());
        QVERIFY(calls.isEmpty());
        QTest::keyClicks(d->contactNameEdit, "h");
        QTest::keyClick(d->contactNameEdit, Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(d->typeaheadList->isVisible() && d->typeaheadList->count() == 2, kWait);
        QTest::keyClick(d->contactNameEdit, Qt::Key_Down);
        QTest::keyClick(d->contactNameEdit, Qt::Key_Down);
        QTest::keyClick(d->contactNameEdit, Qt::Key_Up);
        QTest::keyClick(d->contactNameEdit, Qt::Key_Down);
        const int posts = countOf("POST", "/api/appointments");
        QTest::keyClick(d->contactNameEdit, Qt::Key_Return);
        QVERIFY(!d->typeaheadList->isVisible());
        QCOMPARE(d->contactNameEdit->text(), QString("John Smith"));
        QCOMPARE(d->contactPhoneEdit->text(), QString("(312) 555-0102"));
        QCOMPARE(d->contactEmailEdit->text(), QString("john@example.com"));
        QCOMPARE(d->linkedLabel->text(), QString("Linked: John Smith"));
        QVERIFY(d->linkedLabel->isVisible());
        QCOMPARE(countOf("POST", "/api/appointments"), posts);

        // While a save is on its way the button is disabled and Return does nothing more.
        QJsonObject slow{{"method", "POST"}, {"path", "/api/appointments"}, {"delayMs", 1500}, {"count", 1}, {"pass", true}};
        standIn.control("POST", "/appointments/override", QJsonDocument(slow).toJson(QJsonDocument::Compact));
        QTest::keyClick(d->contactNameEdit, Qt::Key_Return);
        QVERIFY(!d->primaryButton->isEnabled());
        QTest::keyClick(d->contactNameEdit, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(calls, QStringList{"finished:1:0"}, kWait);
        QCOMPARE(countOf("POST", "/api/appointments"), posts + 1);
        QCOMPARE(lastBody("POST", "/api/appointments")["contact_uuid"], QJsonValue("c-john"));
    }

    // Digits with phone separators search by mobile number, as typed; anything else by name.
    // A result chosen for a further person fills that row and leaves the main link alone.
    void contactSearch_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bodyKey");
        QTest::newRow("phone with separators") << "(312) 555-0102" << "/api/contacts/search/mobile/like"
                                               << "mobile_phone";
        QTest::newRow("three digits and a letter") << "312a" << "/api/contacts/search/nameandorg" << "searchString";
        QTest::newRow("two digits") << "31" << "/api/contacts/search/nameandorg" << "searchString";
    }

    void contactSearch()
    {
        QFETCH(QString, typed);
        QFETCH(QString, path);
        QFETCH(QString, bodyKey);
        ApptEditSheetController *s = openNew();
        auto *d = s->d;
        QTest::mouseClick(d->addPersonButton, Qt::LeftButton);
        ApptEditPersonRow *row = d->personRows.first();
        typeInto(row->name, typed);
        QTRY_COMPARE_WITH_TIMEOUT(countOf("POST", path), 1, kWait);
        QCOMPARE(lastBody("POST", path)[bodyKey], QJsonValue(typed));
        if (path.endsWith("like")) {
            QTRY_VERIFY_WITH_TIMEOUT(d->typeaheadList->isVisible(), kWait);
            QCOMPARE(d->typeaheadList->count(), 1);
            QCOMPARE(d->typeaheadList->y(), row->row->mapTo(d->form, QPoint(0, 0)).y() + row->name->y()
                                                + row->name->height() + 2);
            QTest::mouseClick(d->typeaheadList->viewport(), Qt::LeftButton, {},
                              d->typeaheadList->visualItemRect(d->typeaheadList->item(0)).center());
            QCOMPARE(row->name->text(), QString("John Smith"));
            QCOMPARE(row->phone->text(), QString("(312) 555-0102"));
            QCOMPARE(row->email->text(), QString("john@example.com"));
            QCOMPARE(row->uuid, QString("c-john"));
            QVERIFY(!d->linkedLabel->isVisible());
            QVERIFY(d->linkedContactUuid.isEmpty());
            QCOMPARE(d->topicEdit->placeholderText(), QString("Optional (defaults to the contact’s name)"));
        }
    }

    // A click outside the open hours opens the sheet on the custom time, once.
    void outsideClick()
    {
        ApptEditSheetController *s = openNew({{"outside", true}, {"time", "18:07"}});
        auto *d = s->d;
        QVERIFY(d->customTimeCombo->isVisible());
        QCOMPARE(d->customTimeCombo->currentText(), QString("6:05pm"));
        QVERIFY(d->customTimeNote->text().startsWith("Custom time — 6:05pm on Dr Ames."));
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        // The clicked time is not turned into a slot while the custom time holds.
        QVERIFY(d->selectedSlot.isEmpty());
        d->dateEdit->setDate(QDate(2027, 2, 25));
        QVERIFY(!d->customTimeCombo->isVisible());
        QVERIFY(!d->customTimeCounts());
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        QVERIFY(!d->customTimeCombo->isVisible());
    }

    // The custom-time note names the computer's own time when the schedule's zone differs.
    void zones_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("note");
        QTest::newRow("evening, next day here") << kDay << 18 * 60
                                                << "Custom time — 6pm on Dr Ames. (12am Feb 25 your time)";
        QTest::newRow("morning, same day") << kDay << 9 * 60 << "Custom time — 9am on Dr Ames. (3pm your time)";
        // 2:30am does not exist in Chicago on March 14, 2027: read with the offset before the gap.
        QTest::newRow("spring-forward gap") << "2027-03-14" << 150
                                            << "Custom time — 2:30am on Dr Ames. (8:30am your time)";
    }

    void zones()
    {
        QFETCH(QString, date);
        QFETCH(int, minute);
        QFETCH(QString, note);
        ApptEditSheetController *s = openNew({{"date", date}});
        auto *d = s->d;
        d->customTimeCombo->setCurrentIndex(d->customTimeCombo->findData(minute));
        QTest::mouseClick(d->otherTimeButton, Qt::LeftButton);
        QCOMPARE(d->customTimeNote->text(), note);
        QVERIFY(d->customTimeCounts());
    }

    // A slot clicked in a grid shown in another zone opens on the schedule's own date and time.
    void gridZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("outside");
        QTest::addColumn<QString>("sheetDate");
        QTest::addColumn<QString>("chosen"); // the preselected slot's start_at, or the custom time "HH:MM"
        // 3am on the 25th in Berlin is 8pm on the 24th in Chicago: the 24th's open time, not the
        // 25th's 11am.
        QTest::newRow("Berlin night, Chicago evening before")
            << QByteArray("Europe/Berlin") << "2027-02-25" << "03:00" << false << kDay << "2027-02-24T16:00:00Z";
        QTest::newRow("after midnight in Berlin, the evening before in Chicago")
            << QByteArray("Europe/Berlin") << "2027-02-25" << "03:00" << true << kDay << "20:00";
        QTest::newRow("the same zone") << QByteArray("America/Chicago") << kDay << "10:00" << false << kDay
                                       << "2027-02-24T16:00:00Z";
    }

    void gridZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(bool, outside);
        QFETCH(QString, sheetDate);
        QFETCH(QString, chosen);
        presenterZone = zone;
        ApptEditSheetController *s = openNew({{"date", date}, {"time", time}, {"outside", outside}});
        auto *d = s->d;
        QCOMPARE(d->dateEdit->date().toString(Qt::ISODate), sheetDate);
        if (outside) {
            QVERIFY(d->customTimeCombo->isVisible());
            QCOMPARE(apptHHMMFromMinutes(d->customTimeMinutes()), chosen);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
            QCOMPARE(d->selectedSlot.value("start_at").toString(), chosen);
        }
    }

    // The custom-time note is never cut: its row grows with the lines it wraps to.
    void customTimeNoteFits()
    {
        ApptEditSheetController *s =
            open({}, {{"typeId", 5}, {"resourceId", 12}, {"date", kDay}, {"time", "18:00"}, {"outside", true}},
                 QString(), QString(), 300);
        auto *d = s->d;
        QVERIFY(d->customTimeNote->isVisible());
        QCOMPARE(d->customTimeNote->text(), QString("Custom time — 6pm on Dr Ames. (12am Feb 25 your time)"));
        const int needed = d->customTimeNote->heightForWidth(d->customTimeNote->width());
        QVERIFY2(d->customTimeNote->height() >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(d->customTimeNote->height()).arg(needed)));
        QVERIFY(d->customTimeNote->geometry().bottom() < d->otherTimeRow->height());
    }

    // A schedule name on a slot button reads as it is: "R&D Room", not "RD Room".
    void slotNamesKeepAmpersands()
    {
        QJsonObject store = storeData();
        QJsonArray openings = store["availability"].toArray();
        QJsonObject roomB = openings[2].toObject();
        roomB["resource_name"] = "R&D Room";
        openings[2] = roomB;
        store["availability"] = openings;
        QVERIFY(seedStore(standIn, store));
        ApptEditSheetController *s = openNew({{"typeId", 6}, {"resourceId", 0}});
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        QCOMPARE(slotTexts(s), QStringList{"10am · R&&D Room"});
    }

    // An event of an external calendar that reserves time takes its places at that time out of
    // the open times offered (the service works them out from the weekly hours): one place by
    // default, all of them when its calendar closes the schedule for an event; an event that only
    // informs takes none.
    void reservingEventsTakeTheirTime_data()
    {
        QTest::addColumn<QString>("event"); // keys of the event's exception that differ from a lunch 12-1
        QTest::addColumn<bool>("reserveFull"); // its calendar's "reserve_full"
        QTest::addColumn<int>("capacity"); // the schedule's places at once
        QTest::addColumn<QStringList>("taken"); // times not offered
        QTest::addColumn<QStringList>("free"); // times offered

        const QStringList lunch{"12pm", "12:30pm"}, around{"11:30am", "1pm", "4:30pm"};
        QTest::newRow("one place of one") << "{}" << false << 1 << lunch << around;
        QTest::newRow("one place of two") << "{}" << false << 2 << QStringList() << lunch + around;
        QTest::newRow("two seats of two") << "{'capacity': 2}" << false << 2 << lunch << around;
        QTest::newRow("closes the schedule") << "{}" << true << 2 << lunch << around;
        QTest::newRow("information only") << "{'informational': true}" << false << 1 << QStringList() << lunch + around;
        QTest::newRow("another day") << "{'date_start': '2027-02-25', 'date_end': '2027-02-25'}" << false << 1
                                     << QStringList() << lunch + around;
        QTest::newRow("not on its weekdays")
            << "{'date_start': '2027-02-01', 'date_end': '2027-03-01', 'days_of_week': '1,2'}" << false << 1
            << QStringList() << lunch + around;
        QTest::newRow("all day") << "{'time_start': null, 'time_end': null}" << false << 1 << lunch + around
                                 << QStringList();
    }

    void reservingEventsTakeTheirTime()
    {
        QFETCH(QString, event);
        QFETCH(bool, reserveFull);
        QFETCH(int, capacity);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, free);
        QJsonObject store = storeData();
        store.remove("availability"); // the service works the open times out itself
        store["now"] = "2027-02-23T00:00:00Z"; // the day before: none of its times has begun
        QJsonArray resources = store["resources"].toArray();
        QJsonObject ames = resources[0].toObject();
        ames["slot_capacity"] = capacity;
        resources[0] = ames;
        store["resources"] = resources;
        store["hours"] = J("{'12': [{'day_of_week': 3, 'start_time': '09:00', 'end_time': '17:00'}]}");
        store["feeds"] = QJsonArray{QJsonObject{{"rid", 301}, {"resource_id", 12}, {"name", "Personal"},
                                                {"mode", "RESERVE"}, {"reserve_full", reserveFull}, {"active", true}}};
        QJsonObject lunch = J("{'exception_rid': 203, 'resource_id': 12, 'kind': 'FEED', 'feed_id': 301,"
                              " 'date_start': '2027-02-24', 'date_end': '2027-02-24', 'time_start': '12:00',"
                              " 'time_end': '13:00', 'label': 'Lunch with Sam', 'informational': false}")
                                .toObject();
        const QJsonObject differs = J(qPrintable(event)).toObject();
        for (auto it = differs.begin(); it != differs.end(); ++it)
            lunch[it.key()] = it.value();
        store["exceptions"] = QJsonArray{lunch};
        QVERIFY(seedStore(standIn, store));
        ApptEditSheetController *s = openNew();
        if (free.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(s->d->statusLabel->text(), QStringLiteral("No open times on this date."), kWait);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        const QStringList shown = slotTexts(s);
        for (const QString &time : taken)
            QVERIFY2(!shown.contains(time), qPrintable(time + " in " + shown.join(", ")));
        for (const QString &time : free)
            QVERIFY2(shown.contains(time), qPrintable(time + " not in " + shown.join(", ")));
    }

    // The times the schedule's booking page offers a guest are the open times the sheet is offered,
    // inside the booking window (09:00–12:00): an appointment in the middle of the window on a
    // schedule that takes one at a time is left out of both, and so is what blocks take; the
    // window's daily maximum of online bookings closes the page for the day, not the sheet.
    void bookingPageAgreesWithTheSheet_data()
    {
        QTest::addColumn<int>("capacity"); // the schedule's places at once
        QTest::addColumn<QString>("block"); // an exception of the morning, or none
        QTest::addColumn<QString>("madeVia"); // how the 10:30–11:15 appointment was booked
        QTest::addColumn<int>("dailyMaximum"); // the window's online bookings a day (0: no limit)
        QTest::addColumn<QStringList>("page"); // what the page lists for the day
        QTest::addColumn<bool>("sheetOffers1030"); // the sheet offers 10:30am

        const QStringList around{"09:00\u201310:30", "11:30\u201312:00"};
        QTest::newRow("one at a time") << 1 << "" << "" << 0 << around << false;
        QTest::newRow("two at a time") << 2 << "" << "" << 0 << QStringList{"09:00\u201312:00"} << true;
        QTest::newRow("two at a time, limited to one")
            << 2 << "{'kind': 'LIMIT', 'capacity': 1, 'time_start': '10:00', 'time_end': '12:00'}" << "" << 0 << around
            << false;
        QTest::newRow("two at a time, one taken by a linked schedule")
            << 2 << "{'kind': 'REF', 'capacity': 1, 'time_start': '09:00', 'time_end': '12:00'}" << "" << 0 << around
            << false;
        QTest::newRow("closed from eleven")
            << 1 << "{'kind': 'CLOSED', 'time_start': '11:00', 'time_end': '12:00'}" << "" << 0
            << QStringList{"09:00\u201310:30"} << false;
        QTest::newRow("closed on other weekdays only")
            << 1 << "{'kind': 'CLOSED', 'time_start': '11:00', 'time_end': '12:00', 'days_of_week': 'OTHER'}" << ""
            << 0 << around << false;
        QTest::newRow("the day's online booking made")
            << 2 << "" << "WEB" << 1 << QStringList() << true;
        QTest::newRow("a staff booking leaves the online one") << 2 << "" << "" << 1
                                                               << QStringList{"09:00\u201312:00"} << true;
    }
    void bookingPageAgreesWithTheSheet()
    {
        QFETCH(int, capacity);
        QFETCH(QString, block);
        QFETCH(QString, madeVia);
        QFETCH(int, dailyMaximum);
        QFETCH(QStringList, page);
        QFETCH(bool, sheetOffers1030);
        // Three days ahead on a schedule kept in UTC, inside the page's seven days from today.
        const QDate day = QDateTime::currentDateTimeUtc().date().addDays(3);
        const QString date = day.toString(Qt::ISODate);
        QJsonObject store = J("{'auth': {'user_rid': 7, 'user_name': 'Ann', 'timezone': 'UTC'},"
                              " 'resources': [{'rid': 21, 'name': 'Dr Quinn', 'active': true, 'timezone': 'UTC',"
                              "                'booking_link': {'code': 'quinn', 'url': 'https://book.example/quinn',"
                              "                                 'enabled': true, 'has_windows': true, 'horizon_days': 7}}],"
                              " 'appt_types': [{'rid': 5, 'name': 'Intake', 'duration_minutes': 30, 'active': true,"
                              "                 'resource_ids': [21]}]}")
                                .toObject();
        QJsonArray resources = store["resources"].toArray();
        QJsonObject quinn = resources[0].toObject();
        quinn["slot_capacity"] = capacity;
        resources[0] = quinn;
        store["resources"] = resources;
        QJsonArray hours;
        for (int weekday = 0; weekday < 7; ++weekday)
            hours << QJsonObject{{"day_of_week", weekday}, {"start_time", "08:00"}, {"end_time", "17:00"}};
        store["hours"] = QJsonObject{{"21", hours}};
        QJsonObject window{{"exception_rid", 31}, {"resource_id", 21}, {"kind", "BOOKING"}, {"date_start", date},
                           {"date_end", date}, {"time_start", "09:00"}, {"time_end", "12:00"}, {"label", "Mornings"}};
        if (dailyMaximum > 0)
            window["capacity"] = dailyMaximum;
        QJsonArray exceptions{window};
        if (!block.isEmpty()) {
            QJsonObject b = J(qPrintable(block)).toObject();
            b["exception_rid"] = 32;
            b["resource_id"] = 21;
            b["date_start"] = date;
            b["date_end"] = date;
            if (b["days_of_week"].toString() == "OTHER")
                b["days_of_week"] = QString::number((day.dayOfWeek() + 1) % 7); // Qt: Monday 1; here Sunday 0
            exceptions << b;
        }
        store["exceptions"] = exceptions;
        QJsonObject booked{{"rid", 40}, {"resource_id", 21}, {"appt_type_id", 5}, {"status", "BOOKED"},
                           {"start_at", date + "T10:30:00Z"}, {"end_at", date + "T11:15:00Z"}, {"timezone", "UTC"}};
        if (!madeVia.isEmpty())
            booked["created_via"] = madeVia;
        store["appointments"] = QJsonArray{booked};
        QVERIFY(seedStore(standIn, store));
        bootStore = store;

        // The sheet: the open times of that day, as its buttons show them.
        ApptEditSheetController *s = open({}, {{"typeId", 5}, {"resourceId", 21}, {"date", date}});
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        const QStringList shown = slotTexts(s);
        QCOMPARE(shown.contains("10:30am"), sheetOffers1030);
        QVERIFY2(!shown.contains("11am") || capacity > 1, qPrintable(shown.join(", ")));
        // Its slots inside the window, joined where they meet: what a guest could book.
        QList<std::pair<int, int>> inside;
        for (const QVariant &slot : std::as_const(s->d->availableSlots)) {
            const QString local = slot.toMap().value("start_local").toString();
            const int m = apptMinutesFromHHMM(local.mid(11));
            if (local.startsWith(date) && m >= 540 && m + 30 <= 720) {
                if (!inside.isEmpty() && inside.last().second >= m)
                    inside.last().second = qMax(inside.last().second, m + 30);
                else
                    inside.append({m, m + 30});
            }
        }
        QStringList fromSheet;
        for (const auto &[a, b] : std::as_const(inside))
            fromSheet << QString("%1:%2\u2013%3:%4")
                             .arg(a / 60, 2, 10, QLatin1Char('0'))
                             .arg(a % 60, 2, 10, QLatin1Char('0'))
                             .arg(b / 60, 2, 10, QLatin1Char('0'))
                             .arg(b % 60, 2, 10, QLatin1Char('0'));

        // The page a guest opens from the booking link: the window is open on that day only.
        const QString html = bookingPage(standIn, "quinn");
        QVERIFY(!html.isEmpty());
        const QStringList listed = bookingPageTimes(html, day);
        QCOMPARE(int(html.count("<li>")), listed.size());
        QCOMPARE(listed, page);
        if (dailyMaximum == 0 || madeVia.isEmpty())
            QCOMPARE(listed, fromSheet);
        else
            QVERIFY2(html.contains("No open times in the next 7 days."), qPrintable(html));
    }

    // A schedule open all day, every day, on the clocks of its zone: of today's and tomorrow's
    // times there, the sheet offers and the booking page lists those that have not begun (a time
    // under way is past too), and all the later ones. Zones without summer time, so that each
    // half hour of a day is one instant; their days begin far apart, so that whatever the hour,
    // some schedule's today is partly gone.
    void nothingBegunIsOffered_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Kiritimati, UTC+14") << QByteArray("Pacific/Kiritimati");
        QTest::newRow("Pago Pago, UTC-11") << QByteArray("Pacific/Pago_Pago");
        QTest::newRow("Kolkata, UTC+5:30") << QByteArray("Asia/Kolkata");
    }
    void nothingBegunIsOffered()
    {
        QFETCH(QByteArray, zone);
        const QTimeZone clocks(zone);
        QVERIFY(clocks.isValid());
        QJsonObject store = J("{'resources': [{'rid': 21, 'name': 'Dr Quinn', 'active': true,"
                              "                'booking_link': {'code': 'quinn', 'url': 'https://book.example/quinn',"
                              "                                 'enabled': true, 'has_windows': true, 'horizon_days': 7}}],"
                              " 'appt_types': [{'rid': 5, 'name': 'Intake', 'duration_minutes': 30, 'active': true,"
                              "                 'resource_ids': [21]}],"
                              " 'exceptions': [{'exception_rid': 31, 'resource_id': 21, 'kind': 'BOOKING',"
                              "                 'time_start': '00:00', 'time_end': '23:30', 'label': 'All day'}]}")
                                .toObject();
        store["auth"] = QJsonObject{{"user_rid", 7}, {"user_name", "Ann"}, {"timezone", QString::fromLatin1(zone)}};
        QJsonArray resources = store["resources"].toArray();
        QJsonObject quinn = resources[0].toObject();
        quinn["timezone"] = QString::fromLatin1(zone);
        resources[0] = quinn;
        store["resources"] = resources;
        QJsonArray hours;
        for (int weekday = 0; weekday < 7; ++weekday)
            hours << QJsonObject{{"day_of_week", weekday}, {"start_time", "00:00"}, {"end_time", "23:30"}};
        store["hours"] = QJsonObject{{"21", hours}};
        QVERIFY(seedStore(standIn, store));
        bootStore = store;

        // The half-hour starts (minutes after midnight) of a day that have not begun at `now`.
        const auto startsFrom = [&clocks](const QDate &day, const QDateTime &now) {
            QList<int> starts;
            for (int m = 0; m + 30 <= 23 * 60 + 30; m += 30)
                if (QDateTime(day, QTime(m / 60, m % 60), clocks) >= now)
                    starts << m;
            return starts;
        };
        const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(clocks).date();
        const QList<QDate> days{today, today.addDays(1)};

        // The sheet, on each of the two days. The service's clock read between the two looks at
        // this one: what it offers begins at the first half hour after one of them.
        for (const QDate &day : days) {
            const QDateTime asked = QDateTime::currentDateTimeUtc();
            ApptEditSheetController *s = open({}, {{"typeId", 5}, {"resourceId", 21}, {"date", day.toString(Qt::ISODate)}});
            QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s) || s->d->statusLabel->text() == QStringLiteral("No open times on this date."),
                                     kWait);
            const QDateTime answered = QDateTime::currentDateTimeUtc();
            const QStringList shown = slotsShown(s) ? slotTexts(s) : QStringList();
            const auto labels = [&](const QDateTime &now) {
                QStringList out;
                for (int m : startsFrom(day, now))
                    out << apptFormatTimeOfDay(m);
                return out;
            };
            QVERIFY2(shown == labels(asked) || shown == labels(answered),
                     qPrintable(QStringLiteral("%1 at %2: %3").arg(day.toString(Qt::ISODate),
                                                                   answered.toTimeZone(clocks).toString(Qt::ISODate),
                                                                   shown.join(u' '))));
            QVERIFY(day == today || shown.size() >= 46); // tomorrow whole (bar its first half hour at midnight)
        }

        // The booking page: for each day, one stretch from its first time not begun to the window's end.
        const auto stretches = [&](const QDateTime &now) {
            QList<QStringList> out;
            for (const QDate &day : days) {
                const QList<int> starts = startsFrom(day, now);
                out << (starts.isEmpty() ? QStringList()
                                         : QStringList{QStringLiteral("%1:%2\u201323:30")
                                                           .arg(starts.first() / 60, 2, 10, QLatin1Char('0'))
                                                           .arg(starts.first() % 60, 2, 10, QLatin1Char('0'))});
            }
            return out;
        };
        const QDateTime asked = QDateTime::currentDateTimeUtc();
        const QString html = bookingPage(standIn, "quinn");
        const QDateTime answered = QDateTime::currentDateTimeUtc();
        QVERIFY(!html.isEmpty());
        const QList<QStringList> listed{bookingPageTimes(html, days.at(0)), bookingPageTimes(html, days.at(1))};
        QVERIFY2(listed == stretches(asked) || listed == stretches(answered), qPrintable(html));
        QVERIFY2(!listed.at(1).isEmpty(), qPrintable(html)); // tomorrow's times are offered
    }

    // Editing works on the appointment's own date, whatever day the grid shows it on.
    void editInItsOwnDate()
    {
        QSharedPointer<Appointment> a = editedAppointment();
        a->localizeToZone(QTimeZone("Asia/Tokyo")); // 9am in Chicago is past midnight in Tokyo
        QCOMPARE(a->localDate, QString("2027-02-25"));
        ApptEditSheetController *s = open(a);
        QCOMPARE(s->d->dateEdit->date().toString(Qt::ISODate), kDay);
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        QVERIFY(slotButton(s, "9am"));
    }

    // Geometry of the form: the row table, person rows, marks and the growing rows.
    void layout()
    {
        const int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        ApptEditSheetController *s = open(editedAppointment(), {}, {}, {}, 390 + extent);
        auto *d = s->d;
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        // No required marks when editing.
        for (ApptLabel *mark : std::as_const(d->requiredMarks))
            QVERIFY(!mark->isVisible());
        QTest::mouseClick(d->addPersonButton, Qt::LeftButton);
        QTest::mouseClick(d->addPersonButton, Qt::LeftButton);
        QCOMPARE(d->personRows.size(), 3);
        QCOMPARE(d->peopleBox->width(), 300);
        QCOMPARE(d->peopleBox->height(), 156);
        ApptEditPersonRow *first = d->personRows.at(0);
        QCOMPARE(first->name->geometry(), QRect(0, 1, 270, 21));
        QCOMPARE(first->remove->geometry(), QRect(276, 1, 20, 20));
        QCOMPARE(first->phone->geometry(), QRect(0, 26, 147, 21));
        QCOMPARE(first->email->geometry(), QRect(153, 26, 147, 21));
        QCOMPARE(d->personRows.at(1)->row->y(), 54);
        QCOMPARE(d->captionLabels.value("Also:")->y(), d->peopleBox->y() + 3);
        // "Other time…" grows its row from 20 to 62 px; what follows moves down by 42.
        const int videoOrName = d->contactNameEdit->y();
        QCOMPARE(d->otherTimeRow->height(), 20);
        QTest::mouseClick(d->otherTimeButton, Qt::LeftButton);
        QCOMPARE(d->otherTimeRow->height(), 62);
        QCOMPARE(d->contactNameEdit->y(), videoOrName + 42);
        // The error line is the last row.
        d->dateEdit->setDate(QDate(2027, 2, 25)); // a reload also closes the custom time
        QVERIFY(!d->customTimeCombo->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        QTest::mouseClick(d->primaryButton, Qt::LeftButton);
        QVERIFY(d->errorLabel->isVisible());
        QCOMPARE(d->errorLabel->height(), 34);
        QCOMPARE(d->errorLabel->y(), d->statusRow->y() + 25 + 8);
        QCOMPARE(d->form->width(), 390);

        // Creating: both marks, the name highlight until a name is typed, no status row.
        s = openNew();
        d = s->d;
        QVERIFY(d->requiredMarks.value("Name:")->isVisible());
        QVERIFY(d->requiredMarks.value("Time:")->isVisible());
        QVERIFY(d->contactNameEdit->styleSheet().contains("border: 2px solid"));
        typeInto(d->contactNameEdit, "A");
        QVERIFY(d->contactNameEdit->styleSheet().isEmpty());
        QVERIFY(!d->statusRow->isVisible());
        QVERIFY(!d->cancelApptButton);
        QCOMPARE(d->titleLabel->text(), QString("New Appointment"));
        QCOMPARE(d->reminderCheck->text(), QString("Remind everyone 1 hour before and ask them to confirm"));
        QVERIFY(d->reminderCheck->isChecked());
        // The schedule list follows the type; "__" schedules never show.
        QStringList schedules;
        for (int i = 0; i < d->resourceCombo->count(); ++i)
            schedules << d->resourceCombo->itemText(i);
        QCOMPARE(schedules, (QStringList{"Any Appointment Resource", "Dr Ames", "Room B"}));
        QCOMPARE(d->typeCombo->currentText(), QString("Intake (30 min)"));

        // Video: a type with video opens the row switched on, with its note.
        s = openNew({{"typeId", 6}, {"resourceId", 13}});
        d = s->d;
        QVERIFY(d->videoRow->isVisible());
        QVERIFY(d->videoCheck->isChecked());
        QCOMPARE(d->videoNote->text(),
                 QString("A meeting link is created when you save. People without an email get the code, not an "
                         "invitation."));
        QVERIFY(!d->addVideoButton->isVisible());

        // An appointment whose type no longer offers its schedule: the picker shows "any" and the
        // availability request asks for any schedule (mended: both agree).
        QSharedPointer<Appointment> moved = editedAppointment();
        moved->appt_type_id = 6;
        s = open(moved);
        d = s->d;
        QCOMPARE(d->resourceCombo->currentIndex(), 0);
        QCOMPARE(d->resourceCombo->currentText(), QString("-- Appointment Resource --"));
        QCOMPARE(d->typeCombo->currentText(), QString("Follow-up (1hr 30min)"));
        QTRY_VERIFY_WITH_TIMEOUT(slotsShown(s), kWait);
        QCOMPARE(slotTexts(s), QStringList{"10am · Room B"});
        // This sheet's requests, whenever the sheets before it had theirs answered.
        const QStringList requests = requestLines(standIn).filter("appt_type_id=6").filter("exclude_appt_id=100");
        QVERIFY(!requests.isEmpty());
        for (const QString &request : requests)
            QVERIFY2(!request.contains("resource_id"), qPrintable(request));
    }
};

int main(int argc, char **argv)
{
    // The computer's own zone for the custom-time note: London, six hours ahead of the schedules.
    qputenv("TZ", "Europe/London");
    QApplication app(argc, argv);
    tst_ApptEditSheet test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appteditsheet.moc"
