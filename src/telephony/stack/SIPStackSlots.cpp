/*
 * Walks the relocation tables of the loaded libraries to find the memory words through which they
 * reach a named function, then judges whether one library's words lead to the program's own
 * definition. dl_iterate_phdr() runs visit() on each loaded object, with a Search carrying the
 * name in and the matching slots out. of() returns them all, and reachOurs() keeps those of a
 * single library and compares what they hold. Slots are only read here, not written.
 */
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
constexpr unsigned kAbsolute = R_X86_64_64;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_AARCH64_GLOB_DAT;
constexpr unsigned kAbsolute = R_AARCH64_ABS64;
#else
#error "SIPStackSlots knows the call slots of x86-64 and AArch64 only"
#endif

struct Search
{
    const char *function = nullptr;
    std::vector<SIPStackSlots::Slot> found;
};

// The dynamic section's addresses are made absolute by the dynamic linker on most systems; where
// they are not, they are offsets from the object's base.
template<typename T>
T *absolute(ElfW(Addr) value, ElfW(Addr) base)
{
    // With base 0x7f0000000000, a value of 0x3c8 lies below it and becomes 0x7f00000003c8, while
    // 0x7f00000003c8 itself is taken as it is.
    return reinterpret_cast<T *>(value < base ? value + base : value);
}

// Returns 0 on every path, because any other value would end dl_iterate_phdr() before the
// remaining libraries were seen.
int visit(dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<Search *>(data);
    // The program itself (no name) keeps its own calls, as a program's calls to its own functions do.
    if (!info->dlpi_name || !*info->dlpi_name)
        return 0;
    const ElfW(Dyn) *dynamic = nullptr;
    // Both stay 0 for a library without a RELRO segment, so the range test below then marks none
    // of its slots read-only.
    ElfW(Addr) relroStart = 0;
    ElfW(Addr) relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + header.p_vaddr);
        else if (header.p_type == PT_GNU_RELRO) {
            relroStart = info->dlpi_addr + header.p_vaddr;
            relroEnd = relroStart + header.p_memsz;
        }
    }
    if (!dynamic)
        return 0;
    const ElfW(Addr) base = info->dlpi_addr;
    const ElfW(Sym) *symbols = nullptr;
    const char *names = nullptr;
    const ElfW(Rela) *plt = nullptr;
    size_t pltBytes = 0;
    const ElfW(Rela) *other = nullptr;
    size_t otherBytes = 0;
    // The tables are walked as Rela entries. Rel entries are shorter and carry no addend, so a
    // library that uses them for its jump slots is skipped.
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
        return 0;
    for (const auto &[table, bytes] : {std::pair{plt, pltBytes}, std::pair{other, otherBytes}}) {
        if (!table)
            continue;
        // A table of 72 bytes holds three 24-byte entries; one whose size tag is absent counts as
        // empty.
        for (size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela) &entry = table[i];
            const unsigned type = unsigned(ELF64_R_TYPE(entry.r_info));
            // A function's address in a table of the library's data (belle-sip's header parsers)
            // is a call slot too.
            const bool slot = type == kJumpSlot || type == kGlobalData || (type == kAbsolute && entry.r_addend == 0);
            if (!slot
                || std::strcmp(names + symbols[ELF64_R_SYM(entry.r_info)].st_name, search->function) != 0)
                continue;
            const ElfW(Addr) at = base + entry.r_offset;
            search->found.push_back({reinterpret_cast<void **>(at), at >= relroStart && at < relroEnd, info->dlpi_name});
        }
    }
    return 0;
}

// dladdr() reports the nearest symbol at or below an address, so only a pointer to that symbol's
// very start counts as a definition.
bool isDefinition(void *address)
{
    Dl_info info{};
    return dladdr(address, &info) != 0 && info.dli_saddr == address;
}
} // namespace

std::vector<SIPStackSlots::Slot> SIPStackSlots::of(const char *function)
{
    Search search;
    search.function = function;
    dl_iterate_phdr(visit, &search);
    return search.found;
}

bool SIPStackSlots::reachOurs(const char *function, const void *ours, const char *libraryFunction)
{
    Dl_info library{};
    void *known = dlsym(RTLD_DEFAULT, libraryFunction);
    if (!ours || !known || dladdr(known, &library) == 0)
        return false;
    const bool lookupFindsOurs = dlsym(RTLD_DEFAULT, function) == ours;
    int held = 0;
    for (const Slot &slot : of(function)) {
        Dl_info holder{};
        // Equal load bases mean that the slot lies inside the library that defines
        // libraryFunction.
        if (dladdr(slot.address, &holder) == 0 || holder.dli_fbase != library.dli_fbase)
            continue;
        ++held;
        void *target = *slot.address;
        // A slot not bound yet leads to the library's lazy-binding stub, which binds it by the
        // lookup the program's definition comes first in.
        if (target != ours && (isDefinition(target) || !lookupFindsOurs))
            return false;
    }
    // Without any slot the loop finds nothing to object to, so the count is what turns that case
    // into false.
    return held > 0;
}
