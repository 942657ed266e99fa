#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the log lines written while it lives (and still passes them on).
class KTLogCapture
{
public:
    KTLogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&KTLogCapture::handler);
    }
    ~KTLogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    bool contains(const QString &line) const { return lines.contains(line); }
    bool containsPart(const QString &part) const
    {
        for (const QString &line : lines)
            if (line.contains(part))
                return true;
        return false;
    }
    QStringList lines;

private:
    static KTLogCapture *&current()
    {
        static KTLogCapture *instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (KTLogCapture *self = current()) {
            self->lines << message;
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }
    QtMessageHandler m_previous = nullptr;
};
