#pragma once

// Builders of the voicemail service's JSON objects and helpers shared by the voicemail tests.

#include "KTJson.h"
#include "VMTableView.h"
#include "VoicemailViewController.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QVariant>

#include <cmath>
#include <functional>

namespace VoicemailTest {

inline QVariantMap voicemail(const QString &uuid, const QString &extension = {}, const QString &date = {},
                             const QVariantMap &extra = {})
{
    QVariantMap m{{"uuid", uuid}};
    if (!extension.isEmpty())
        m.insert("extension", extension);
    if (!date.isEmpty())
        m.insert("date", date);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

inline QStringList uuids(const QList<VoicemailPtr> &list)
{
    QStringList out;
    for (const VoicemailPtr &vm : list)
        out << vm->uuid;
    return out;
}

// A WAV recording (mono, 16 bit) of a sine tone, as the service stores recordings.
inline QByteArray wavFile(int rate, int ms, double hz)
{
    const quint32 samples = quint32(qint64(rate) * ms / 1000);
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    QByteArray out = "RIFF" + le32(36 + samples * 2) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(quint32(rate))
                     + le32(quint32(rate) * 2) + le16(2) + le16(16) + "data" + le32(samples * 2);
    for (quint32 i = 0; i < samples; ++i)
        out += le16(quint16(qint16(std::lround(std::sin(2 * M_PI * hz * i / rate) * 12000))));
    return out;
}

// The row widget of a row that is on screen now, or null.
inline QWidget *rowWidget(VoicemailViewController *screen, int row)
{
    return screen->tableView->rowWidgets ? screen->tableView->rowWidgets->value(row) : nullptr;
}

// Runs `act` on the next modal dialog or message box that opens. The poller ends with `owner`
// (the test's screen), so one that saw nothing cannot act in a later test or write into a
// finished one.
inline void onNextDialog(QObject *owner, std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start(10);
}

} // namespace VoicemailTest
