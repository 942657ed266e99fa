#include "StackRebinding.h"

#include "SIPStackSlots.h"

#include <QtGlobal>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

StackRebinding::StackRebinding(const char *function)
    : m_function(function)
{
    void *programs = dlsym(RTLD_DEFAULT, function); // the program's definition, where the slots point now
    if (!programs)
        return;
    for (const SIPStackSlots::Slot &found : SIPStackSlots::of(function)) {
        if (*found.address != programs)
            continue;
        // What the library finds for the name in its own scope.
        void *own = nullptr;
        if (void *handle = dlopen(found.library, RTLD_NOLOAD | RTLD_LAZY)) {
            own = dlsym(handle, function);
            dlclose(handle);
        }
        if (!own || own == programs)
            continue;
        const Slot slot{found.address, programs, found.readOnly};
        write(slot, own);
        m_slots.append(slot);
        if (!m_libraries.contains(QByteArray(found.library)))
            m_libraries.append(QByteArray(found.library));
    }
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
