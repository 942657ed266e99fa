// The rail's menu: the program's own screens and the user's hosted widgets, in the order of the
// gateway's resolved list when it yields anything, else in the default order.
#include "KTServiceCatalog.h"

#include "KTImages.h"

#include <QHash>

// The order here is the default menu order, since menuEntries walks this table when the resolved
// rows yield nothing. Each id is also the key that gateway rows are matched against, exactly and
// case-sensitively, so renaming one detaches its row.
QList<KTBuiltinScreen> KTServiceCatalog::builtinScreens()
{
    static const QList<KTBuiltinScreen> screens = {
        {QStringLiteral("browser"), QStringLiteral("Browser"), QStringLiteral("globe"), QStringLiteral("\u25CB"),
         QStringLiteral("A web browser inside the app, where numbers on a page can be dialled.")},
        {QStringLiteral("phone"), QStringLiteral("Phone"), QStringLiteral("phone.fill"), QStringLiteral("\u260E"),
         QStringLiteral("Dial a number, search recent calls, and see the call you are on.")},
        {QStringLiteral("chat"), QStringLiteral("Chat"), QStringLiteral("message.fill"), QStringLiteral("\u25CF"),
         QStringLiteral("Message colleagues and customers, by direct message, group, channel or SMS.")},
        {QStringLiteral("videohub"), QStringLiteral("Video"), QStringLiteral("video.fill"), QStringLiteral("\u25B6"),
         QStringLiteral("Start or join a video meeting, or schedule one and send the link.")},
        {QStringLiteral("voicemail"), QStringLiteral("Voicemail"), QStringLiteral("envelope.fill"),
         QStringLiteral("\u2709"),
         QStringLiteral("Listen to voicemail, read transcripts, and keep notes against a message.")},
        {QStringLiteral("contacts"), QStringLiteral("Contacts"), QStringLiteral("person.crop.circle"),
         QStringLiteral("\u263A"), QStringLiteral("Look up and edit the people and companies on your account.")},
        {QStringLiteral("intel"), QStringLiteral("Intel"), QStringLiteral("sparkles"), QStringLiteral("\u2726"),
         QStringLiteral("AI summaries, recordings and notes for your calls.")},
        {QStringLiteral("calendar"), QStringLiteral("Calendar"), QStringLiteral("calendar"), QStringLiteral("\u25A6"),
         QStringLiteral("Appointments, availability, booking links and to-dos.")},
    };
    return screens;
}

std::optional<KTBuiltinScreen> KTServiceCatalog::builtinScreenWithID(const QString &id)
{
    for (const KTBuiltinScreen &screen : builtinScreens())
        if (screen.id == id)
            return screen;
    return std::nullopt;
}

QSet<QString> KTServiceCatalog::builtinScreenIDs()
{
    // Filled once, on the first call, from the table itself, so a screen added there is known here
    // without a second edit.
    static const QSet<QString> ids = [] {
        QSet<QString> out;
        for (const KTBuiltinScreen &screen : builtinScreens())
            out.insert(screen.id);
        return out;
    }();
    return ids;
}

// Answers no in one case only: rows exist, none of them is a built-in row with this id, and the id
// belongs to the program's own screens. With a single built-in row "phone", "phone" passes, "chat"
// is refused, and an id outside the table, such as a hosted widget's, passes.
bool KTServiceCatalog::isScreenAllowed(const QString &id) const
{
    if (id.isEmpty() || m_resolvedRows.isEmpty())
        return true;
    for (const KTWidgetRow &row : m_resolvedRows)
        if (row.builtin && row.id == id)
            return true;
    return !builtinScreenIDs().contains(id);
}

// Prepares the hosted items first, then tries to build the menu from the resolved rows, and falls
// back to the default order if that gives nothing. A given filter replaces isScreenAllowed rather
// than adding to it, and it is asked about built-in screens only, not about hosted widgets.
QList<KTServiceMenuItem> KTServiceCatalog::menuEntries(const std::function<bool(const QString &)> &filter) const
{
    const auto allowed = [this, &filter](const QString &id) { return filter ? filter(id) : isScreenAllowed(id); };
    const auto screenItem = [](const KTBuiltinScreen &screen) {
        KTServiceMenuItem item;
        item.surfaceID = screen.id;
        item.id = screen.id;
        item.isScreen = true;
        item.title = screen.label;
        item.description = screen.description;
        item.symbol = screen.symbol;
        item.fallback = screen.fallback;
        return item;
    };

    QList<KTServiceMenuItem> local;
    QHash<QString, KTServiceMenuItem> localByID;
    // Only enabled, standalone entries become candidates, so a row that names any other entry
    // finds nothing in localByID later.
    for (const Entry &entry : m_entries) {
        if (!entry || !entry->enabled || !entry->standalone)
            continue;
        KTServiceMenuItem item;
        item.surfaceID = surfaceIDForEntry(entry);
        item.id = entry->id;
        item.title = entry->displayTitle();
        item.description = entry->description;
        // A symbol that KTImages does not know is left out of the item; the fallback glyph set
        // below is there in any case.
        if (!entry->iconSymbol.isEmpty() && KTImages::hasSymbol(entry->iconSymbol))
            item.symbol = entry->iconSymbol;
        item.fallback = entry->iconFallback.isEmpty() ? QStringLiteral("\u25FB") : entry->iconFallback;
        item.entry = entry;
        local << item;
        // Should two entries share an id, the later one replaces the earlier in this lookup, while
        // the local list keeps both.
        localByID.insert(entry->id, item);
    }

    QList<KTServiceMenuItem> fromRows;
    for (const KTWidgetRow &row : m_resolvedRows) {
        if (!row.enabled)
            continue;
        KTServiceMenuItem item;
        if (row.builtin) {
            const auto screen = builtinScreenWithID(row.id);
            // Under the default rule a built-in row taken from m_resolvedRows is allowed by its
            // own presence, so this test bites only when the caller passes a filter.
            if (!screen || !allowed(row.id))
                continue;
            item = screenItem(*screen);
            // A row may rename a screen or reword its description; an empty text keeps the
            // screen's own.
            if (!row.label.isEmpty())
                item.title = row.label;
            if (!row.description.isEmpty())
                item.description = row.description;
        } else {
            // A hosted row is placed only if it asks for a menu position and its entry survived
            // the loop above. The row supplies order, texts and overflow, while the entry supplies
            // the surface id and icon.
            if (!row.menu || !localByID.contains(row.id))
                continue;
            item = localByID.value(row.id);
            if (!row.label.isEmpty())
                item.title = row.label;
            if (!row.description.isEmpty())
                item.description = row.description;
        }
        item.overflow = row.overflow;
        fromRows << item;
    }
    // Rows that are all disabled, unknown or refused count the same as no rows at all, and the
    // default order takes over.
    if (!fromRows.isEmpty())
        return fromRows;

    // The screens come first in table order, then the hosted items in catalog order.
    QList<KTServiceMenuItem> menu;
    for (const KTBuiltinScreen &screen : builtinScreens())
        if (allowed(screen.id))
            menu << screenItem(screen);
    menu << local;
    return menu;
}
