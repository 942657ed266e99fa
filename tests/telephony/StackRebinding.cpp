#include "StackRebinding.h"

#include <QtGlobal>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_AARCH64_GLOB_DAT;
#else
#error "StackRebinding knows the call slots of x86-64 and AArch64 only"
#endif

struct Search
{
    const char *function = nullptr;
    void *programs = nullptr; // the program's definition, where the libraries' slots point now
    QList<void **> found;
    QList<void *> replacements;
    QList<bool> readOnly;
    QByteArrayList libraries;
};

// The dynamic section's addresses are made absolute by the dynamic linker on most systems; where
// they are not, they are offsets from the object's base.
template<typename T>
T *absolute(ElfW(Addr) value, ElfW(Addr) base)
{
    return reinterpret_cast<T *>(value < base ? value + base : value);
}

int visit(dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<Search *>(data);
    // The program itself (no name) keeps its own calls, as a program's calls to its own functions do.
    if (!info->dlpi_name || !*info->dlpi_name)
        return 0;
    const ElfW(Dyn) *dynamic = nullptr;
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
    void *own = nullptr; // what the library finds for the name in its own scope
    bool looked = false;
    bool changed = false;
    for (const auto &[table, bytes] : {std::pair{plt, pltBytes}, std::pair{other, otherBytes}}) {
        if (!table)
            continue;
        for (size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela) &entry = table[i];
            const unsigned type = unsigned(ELF64_R_TYPE(entry.r_info));
            if (type != kJumpSlot && type != kGlobalData)
                continue;
            const ElfW(Sym) &symbol = symbols[ELF64_R_SYM(entry.r_info)];
            if (std::strcmp(names + symbol.st_name, search->function) != 0)
                continue;
            auto **slot = reinterpret_cast<void **>(base + entry.r_offset);
            if (*slot != search->programs)
                continue;
            if (!looked) {
                looked = true;
                if (void *handle = dlopen(info->dlpi_name, RTLD_NOLOAD | RTLD_LAZY)) {
                    own = dlsym(handle, search->function);
                    dlclose(handle);
                }
            }
            if (!own || own == search->programs)
                continue;
            const auto at = reinterpret_cast<ElfW(Addr)>(slot);
            search->found.append(slot);
            search->replacements.append(own);
            search->readOnly.append(at >= relroStart && at < relroEnd);
            changed = true;
        }
    }
    if (changed)
        search->libraries.append(QByteArray(info->dlpi_name));
    return 0;
}
} // namespace

StackRebinding::StackRebinding(const char *function)
    : m_function(function)
{
    Search search;
    search.function = function;
    search.programs = dlsym(RTLD_DEFAULT, function);
    if (!search.programs)
        return;
    dl_iterate_phdr(visit, &search);
    for (qsizetype i = 0; i < search.found.size(); ++i) {
        Slot slot{search.found.at(i), *search.found.at(i), search.readOnly.at(i)};
        write(slot, search.replacements.at(i));
        m_slots.append(slot);
    }
    m_libraries = search.libraries;
}

StackRebinding::~StackRebinding()
{
    for (const Slot &slot : std::as_const(m_slots))
        write(slot, slot.original);
}

void StackRebinding::write(const Slot &slot, void *value)
{
    const long page = sysconf(_SC_PAGESIZE);
    void *start = reinterpret_cast<void *>(reinterpret_cast<quintptr>(slot.address) & ~quintptr(page - 1));
    if (slot.readOnly && mprotect(start, size_t(page), PROT_READ | PROT_WRITE) != 0)
        qFatal("StackRebinding: a call slot could not be made writable");
    __atomic_store_n(slot.address, value, __ATOMIC_SEQ_CST);
    if (slot.readOnly)
        mprotect(start, size_t(page), PROT_READ);
}
