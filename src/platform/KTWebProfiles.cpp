#include "KTWebProfiles.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWebEnginePage>
#include <QWebEngineProfile>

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
} // namespace

void KTWebProfiles::track(QWebEnginePage *page)
{
    QWebEngineProfile *profile = page ? page->profile() : nullptr;
    if (!profile)
        return;
    ++pageCounts()[profile];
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
