#pragma once

#include "KTServiceCatalog.h"

// Sets the gateway rows directly, for tests of what reads them (the menu, the rail) without a gateway.
struct KTServiceCatalogTestAccess
{
    static void setResolvedRows(KTServiceCatalog &catalog, const QList<KTWidgetRow> &rows)
    {
        catalog.m_resolvedRows = rows;
    }
};
