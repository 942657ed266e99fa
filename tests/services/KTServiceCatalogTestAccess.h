#pragma once

#include "KTServiceCatalog.h"

// Sets the gateway rows or the entries directly, for tests of what reads them (the menu, the rail,
// the Apps page) without a gateway.
struct KTServiceCatalogTestAccess
{
    static void setResolvedRows(KTServiceCatalog &catalog, const QList<KTWidgetRow> &rows)
    {
        catalog.m_resolvedRows = rows;
    }
    // Replaces the entries without storing them or telling anyone.
    static void setEntries(KTServiceCatalog &catalog, const QList<KTServiceCatalog::Entry> &entries)
    {
        catalog.m_entries = entries;
    }
};
