#pragma once

#include "KTSingleInstance.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QSystemTrayIcon;


// The application controller: runs the launch sequence, receives every command line (the
// program's own and those that later starts hand over) and reacts to the sign-in events.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    QWidget *pairingWindow() const { return m_pairingWindow; }

public Q_SLOTS:
    void handleArguments(const QStringList &arguments);
    void applicationDidFinishLaunching();
    void showPairingPopover();
    void sipManagerDidRegister();

private:
    void handleLaunchArguments(const KTLaunchArguments &arguments);
    void bringForward();
    void onNotificationActivated(const QString &key, const QString &action);
    void connectLoginManager();
    void onBuildUpgradeAvailable(int serverBuild);
    void onCredentialsRefreshed();
    void unpair();
    // Records the current account; true when it differs from the one seen before.
    bool noteAccount();

    bool m_didFinishLaunching = false;
    // Command lines that arrived before the launch sequence; the launch sequence handles them.
    QList<KTLaunchArguments> m_pendingArguments;
    QPointer<QWidget> m_pairingWindow;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QVariant m_accountId;
};
