/*
 * Puts itself in Qt's process-wide message handler for the life of an object and keeps the message
 * texts for tests to search. The handler is a plain function without user data, so it finds the
 * object through one static pointer; for that reason only one capture should live at a time.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the log lines written while it lives (and still passes them on), by any thread.
class KTLogCapture
{
public:
    KTLogCapture()
    {
        // The pointer is set before the handler goes in, so the first message to arrive already
        // finds its object; the destructor undoes the two steps in reverse.
        current() = this;
        m_previous = qInstallMessageHandler(&KTLogCapture::handler);
    }
    ~KTLogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    bool contains(const QString &line) const
    {
        QMutexLocker locker(&mutex());
        // Matches a whole line exactly; containsPart() accepts a substring.
        return lines.contains(line);
    }
    bool containsPart(const QString &part) const
    {
        QMutexLocker locker(&mutex());
        for (const QString &line : lines)
            if (line.contains(part))
                return true;
        return false;
    }
    int countPart(const QString &part) const
    {
        QMutexLocker locker(&mutex());
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    // Message text only, in order of arrival. Direct reads take no lock, so use the methods while
    // other threads may log.
    QStringList lines;

private:
    static KTLogCapture *&current()
    {
        static KTLogCapture *instance = nullptr;
        return instance;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (KTLogCapture *self = current()) {
            {
                // The lock covers just the append, so a slow previous handler does not hold up the
                // searching methods.
                QMutexLocker locker(&mutex());
                self->lines << message;
            }
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }
    QtMessageHandler m_previous = nullptr;
};
