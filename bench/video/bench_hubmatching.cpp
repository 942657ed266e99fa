// The video hub's local people matching (KTVideoViewController::matchLocalPeople, the work of
// localHubCandidates on every debounced search): a query that matches nobody scans the whole
// contacts cache. Measures 500 and 5,000 contact summaries shaped like the contacts hook's, for a
// text query and a phone-like one, median of 21 runs. Target: 5,000 within one 16 ms frame.
// Prints one JSON line.

#include "KTVideoViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace {
QVariantList contacts(int n)
{
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        out << QVariantMap{{"displayName", QString("Person %1 Lastname").arg(i)},
                           {"organization", QString("Company %1").arg(i % 97)},
                           {"email", QString("person%1@example%2.test").arg(i).arg(i % 13)},
                           {"userHandle", i % 3 ? QString("handle%1").arg(i) : QString()},
                           {"userExtension", QString::number(1000 + i)},
                           {"phoneNumbers", QStringList{QString("+1 (555) %1").arg(1000000 + i), QString()}},
                           {"mobilePhone", QString("555-%1").arg(2000000 + i)},
                           {"primaryPhoneNumber", QString("555-%1").arg(2000000 + i)}};
    }
    return out;
}

double medianMs(const QVariantList &list, const QString &query)
{
    const QString digits = KTVideoViewController::phoneDigitsOfQuery(query);
    QList<double> runs;
    for (int r = 0; r < 21; ++r) {
        QElapsedTimer t;
        t.start();
        const QVariantList found = KTVideoViewController::matchLocalPeople(list, query, digits);
        runs << t.nsecsElapsed() / 1e6;
        if (!found.isEmpty())
            std::fprintf(stderr, "unexpected match for %s\n", qPrintable(query));
    }
    std::sort(runs.begin(), runs.end());
    return runs.at(runs.size() / 2);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QJsonObject out;
    for (int n : {500, 5000}) {
        const QVariantList list = contacts(n);
        out.insert(QString("text_%1_ms").arg(n), medianMs(list, "zzqx nobody"));
        out.insert(QString("phone_%1_ms").arg(n), medianMs(list, "999 8877"));
    }
    out.insert("target_5000_ms", 16);
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
