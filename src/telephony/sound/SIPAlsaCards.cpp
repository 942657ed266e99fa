#include "SIPAlsaCards.h"

#include <alsa/asoundlib.h>
#include <mediastreamer2/mssndcard.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The stack's ALSA devices (exported by mediastreamer, declared in no header).
extern "C" MSSndCardDesc alsa_card_desc;

namespace {
struct State
{
    std::mutex mutex;
    void (*stackSearch)(MSSndCardManager *) = nullptr;
    bool searching = false;
    // What the last search found: cards of no manager, copied onto a manager when it asks.
    std::vector<MSSndCard *> found;
    std::function<void()> changed;
};
// Kept for the whole process (never destroyed: a search thread may outlive everything else).
State &state()
{
    static auto *s = new State;
    return *s;
}
std::atomic_bool g_defaultOnServer{false};

// ALSA's "default" is the sound server's plug-in. The configuration says so once a device has
// been opened: the server's configuration file comes in through a hook run at the first open.
bool readDefaultOnServer()
{
    snd_config_t *type = nullptr;
    const char *name = nullptr;
    if (!snd_config || snd_config_search(snd_config, "pcm.default.type", &type) != 0 || snd_config_get_string(type, &name) != 0
        || !name)
        return false;
    return std::strcmp(name, "pulse") == 0 || std::strcmp(name, "pipewire") == 0;
}

std::vector<std::pair<std::string, unsigned int>> signature(const std::vector<MSSndCard *> &cards)
{
    std::vector<std::pair<std::string, unsigned int>> out;
    for (MSSndCard *card : cards)
        out.emplace_back(ms_snd_card_get_name(card) ? ms_snd_card_get_name(card) : "", ms_snd_card_get_capabilities(card));
    return out;
}

// The stack's own search, on a manager of its own; it opens every device it lists.
void search()
{
    State &s = state();
    snd_config_update();
    MSSndCardManager *scratch = ms_snd_card_manager_new();
    s.stackSearch(scratch);
    std::vector<MSSndCard *> found;
    for (const bctbx_list_t *it = ms_snd_card_manager_get_list(scratch); it; it = bctbx_list_next(it)) {
        auto *card = static_cast<MSSndCard *>(bctbx_list_get_data(it));
        if (MSSndCard *copy = ms_snd_card_dup(card)) {
            copy->capabilities = card->capabilities;
            found.push_back(ms_snd_card_ref(copy));
        }
    }
    ms_snd_card_manager_destroy(scratch);
    const bool onServer = readDefaultOnServer();
    std::function<void()> changed;
    {
        std::lock_guard lock(s.mutex);
        const bool differs = signature(found) != signature(s.found) || onServer != g_defaultOnServer.load();
        std::swap(found, s.found);
        g_defaultOnServer = onServer;
        s.searching = false;
        if (differs)
            changed = s.changed;
    }
    for (MSSndCard *card : found)
        ms_snd_card_unref(card);
    if (changed)
        changed();
}

// The stack's search as it sees it: what the last search found, at once; a new search begins
// unless one is under way.
void detect(MSSndCardManager *manager)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.searching && s.stackSearch) {
        s.searching = true;
        std::thread(search).detach();
    }
    for (MSSndCard *card : s.found) {
        if (MSSndCard *copy = ms_snd_card_dup(card)) {
            copy->capabilities = card->capabilities;
            ms_snd_card_manager_add_card(manager, copy);
        }
    }
}
} // namespace

void SIPAlsaCards::replaceStackSearch()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (alsa_card_desc.detect == detect)
        return;
    s.stackSearch = alsa_card_desc.detect;
    alsa_card_desc.detect = detect;
}

void SIPAlsaCards::setDevicesChangedHandler(std::function<void()> handler)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.changed = std::move(handler);
}

bool SIPAlsaCards::defaultOnSoundServer()
{
    return g_defaultOnServer.load();
}
