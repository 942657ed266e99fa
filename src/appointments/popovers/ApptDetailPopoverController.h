#pragma once

#include "Appointment.h"
#include "ApptRangeBundle.h"

#include <QFont>
#include <QFrame>
#include <QList>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <functional>
#include <optional>

class QPushButton;

// The popover with an appointment's details and actions. The presenter writes the members from
// `appointment` to `onToast`, then calls `popup`; every action that leaves the popover closes it
// first and then calls a copy of its callback (an empty callback is skipped). Only the invitation,
// history, calendar-file and status actions talk to the service themselves.
class ApptDetailPopoverController : public QFrame
{
    Q_OBJECT
public:
    // One row of the people section.
    struct Person
    {
        QString name;
        QString phone; // as stored
        QString email;
        std::optional<ApptRecipient> recipient;
        bool isContact = false;
        bool isResource = false;
    };

    explicit ApptDetailPopoverController(QWidget *parent = nullptr);

    QSharedPointer<Appointment> appointment;
    QString userTimeZone; // zone id of the signed-in user; empty when unknown
    qint64 myUserRid = 0;
    QString rangeFrom; // the loaded Day or Week range; empty otherwise
    QString rangeTo;

    std::function<void(const QSharedPointer<Appointment> &)> onEdit;
    std::function<void(const QString &number)> onCall;
    std::function<void(const QString &number, const QString &name)> onContact;
    std::function<void(const QString &number)> onSeeAllCalls;
    std::function<void(const QString &number)> onMessage;
    std::function<void(const QString &number, const QString &name)> onNotes;
    std::function<void(const QSharedPointer<Appointment> &)> onCancel;
    std::function<void(const QSharedPointer<Appointment> &)> onCancelSeries;
    std::function<void(const QSharedPointer<Appointment> &)> onExtendSeries;
    std::function<void(const QString &code)> onJoin;
    std::function<void(const QSharedPointer<ApptRangeBundle> &)> onBundle; // the bundle may be null
    std::function<void(const QString &)> onToast;

    QList<Person> people;
    bool contentBuilt = false;

    // Builds the content on the first call and shows the popover beside rect (anchor's coordinates).
    void popup(QWidget *anchor, const QRect &rect);

    // Content helpers.
    QTimeZone displayZone() const;
    static int paddedTextWidth(const QString &text, const QFont &font);
    static QString formatDate(const QString &text);
    static QString formatShortDate(const QString &text);
    static QString repeatLabel(const QString &freq);
    QString yourTimeText() const;
    void copyText(const QString &text);
    void closeThen(const std::function<void()> &action);

    // People and statuses.
    QList<Person> collectPeople() const;
    std::optional<ApptRecipient> findRecipient(const QString &name, const QString &phone, const QString &email,
                                               bool primaryFallback) const;
    QString statusText(const std::optional<ApptRecipient> &recipient) const;
    static QString viaLabel(const QString &via);
    void personClicked(int index);
    void showStatusMenu(int index, QWidget *anchor);
    void applyStatus(qint64 recipientRid, const QVariantMap &changes);
    // The changes each entry of the status menu sends, in menu order (text, changes).
    static QList<std::pair<QString, QVariantMap>> statusMenuEntries(const ApptRecipient &recipient);

    // Invitations, reminders, history and the calendar file.
    QString reminderLine(const std::optional<ApptRecipient> &recipient) const;
    void sendInvite(QPushButton *button);
    void showHistory(QPushButton *button);
    void addToCalendar(QPushButton *button);
    static QString mapText(const QVariantMap &map, const QString &key);
    // The summary line of an invitation reply.
    static QString invitationSummary(const QVariantMap &reply);
    // The history lines of a recipients reply, times in the zone.
    static QStringList historyLines(const QVariantMap &reply, const QTimeZone &zone);
    // The owner-only folder of downloaded calendar files (older copies removed on first use), or
    // an empty text with *error set when the folder is not a private folder of this user.
    static QString calendarFileFolder(QString *error);
    // Writes the bytes to the folder's file of the appointment, never through a link; the path,
    // or an empty text with *error set.
    static QString writeCalendarFile(qint64 rid, const QByteArray &body, QString *error);

private:
    void buildContentView();
    void addPersonRow(int index);
};
