#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// One entry of the account's extension directory, listed under an account label of the reply.
class Directory
{
public:
    Directory() = default;
    Directory(const QVariantMap &entry, const QString &account);

    QString account;
    // The "number" key as read: null when the reply had no usable value. Read it through number(),
    // which never returns null; a member and a function cannot share the name.
    QString rawNumber;
    QString value;
    QString type;
    QString voicemailExtension;
    qint64 order = 0;
    bool voicemailEnabled = false;
    bool highlighted = false;
    QString ownerHandle;
    QString ownerUserId;

    QString displayName() const;
    // The dialled number; an empty (not null) text when the entry has none.
    QString number() const;
    QString displayLabel() const;
    bool isExtension() const;
    QString nameOnly() const;
    QString voicemailDialString() const;

    static bool parseBool(const QVariant &value);
};

Q_DECLARE_METATYPE(Directory)
