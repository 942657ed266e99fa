#include "KTWebProfiles.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>

namespace {
// Live tracked pages per profile, and the retired profiles waiting for their last page.
QHash<QWebEngineProfile *, int> &pageCounts()
{
    static QHash<QWebEngineProfile *, int> counts;
    return counts;
}

QSet<QWebEngineProfile *> &retiredProfiles()
{
    static QSet<QWebEngineProfile *> retired;
    return retired;
}

QList<QPointer<QWebEnginePage>> &trackedPages()
{
    static QList<QPointer<QWebEnginePage>> pages;
    return pages;
}

QList<QPointer<QWebEngineProfile>> &profilesOnDisk()
{
    static QList<QPointer<QWebEngineProfile>> profiles;
    return profiles;
}

// Longer than the engine takes to close a profile's stores on a loaded machine; a quit waits no
// longer than this for them.
constexpr qint64 kCookieStoreCloseWaitMs = 5000;

// How many cookie databases in these folders (canonical paths) the process holds open.
int openCookieDatabases(const QStringList &folders)
{
    int open = 0;
    const QFileInfoList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &descriptor : descriptors) {
        const QFileInfo file(descriptor.symLinkTarget());
        if (file.fileName() == QLatin1String("Cookies") && folders.contains(file.path()))
            ++open;
    }
    return open;
}
} // namespace

void KTWebProfiles::track(QWebEnginePage *page)
{
    QWebEngineProfile *profile = page ? page->profile() : nullptr;
    if (!profile)
        return;
    ++pageCounts()[profile];
    trackedPages().removeAll(nullptr);
    trackedPages().append(page);
    // destroyed comes after the page's own destructor: the profile is no longer in use then.
    QObject::connect(page, &QObject::destroyed, [profile] {
        if (--pageCounts()[profile] > 0)
            return;
        pageCounts().remove(profile);
        if (retiredProfiles().remove(profile))
            profile->deleteLater();
    });
}

void KTWebProfiles::retire(QWebEngineProfile *profile)
{
    if (!profile)
        return;
    if (pageCounts().value(profile) > 0)
        retiredProfiles().insert(profile);
    else
        profile->deleteLater();
}

void KTWebProfiles::releasePages()
{
    // Windows are not deleted at quit, so their pages would live until the engine releases the
    // profiles under them. Deleting a page unbinds it from its view.
    QList<QPointer<QWebEnginePage>> pages = std::exchange(trackedPages(), {});
    for (QWidget *window : QApplication::topLevelWidgets())
        for (QWebEnginePage *page : window->findChildren<QWebEnginePage *>())
            pages.append(page);
    for (const QPointer<QWebEnginePage> &page : std::as_const(pages))
        delete page.data();
}

void KTWebProfiles::closeAtQuit(QWebEngineProfile *profile)
{
    if (profile && !profilesOnDisk().contains(profile))
        profilesOnDisk().append(profile);
}

void KTWebProfiles::releaseProfiles()
{
    // The web engine writes a profile's new cookies every 30 seconds and when the profile's
    // network context closes, which happens on the engine's network thread; the engine's own end
    // (with the application object) does not wait for that thread, and on a loaded machine the
    // process ended with the newest cookies only in memory. Deleted here, while the engine still
    // runs, a profile closes its context; the cookie database is closed right after its last
    // write, and the quit waits for that.
    QStringList folders;
    const QList<QPointer<QWebEngineProfile>> profiles = std::exchange(profilesOnDisk(), {});
    for (const QPointer<QWebEngineProfile> &profile : profiles) {
        if (!profile)
            continue;
        folders.append(QFileInfo(profile->persistentStoragePath()).canonicalFilePath());
        retiredProfiles().remove(profile);
        pageCounts().remove(profile);
        delete profile.data();
    }
    folders.removeAll(QString());
    if (folders.isEmpty())
        return;
    QElapsedTimer waited;
    waited.start();
    while (openCookieDatabases(folders) > 0) {
        if (waited.elapsed() >= kCookieStoreCloseWaitMs) {
            qInfo().noquote().nospace() << "[KTWebProfiles] The web engine did not close a cookie store within "
                                        << kCookieStoreCloseWaitMs << " ms: its newest cookies may be lost";
            return;
        }
        QThread::msleep(10);
    }
}
