#pragma once

#include <QByteArray>
#include <QList>

// Makes the libraries loaded into this process call their own definition of a function that the
// program defines in front of them (one of the engine's stack corrections), as the dynamic linker
// would have bound them in a program that does not export it, or in a stack built with
// -Bsymbolic-functions: every call slot of the libraries (not of the program) that names the
// function is pointed at the definition the library itself finds, until this is destroyed.
class StackRebinding
{
public:
    explicit StackRebinding(const char *function);
    ~StackRebinding();
    StackRebinding(const StackRebinding &) = delete;
    StackRebinding &operator=(const StackRebinding &) = delete;

    // How many call slots now bypass the program's definition (0: no library calls it through one).
    int rebound() const { return int(m_slots.size()); }
    // The libraries whose slots were changed.
    QByteArrayList libraries() const { return m_libraries; }

private:
    struct Slot
    {
        void **address = nullptr;
        void *original = nullptr;
        bool readOnly = false; // in the library's relocation read-only part
    };
    static void write(const Slot &slot, void *value);

    QByteArray m_function;
    QList<Slot> m_slots;
    QByteArrayList m_libraries;
};
