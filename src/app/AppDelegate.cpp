#include "AppDelegate.h"

#include <QCoreApplication>
#include <QDebug>

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::handleArguments(const QStringList &arguments)
{
    m_pendingArguments.append(KTSingleInstance::parseArguments(arguments));
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_didFinishLaunching)
        return;
    m_didFinishLaunching = true;
    qInfo().noquote().nospace() << "[AppDelegate] Application did finish launching (version "
                                << QCoreApplication::applicationVersion() << ")";
}
