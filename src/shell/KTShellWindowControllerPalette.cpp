// The command palette as the shell window opens it: its screen entries and the chosen results.
#include "KTServiceCatalog.h"
#include "KTShellWindowController.h"
#include "KTSurfaceRegistry.h"

#include <QShortcut>

// Each row holds four strings in a fixed order: surface id, title, extra search words,
// description. The built-in screens come first and the catalogue's apps follow, so both kinds go
// through the same availability filter at the end, which keeps their order.
QList<QStringList> KTShellWindowController::paletteScreenEntries()
{
    QList<QStringList> entries = {
        {QStringLiteral("phone"), QStringLiteral("Phone"), QStringLiteral("dial dialpad keypad call number extension dialer telephone make a call"),
         QStringLiteral("Dial a number, search recent calls, and see the call you are on.")},
        {QStringLiteral("chat"), QStringLiteral("Chat"), QStringLiteral("message messages sms text im dm conversation talk messenger texting"),
         QStringLiteral("Message colleagues and customers, by direct message, group, channel or SMS.")},
        {QStringLiteral("videohub"), QStringLiteral("Video"), QStringLiteral("meet meeting conference room call webcam camera huddle join start"),
         QStringLiteral("Start or join a video meeting, or schedule one and send the link.")},
        {QStringLiteral("voicemail"), QStringLiteral("Voicemail"), QStringLiteral("vm messages recordings answerphone answering machine inbox"),
         QStringLiteral("Listen to voicemail, read transcripts, and keep notes against a message.")},
        {QStringLiteral("contacts"), QStringLiteral("Contacts"), QStringLiteral("people address book directory phonebook person customer client"),
         QStringLiteral("Look up and edit the people and companies on your account.")},
        {QStringLiteral("callhistory"), QStringLiteral("Call History"), QStringLiteral("recent calls log missed cdr dialled dialed received"),
         QStringLiteral("Every call made and received, with whom, when and how long.")},
        {QStringLiteral("intel"), QStringLiteral("Call Intelligence"), QStringLiteral("intel ai analytics insights recordings notes brief summary transcripts"),
         QStringLiteral("AI summaries, recordings and notes for your calls, by person or by number.")},
        {QStringLiteral("calendar"), QStringLiteral("Calendar"), QStringLiteral("appointments schedule booking agenda diary meetings slots availability"),
         QStringLiteral("Appointments, availability, booking links and to-dos.")},
        {QStringLiteral("browser"), QStringLiteral("Browser"), QStringLiteral("web internet url site page search"),
         QStringLiteral("A web browser inside the app, where phone numbers on a page can be dialled.")},
        {QStringLiteral("help"), QStringLiteral("Support"), QStringLiteral("help docs brisko assistant question faq guide ask"),
         QStringLiteral("Ask the Keltrano assistant, or reach a person when you need one.")},
        {QStringLiteral("settings"), QStringLiteral("Settings"), QStringLiteral("preferences options config prefs setup configure"),
         QStringLiteral("Appearance, ringtones, microphone and camera, apps and AI keys.")},
    };
    // Only entries that are enabled and standalone become rows; a null entry is skipped before
    // anything is read from it.
    for (const KTServiceCatalog::Entry &entry : KTServiceCatalog::instance()->entries()) {
        if (!entry || !entry->enabled || !entry->standalone)
            continue;
        const QString title = entry->displayTitle();
        // An app titled Notes with an empty description gets the text "The Notes app." in the last
        // column. The two-argument arg() fills both places in one pass, so a "%2" inside an app's
        // name stays as literal text.
        entries << QStringList{KTServiceCatalog::surfaceIDForEntry(entry), title,
                               QStringLiteral("%1 %2 app widget").arg(entry->name, entry->description),
                               entry->description.isEmpty() ? QStringLiteral("The %1 app.").arg(title) : entry->description};
    }
    // The filter reads the id from the first column, so a new row must keep the id there or it is
    // tested under the wrong key.
    QList<QStringList> available;
    for (const QStringList &entry : std::as_const(entries))
        if (KTSurfaceRegistry::isSurfaceAvailable(entry.first()))
            available << entry;
    return available;
}

void KTShellWindowController::showCommandPalette()
{
    // An empty id brings the window up without choosing a screen; the saved panes are restored
    // only if the main pane is still empty.
    if (!isVisible())
        showSurface(KTSurfaceID());
    // A second request while the palette is open brings the same one forward, so what was typed in
    // it is not thrown away.
    if (palette) {
        palette->raise();
        palette->activateWindow();
        return;
    }
    palette = new KTCommandPalette(this);
    // Closing deletes the palette rather than hiding it, so screens, settings and widgets are
    // gathered afresh for the next one.
    palette->setAttribute(Qt::WA_DeleteOnClose);
    palette->setScreenEntries(paletteScreenEntries());
    // Both providers are optional; without one, the palette is simply not given that kind of
    // entry.
    if (paletteSettingsProvider)
        palette->setSettingsItems(paletteSettingsProvider());
    if (paletteWidgetsProvider)
        palette->setWidgetEntries(paletteWidgetsProvider());
    connect(palette, &KTCommandPalette::didChooseResult, this, &KTShellWindowController::handlePaletteResult);
    // The palette is window-modal, so the shell window's own shortcuts do not reach it; the quit
    // key that the application gives the shell window still quits from it.
    const QKeySequence quit(Qt::CTRL | Qt::Key_Q);
    // Only shortcuts parented directly to the window are looked at. The copies made below belong
    // to the palette, so they are never found here and they go away with it.
    for (QShortcut *shortcut : findChildren<QShortcut *>(Qt::FindDirectChildrenOnly)) {
        if (shortcut->key() != quit)
            continue;
        auto *overPalette = new QShortcut(quit, palette, nullptr, nullptr, Qt::WindowShortcut);
        // The copy fires the window shortcut's own signal, so whatever is connected to that
        // shortcut runs without being named here.
        connect(overPalette, &QShortcut::activated, shortcut, &QShortcut::activated);
    }
    palette->open();
}

// Screens are opened here; any other kind of result is passed on unchanged for a listener to act
// on.
void KTShellWindowController::handlePaletteResult(KTPaletteResult result)
{
    if (result.kind != KTPaletteResult::Screen) {
        Q_EMIT didChoosePaletteResult(result);
        return;
    }
    // The check matters because showSurface takes an empty id as a request to show the window and
    // perhaps restore its panes, not as an error.
    if (!result.targetId.isEmpty())
        showSurface(result.targetId);
}
