#pragma once

#include "KTLoginManager.h"
#include "KTLoginManager_p.h"
#include "KTNotificationCenter.h"

#include <QObject>
#include <QStringList>

// Reaches the manager's private state from tests.
struct KTLoginManagerTestAccess
{
    static KTLoginManager::Private *d(KTLoginManager *manager) { return manager->d; }
};

// Counts the posts of named notifications while it lives.
class KTNotificationRecorder : public QObject
{
public:
    explicit KTNotificationRecorder(const QStringList &names)
    {
        for (const QString &name : names)
            KTNotificationCenter::instance()->addObserver(name, this,
                                                          [this](const KTNotification &n) { posted << n.name; });
    }
    int count(const QString &name) const { return int(posted.count(name)); }
    QStringList posted;
};
