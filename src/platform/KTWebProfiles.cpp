#include "KTWebProfiles.h"

#include <QApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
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
