#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// What the import sheet accepts from outside: the chosen calendar file (bytes to checked text)
// and the service's preview and commit replies. Pure functions, safe on any thread.

// The largest calendar file read; a bigger one is refused before it is read.
constexpr qint64 kApptIcsMaxBytes = 10 * 1024 * 1024;

struct ApptIcsIntake
{
    QString text; // the checked UTF-8 text, BOM removed; empty on refusal
    QString error; // why the file was refused; empty when accepted
};

// Checks bytes as a calendar file: not empty, no NUL, valid UTF-8 (a UTF-8 BOM is dropped) and
// starting with BEGIN:VCALENDAR (after white space, any case).
ApptIcsIntake apptCheckIcsBytes(const QByteArray &bytes);
// Reads a regular file of at most the cap without ever blocking (a FIFO or device is refused,
// not opened for reading), then checks it as above. Meant for a worker thread.
ApptIcsIntake apptReadIcsFile(const QString &path, qint64 cap = kApptIcsMaxBytes);

struct ApptImportRow
{
    QVariantMap event; // as the service sent it
    bool duplicate = false;
    bool checked = false;
};

struct ApptImportPreview
{
    QList<ApptImportRow> rows;
    QString summary; // "%1 to import · %2 already imported", skipped reasons, truncation
};

// The preview reply ("events", "skipped", "truncated"); anything but an object reads as empty.
ApptImportPreview apptReadImportPreview(const QVariant &reply);

struct ApptImportCommit
{
    qint64 imported = 0;
    QStringList failures; // "summary — error", one per failed event
};

ApptImportCommit apptReadImportCommit(const QVariant &reply);

// The row's date column: "Mar 15 9:30am" from "yyyy-MM-dd H:mm", else the text unchanged.
QString apptImportRowDate(const QVariantMap &event);
// The row's title column: "summary   [note]".
QString apptImportRowTitle(const ApptImportRow &row);
