/*
 * Title lookup that prefers label to name, the reverse of KTServiceEntry::displayTitle, with a
 * translated last resort.
 */
#include "KTWidgetInventoryItem.h"

#include <QCoreApplication>

QString KTWidgetInventoryItem::displayTitle() const
{
    if (!label.isEmpty())
        return label;
    if (!name.isEmpty())
        return name;
    if (!id.isEmpty())
        return id;
    return QCoreApplication::translate("KTWidgetInventoryItem", "App");
}
