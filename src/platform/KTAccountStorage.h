#pragma once

#include <QObject>
#include <QString>

// Whose web data the program's stores and web profiles use. Each account keeps its cookies,
// caches, browsing history, saved logins and downloads list under names of its own, so an
// account switched to never sees, nor sends, what another left behind. The data kept before
// accounts were kept apart stays with the first account that signs in (its names are the old,
// unmarked ones).
class KTAccountStorage : public QObject
{
    Q_OBJECT
public:
    static KTAccountStorage *instance();

    // accountKey: the account's id as the service gives it; only a digest of it is kept or used
    // in names. An empty key leaves the current account in place.
    void setAccount(const QString &accountKey);
    // The mark of the current account's names: empty for the first account (and before any).
    QString tag() const { return m_tag; }
    // base, or base + separator + tag for an account that is not the first.
    QString scopedName(const QString &base, const QString &separator = QStringLiteral("-")) const;

Q_SIGNALS:
    // The account changed: whatever holds one account's data lets it go and takes the new one's.
    void accountChanged();

private:
    explicit KTAccountStorage(QObject *parent);
    QString m_tag;
};
