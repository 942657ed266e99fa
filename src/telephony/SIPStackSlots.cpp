#include "SIPStackSlots.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <initializer_list>
#include <utility>

namespace {
#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_AARCH64_GLOB_DAT;
#else
#error "SIPStackSlots knows the call slots of x86-64 and AArch64 only"
#endif

struct Search
{
    const char *function = nullptr;
    const void *libraryBase = nullptr; // the library looked at, by where it is loaded
    void *ours = nullptr;
    bool globalFindsOurs = false;
    int slots = 0;
    int leadElsewhere = 0;
};

// The dynamic section's addresses are made absolute by the dynamic linker on most systems; where
// they are not, they are offsets from the object's base.
template<typename T>
T *absolute(ElfW(Addr) value, ElfW(Addr) base)
{
    return reinterpret_cast<T *>(value < base ? value + base : value);
}

bool isDefinition(void *address)
{
    Dl_info info{};
    return dladdr(address, &info) != 0 && info.dli_saddr == address;
}

int visit(dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<Search *>(data);
    const ElfW(Dyn) *dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    Dl_info first{};
    if (!dynamic || dladdr(dynamic, &first) == 0 || first.dli_fbase != search->libraryBase)
        return 0;
    const ElfW(Addr) base = info->dlpi_addr;
    const ElfW(Sym) *symbols = nullptr;
    const char *names = nullptr;
    const ElfW(Rela) *plt = nullptr;
    size_t pltBytes = 0;
    const ElfW(Rela) *other = nullptr;
    size_t otherBytes = 0;
    bool pltIsRela = true;
    for (const ElfW(Dyn) *d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = absolute<const ElfW(Sym)>(d->d_un.d_ptr, base); break;
        case DT_STRTAB: names = absolute<const char>(d->d_un.d_ptr, base); break;
        case DT_JMPREL: plt = absolute<const ElfW(Rela)>(d->d_un.d_ptr, base); break;
        case DT_PLTRELSZ: pltBytes = d->d_un.d_val; break;
        case DT_PLTREL: pltIsRela = d->d_un.d_val == DT_RELA; break;
        case DT_RELA: other = absolute<const ElfW(Rela)>(d->d_un.d_ptr, base); break;
        case DT_RELASZ: otherBytes = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !names || !pltIsRela)
        return 1;
    for (const auto &[table, bytes] : {std::pair{plt, pltBytes}, std::pair{other, otherBytes}}) {
        if (!table)
            continue;
        for (size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela) &entry = table[i];
            const unsigned type = unsigned(ELF64_R_TYPE(entry.r_info));
            if ((type != kJumpSlot && type != kGlobalData)
                || std::strcmp(names + symbols[ELF64_R_SYM(entry.r_info)].st_name, search->function) != 0)
                continue;
            ++search->slots;
            void *target = *reinterpret_cast<void **>(base + entry.r_offset);
            // A slot not bound yet leads to the library's lazy-binding stub, which binds it by
            // the lookup the program's definition comes first in.
            if (target != search->ours && (isDefinition(target) || !search->globalFindsOurs))
                ++search->leadElsewhere;
        }
    }
    return 1;
}
} // namespace

bool SIPStackSlots::reachOurs(const char *function, const void *ours, const char *libraryFunction)
{
    Dl_info library{};
    void *known = dlsym(RTLD_DEFAULT, libraryFunction);
    if (!known || dladdr(known, &library) == 0)
        return false;
    Search search;
    search.function = function;
    search.libraryBase = library.dli_fbase;
    search.ours = const_cast<void *>(ours);
    search.globalFindsOurs = ours && dlsym(RTLD_DEFAULT, function) == ours;
    dl_iterate_phdr(visit, &search);
    return search.slots > 0 && search.leadElsewhere == 0;
}
