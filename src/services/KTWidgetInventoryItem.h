#pragma once

#include <QMetaType>
#include <QString>

// A widget that the widget gateway offers for adding to the user's list.
struct KTWidgetInventoryItem
{
    QString id;
    QString appId;
    QString url;
    QString label;
    QString name;
    QString description;
    QString iconSymbol;
    QString iconFallback;
    bool standalone = true;

    // The label, else the name, else the id, else "App".
    QString displayTitle() const;

    friend bool operator==(const KTWidgetInventoryItem &, const KTWidgetInventoryItem &) = default;
};
Q_DECLARE_METATYPE(KTWidgetInventoryItem)
