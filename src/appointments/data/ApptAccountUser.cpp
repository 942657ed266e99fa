/*
 * Copies one service record into a plain value field by field through the apptJson readers, adding
 * no checks or defaults of its own.
 */
#include "ApptAccountUser.h"

#include "ApptJson.h"

ApptAccountUser ApptAccountUser::fromMap(const QVariantMap &map)
{
    ApptAccountUser u;
    u.rid = apptJsonLongLong(map.value(QStringLiteral("rid")));
    u.contact_name = apptJsonString(map.value(QStringLiteral("contact_name")));
    u.email_address = apptJsonString(map.value(QStringLiteral("email_address")));
    u.userid_handle = apptJsonString(map.value(QStringLiteral("userid_handle")));
    return u;
}
