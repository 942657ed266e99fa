/*
 * Gives each account its own mark for stored names. setAccount turns the account key into a digest
 * tag, scopedName appends that tag, and accountChanged tells listeners to switch.
 */
#include "KTAccountStorage.h"

#include "KTSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>

namespace {
// The digest of the account whose data kept the unmarked names.
const QString kFirstAccountKey = QStringLiteral("AccountStorageFirstAccount");
} // namespace

KTAccountStorage::KTAccountStorage(QObject *parent)
    : QObject(parent)
{
}

KTAccountStorage *KTAccountStorage::instance()
{
    static KTAccountStorage *storage = new KTAccountStorage(QCoreApplication::instance());
    return storage;
}

void KTAccountStorage::setAccount(const QString &accountKey)
{
    if (accountKey.isEmpty())
        return;
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(accountKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    QString first = KTSettings::stringValue(kFirstAccountKey);
    // The first account ever set claims the empty tag; its digest is stored once, so a later run
    // recognises it again.
    if (first.isEmpty()) {
        first = digest;
        KTSettings::setValue(kFirstAccountKey, first);
        KTSettings::sync();
    }
    const QString tag = digest == first ? QString() : digest;
    // Setting the same account again emits nothing, nor does the first account at start, whose tag
    // is empty already.
    if (tag == m_tag)
        return;
    // Stored before the signal, so receivers calling scopedName get the new names.
    m_tag = tag;
    qInfo().noquote() << QStringLiteral("[KTAccountStorage] Web data now kept for account %1")
                             .arg(tag.isEmpty() ? QStringLiteral("(first)") : tag);
    Q_EMIT accountChanged();
}

QString KTAccountStorage::scopedName(const QString &base, const QString &separator) const
{
    return m_tag.isEmpty() ? base : base + separator + m_tag;
}
