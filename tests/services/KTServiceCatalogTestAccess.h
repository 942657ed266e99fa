#pragma once

#include "KTServiceCatalog.h"

// Fills the gateway rows the menu reads, until the gateway client fills them itself.
struct KTServiceCatalogTestAccess
{
    static void setResolvedRows(KTServiceCatalog &catalog, const QList<KTWidgetRow> &rows)
    {
        catalog.m_resolvedRows = rows;
    }
};
