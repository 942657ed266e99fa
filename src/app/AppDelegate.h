#pragma once

#include "KTSingleInstance.h"

#include <QList>
#include <QObject>
#include <QStringList>

// The application controller: runs the launch sequence and receives every command line, the
// program's own and those that later starts hand over.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

public Q_SLOTS:
    void handleArguments(const QStringList &arguments);
    void applicationDidFinishLaunching();

private:
    bool m_didFinishLaunching = false;
    // Command lines that arrived before the launch sequence; the launch sequence handles them.
    QList<KTLaunchArguments> m_pendingArguments;
};
