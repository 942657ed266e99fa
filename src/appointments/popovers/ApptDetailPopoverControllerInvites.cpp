// The detail popover's invitation, reminder line and history, and the calendar file.
#include "ApptDetailPopoverController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "KTDesktop.h"
#include "KTJson.h"
#include "KTPaths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns the appointment service's replies into display text, and runs the invitation, history and
// calendar-file requests behind the popover's buttons. Each request starts with a null check on
// the appointment, disables its button, and ends in a callback that may run long after the click,
// which is why the button is held through a QPointer and checked before use. Failures show an
// alert over the parent widget, except when the session has ended. Sending an invitation or
// opening a calendar file closes the popover, while the history leaves it open. For a calendar
// file the folder is checked first, then the file is written, then opened.
QString ApptDetailPopoverController::mapText(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    return KTJson::isString(value) ? value.toString() : QString();
}

// An empty result means there is no reminder to talk about, which differs from "Reminder: none".
// addPersonRow relies on that difference: it puts a visible tag on the row only for the "none"
// text and keeps the other reminder texts in the tool tip.
QString ApptDetailPopoverController::reminderLine(const std::optional<ApptRecipient> &recipient) const
{
    // Reminders must be switched on for both the appointment and its type, and the appointment
    // must still be booked; otherwise the row says nothing about them.
    if (!recipient || !appointment || !appointment->reminder_enabled || !appointment->type_reminder_enabled
        || appointment->status != QLatin1String("BOOKED"))
        return {};
    const QString reason = recipient->skip_reason;
    if (reason == QLatin1String("staff") || reason == QLatin1String("removed"))
        return {};
    static const QHash<QString, QString> reminderSkipReasonTexts{
        {QStringLiteral("not_authorized"), QStringLiteral("phone not authorized")},
        {QStringLiteral("no_phone"), QStringLiteral("no phone")},
        {QStringLiteral("no_email"), QStringLiteral("no email")},
        {QStringLiteral("no_channel"), QStringLiteral("no phone or email")},
        {QStringLiteral("customer_none"), QStringLiteral("customer opted out")},
        {QStringLiteral("opted_out"), QStringLiteral("opted out")},
        {QStringLiteral("muted"), QStringLiteral("off for this appointment")},
    };
    // A reason without an entry in the table is shown as the raw code, so a new service code still
    // reaches the user. For example, channel EMAIL with reason no_phone gives "Reminder: email —
    // no phone", and an empty reason adds nothing after the channel.
    const QString suffix =
        reason.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + reminderSkipReasonTexts.value(reason, reason);
    if (recipient->channel_next == QLatin1String("TEXT"))
        return QStringLiteral("Reminder: text") + suffix;
    if (recipient->channel_next == QLatin1String("EMAIL"))
        return QStringLiteral("Reminder: email") + suffix;
    // Reached for an empty channel and also for any value other than TEXT or EMAIL.
    return QStringLiteral("Reminder: none") + suffix;
}

// ---- invitation -----------------------------------------------------------------------------------

QString ApptDetailPopoverController::invitationSummary(const QVariantMap &reply)
{
    const int sent = int(KTJson::listValue(reply, QStringLiteral("sent")).size());
    QString text = QStringLiteral("Invitation sent to %1 %2")
                       .arg(sent)
                       .arg(sent == 1 ? QStringLiteral("person") : QStringLiteral("people"));
    const QVariantList skipped = KTJson::listValue(reply, QStringLiteral("skipped"));
    if (!skipped.isEmpty()) {
        QStringList names;
        for (const QVariant &element : skipped) {
            // An entry that is not a map is dropped, while a map without a text name still counts
            // and shows as "?".
            if (!KTJson::isMap(element))
                continue;
            const QVariantMap m = element.toMap();
            QString name = KTJson::isString(m.value(QStringLiteral("name"))) ? m.value(QStringLiteral("name")).toString()
                                                                              : QStringLiteral("?");
            if (KTJson::stringValue(m, QStringLiteral("reason")) == QLatin1String("no_mailer"))
                name += QStringLiteral(" (mail not configured)");
            names << name;
        }
        text += QStringLiteral(" \u00B7 skipped: ") + names.join(QStringLiteral(", "));
    }
    const QVariantList failed = KTJson::listValue(reply, QStringLiteral("failed"));
    if (!failed.isEmpty()) {
        QStringList items;
        // Entries that are not plain text are shown as their JSON, so a failure is still reported
        // when its shape is unexpected.
        for (const QVariant &element : failed)
            items << (KTJson::isString(element) ? element.toString()
                                                : QString::fromUtf8(KTJson::serialize(element, false)));
        text += QStringLiteral(" \u00B7 failed: ") + items.join(QStringLiteral(", "));
    }
    return text;
}

void ApptDetailPopoverController::sendInvite(QPushButton *button)
{
    if (!appointment)
        return;
    QPointer<QPushButton> guard(button);
    if (button)
        button->setEnabled(false);
    // The popover is passed along with the loaded range, and the reply can bring a bundle, which
    // goes on to onBundle.
    AppointmentManager::instance()->sendInviteForAppointment(
        appointment->rid, rangeFrom, rangeTo, this,
        [this, guard](const QVariant &value, const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &error) {
            // The button is enabled again only on failure so the user can retry; success closes
            // the popover instead.
            if (error.isError) {
                if (guard)
                    guard->setEnabled(true);
                if (!error.isSessionEnded())
                    apptShowAlert(parentWidget(), QStringLiteral("Could not send the invitation"), error.message,
                                  {QStringLiteral("OK")}, {});
                return;
            }
            const QString text = invitationSummary(value.toMap());
            // The callbacks and the bundle are copied to locals before close, because the members
            // they come from go away with the popover. The text is built beforehand for the same
            // reason.
            const auto notice = onToast;
            const auto handBundle = onBundle;
            const QSharedPointer<ApptRangeBundle> fresh = bundle;
            close();
            // Nothing of the popover is used from here on: a callback may delete it.
            if (notice)
                notice(text);
            if (handBundle)
                handBundle(fresh);
        });
}

// ---- reminder history -----------------------------------------------------------------------------

QStringList ApptDetailPopoverController::historyLines(const QVariantMap &reply, const QTimeZone &zone)
{
    static const QHash<QString, QString> historyKindLabels{
        {QStringLiteral("REMINDER"), QStringLiteral("reminder")},
        {QStringLiteral("CONFIRM_ASK"), QStringLiteral("day-before ask")},
        {QStringLiteral("HEADSUP"), QStringLiteral("heads-up")},
        {QStringLiteral("INVITE"), QStringLiteral("invitation")},
        {QStringLiteral("UPDATE"), QStringLiteral("update")},
        {QStringLiteral("CANCEL"), QStringLiteral("cancellation")},
        {QStringLiteral("REPLY"), QStringLiteral("reply from")},
    };
    static const QHash<QString, QString> historyStatusLabels{
        {QStringLiteral("SENT"), QStringLiteral("sent")},
        {QStringLiteral("FAILED"), QStringLiteral("failed")},
        {QStringLiteral("SKIPPED"), QStringLiteral("skipped")},
        {QStringLiteral("QUEUED"), QStringLiteral("queued")},
        {QStringLiteral("RECEIVE"), QStringLiteral("received")},
    };
    // Both passes must build their keys with this function, or the names would not be found. A
    // numeric id 7 becomes the text "7".
    const auto keyText = [](const QVariant &v) {
        return KTJson::isNumber(v) ? QString::number(KTJson::toInt64(v)) : KTJson::toString(v);
    };
    QHash<QString, QString> names;
    for (const QVariant &element : KTJson::listValue(reply, QStringLiteral("recipients"))) {
        if (!KTJson::isMap(element))
            continue;
        const QVariantMap m = element.toMap();
        const QVariant rid = m.value(QStringLiteral("rid"));
        const QVariant name = m.value(QStringLiteral("contact_name"));
        // Recipients without an id or a text name stay out of the table; log lines that refer to
        // them are still listed, with an empty name.
        if (!m.contains(QStringLiteral("rid")) || KTJson::isNull(rid) || !KTJson::isString(name))
            continue;
        names.insert(keyText(rid), name.toString());
    }
    QStringList lines;
    for (const QVariant &element : KTJson::listValue(reply, QStringLiteral("log"))) {
        if (!KTJson::isMap(element))
            continue;
        const QVariantMap m = element.toMap();
        const QString kind = mapText(m, QStringLiteral("kind"));
        const QString status = mapText(m, QStringLiteral("status"));
        const QString channel = mapText(m, QStringLiteral("channel"));
        const QString skip = mapText(m, QStringLiteral("skip_reason"));
        const QString failure = mapText(m, QStringLiteral("error"));
        const QString created = mapText(m, QStringLiteral("created_at"));
        // The creation time wins over the sending time; an entry with neither gets no bracketed
        // time.
        const QString time = created.isEmpty() ? mapText(m, QStringLiteral("sent_at")) : created;
        const QVariant recipientId = m.value(QStringLiteral("recipient_id"));
        const QString name = m.contains(QStringLiteral("recipient_id")) && !KTJson::isNull(recipientId)
            ? names.value(keyText(recipientId))
            : QString();
        // Kinds and statuses outside the tables fall back to their own code in lower case, so
        // unknown entries stay visible. Both values go into one arg call, so a percent sign in the
        // first cannot be taken for the second placeholder.
        QString line = QStringLiteral("%1 \u2192 %2").arg(historyKindLabels.value(kind, kind.toLower()), name);
        if (!channel.isEmpty())
            line += QStringLiteral(" by %1").arg(channel.toLower());
        line += QStringLiteral(" \u00B7 %1").arg(historyStatusLabels.value(status, status.toLower()));
        // Codes are made readable by turning underscores into spaces, so no_phone becomes "(no
        // phone)". Replies leave the skip reason out.
        if (!skip.isEmpty() && kind != QLatin1String("REPLY"))
            line += QStringLiteral(" (%1)").arg(QString(skip).replace(QLatin1Char('_'), QLatin1Char(' ')));
        if (!failure.isEmpty())
            line += QStringLiteral(" \u2014 %1").arg(failure);
        if (!time.isEmpty())
            line += QStringLiteral("  [%1]").arg(apptFormatMonthDayTime(time, zone));
        lines << line;
    }
    return lines;
}

void ApptDetailPopoverController::showHistory(QPushButton *button)
{
    if (!appointment)
        return;
    QPointer<QPushButton> guard(button);
    if (button)
        button->setEnabled(false);
    // The zone is worked out before the request and captured by value, so the times use the zone
    // that applied at the click.
    const QTimeZone zone = displayZone();
    AppointmentManager::instance()->fetchRecipientsForAppointment(
        appointment->rid, this, [this, guard, zone](const QVariant &value, const ApptError &error) {
            // Enabled again on success too, since the popover stays open and the history can be
            // asked for once more.
            if (guard)
                guard->setEnabled(true);
            if (error.isError) {
                if (!error.isSessionEnded())
                    apptShowAlert(parentWidget(), QStringLiteral("Could not load the history"), error.message,
                                  {QStringLiteral("OK")}, {});
                return;
            }
            const QStringList lines = historyLines(value.toMap(), zone);
            if (lines.isEmpty()) {
                apptShowAlert(parentWidget(), QStringLiteral("Reminder history"), QStringLiteral("Nothing sent yet."),
                              {QStringLiteral("OK")}, {});
                return;
            }
            // A plain text widget shows names and error texts from the service literally, without
            // reading them as markup; read-only still allows selecting and copying.
            auto *text = new QPlainTextEdit;
            text->setObjectName(QStringLiteral("historyText"));
            text->setReadOnly(true);
            text->setPlainText(lines.join(QLatin1Char('\n')));
            text->setFont(apptFont(11, 400));
            text->setFixedSize(420, 160);
            apptShowAlert(parentWidget(), QStringLiteral("Reminder history"), QString(), {QStringLiteral("OK")}, {},
                          text);
        });
}

// ---- calendar file --------------------------------------------------------------------------------

QString ApptDetailPopoverController::calendarFileFolder(QString *error)
{
    // In the user's own cache, never the shared temporary folder: another user could create the
    // folder first or plant links in it.
    const QString dir = KTPaths::cacheDirectory() + QStringLiteral("/ics");
    const QByteArray native = QFile::encodeName(dir);
    // An existing entry is accepted here because the checks below decide whether it can be used.
    // Only the last folder is created, so the cache directory itself must already exist.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("Could not create the folder %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    // O_NOFOLLOW refuses a link in the last part of the path and O_DIRECTORY refuses anything but
    // a folder. The owner and mode checks then use this descriptor, so they apply to the folder
    // that was opened even if the path changes meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("The folder %1 is not a folder of its own (%2)")
                         .arg(dir, QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    // The mask includes the set-id and sticky bits, so a folder with mode 02700 or 0755 is changed
    // to 0700, while an exact 0700 is left alone. The mode is touched only when the owner matches.
    const bool privateNow = ours && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ours) {
        if (error)
            *error = QStringLiteral("The folder %1 belongs to another user").arg(dir);
        return {};
    }
    if (!privateNow) {
        if (error)
            *error = QStringLiteral("Could not make the folder %1 private").arg(dir);
        return {};
    }
    static bool swept = false;
    // Runs once per process, after the folder has passed its checks and before the first file of
    // this run is written. Files written later in the run stay, so a calendar program can still
    // read them.
    if (!swept) {
        swept = true;
        // QDir::System is needed to list broken links and special files too; remove deletes a link
        // itself, not its target.
        const QStringList old =
            QDir(dir).entryList({QStringLiteral("appointment-*.ics")}, QDir::Files | QDir::System | QDir::Hidden);
        for (const QString &name : old)
            QFile::remove(dir + QLatin1Char('/') + name);
    }
    return dir;
}

QString ApptDetailPopoverController::writeCalendarFile(qint64 rid, const QByteArray &body, QString *error)
{
    const QString dir = calendarFileFolder(error);
    if (dir.isEmpty())
        return {};
    const QString path = dir + QStringLiteral("/appointment-%1.ics").arg(rid);
    // QSaveFile would write through a link at the path: whatever is there that is not a plain
    // file goes first (the link itself, not what it names).
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        ::unlink(QFile::encodeName(path).constData());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    // Set before the content is written, so the file is readable by its owner alone from the
    // start, whatever mode an older copy had.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as failure, like an error result. Without a commit the older file at
    // the path, if there is one, keeps its content.
    if (file.write(body) != body.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return {};
    }
    // Only commit moves the finished temporary file to the final path, so a reader does not meet a
    // half-written calendar file.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return path;
}

void ApptDetailPopoverController::addToCalendar(QPushButton *button)
{
    if (!appointment)
        return;
    QPointer<QPushButton> guard(button);
    if (button)
        button->setEnabled(false);
    const qint64 rid = appointment->rid;
    AppointmentManager::instance()->fetchICSForAppointment(
        rid, this, [this, guard, rid](const QByteArray &body, const ApptError &error) {
            if (guard)
                guard->setEnabled(true);
            if (error.isSessionEnded())
                return;
            QString why = error.message;
            QString path;
            // An empty body is treated as a failed download, even without an error. A write
            // failure replaces the message in why, so the single alert below serves both download
            // and disk errors.
            if (!error.isError && !body.isEmpty())
                path = writeCalendarFile(rid, body, &why);
            if (path.isEmpty()) {
                apptShowAlert(parentWidget(), QStringLiteral("Could not download the calendar file"), why,
                              {QStringLiteral("OK")}, {});
                return;
            }
            // The path is a local of this callback, so it stays valid after the popover has
            // closed.
            close();
            KTDesktop::openFile(path);
        });
}
