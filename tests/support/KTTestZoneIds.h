#pragma once

// Time-zone ids a hostile service or file sends. QTimeZone reads an id as a path under the zone
// folder, so each of these, given to it, reads a file of the host's choosing or blocks the reader
// for ever (a FIFO nobody writes, a descriptor of the process). A screen that takes a zone id
// from outside is run over these rows.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace KTTestZoneIds {

// A FIFO that nobody ever writes to: opening it for reading blocks for ever.
inline QString fifoPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("zone-fifo"));
        ::mkfifo(QFile::encodeName(p).constData(), 0600);
        return p;
    }();
    return path;
}

// The rows of a data table, in the columns "zone" (the id as the service sends it) and "known"
// (whether the system knows it, so that it is used rather than the fallback).
inline void addZoneRows()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<bool>("known");
    QTest::newRow("a descriptor of the process") << QStringLiteral("../../../../proc/self/fd/0") << false;
    QTest::newRow("a FIFO") << QStringLiteral("../../../..") + fifoPath() << false;
    QTest::newRow("an absolute path") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("markup") << QStringLiteral("<b>") << false;
    QTest::newRow("a valid id") << QStringLiteral("Europe/Oslo") << true;
    QTest::newRow("an alias") << QStringLiteral("US/Eastern") << true;
}

} // namespace KTTestZoneIds
