#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <initializer_list>

// The soak's only source of chance: splitmix64, the same sequence on every machine and library
// (the standard distributions are not), so a seed and a case number give the same case anywhere.
class SoakRandom
{
public:
    explicit SoakRandom(quint64 seed) : m_state(seed) {}
    // The stream of one case of a run: independent of every other case, so any case can be made
    // again alone.
    static SoakRandom forCase(quint64 seed, quint64 index)
    {
        SoakRandom mixer(seed ^ 0x9e3779b97f4a7c15ull);
        for (quint64 i = 0; i < 3; ++i)
            mixer.next();
        return SoakRandom(mixer.next() + index * 0xd1b54a32d192ed03ull);
    }

    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    int below(int n) { return n <= 1 ? 0 : int(next() % quint64(n)); }
    // lo .. hi, both included.
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template<typename T>
    const T &pick(const QList<T> &list) { return list.at(below(int(list.size()))); }
    const char *pick(std::initializer_list<const char *> list) { return *(list.begin() + below(int(list.size()))); }
    // Letters and digits, `length` of them.
    QByteArray token(int length)
    {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        QByteArray out;
        out.reserve(length);
        for (int i = 0; i < length; ++i)
            out.append(kChars[below(int(sizeof(kChars)) - 1)]);
        return out;
    }
    QByteArray digits(int length)
    {
        QByteArray out;
        for (int i = 0; i < length; ++i)
            out.append(char('0' + below(10)));
        return out;
    }

private:
    quint64 m_state;
};
