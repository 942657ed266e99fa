#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// One address-book entry as the contacts service stores it. Members carry the names of their JSON
// keys. Null and empty texts differ: null was never set, empty was set to nothing.
class Contact
{
public:
    QString uuid;
    QString firstname;
    QString lastname;
    QString organization;
    QString mobile_phone;
    QStringList phone_numbers;
    QString email;
    QString picture;
    QString address;
    QString city;
    QString state;
    QString zip;
    QString country;
    QString note;
    QString profile_url;
    QString user_handle;
    QString user_extension;
    QStringList groups;
    bool organization_flag = false;
    qint64 version = 0;

    static Contact fromVariantMap(const QVariantMap &map);
    QVariantMap toVariantMap() const;
    QString displayName() const;
    QString primaryPhoneNumber() const;

    // The values of text keys exactly as the service sent them when they were not text (a postal
    // code sent as a number). They go back unchanged while the member still reads as they did, so
    // an update never rewrites a value it did not edit.
    QVariantMap serviceValues;
};

Q_DECLARE_METATYPE(Contact)
