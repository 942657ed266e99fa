#pragma once

#include "KTLogCapture.h"
#include "KTSoundThread.h"
#include "KTTestPulseAudio.h"
#include "KTTestThreadGaps.h"

#include <QString>
#include <QTest>

// A hang of the sound server as the tests of the program's own sounds see it.
namespace KTTestSoundHang {
// The line the program logs, once, when its sounds are skipped for a hung sound server.
inline const QString kSoundsSkipped = QStringLiteral("[KTSoundThread] The sound server does not answer: sounds are skipped until it does");

// Ends a hang of the sound server as the sound tests check it: the skip was said, the window
// thread never stood still for half a second meanwhile, and once the server goes on the sound
// thread is free again. Empty when all of that holds, else what did not.
inline QString endHang(const KTLogCapture &log, GuiThreadGaps &gaps, KTTestPulseAudio::Hang &hang)
{
    if (!QTest::qWaitFor([&] { return log.contains(kSoundsSkipped); }, 5000))
        return QStringLiteral("the skip was not said");
    gaps.stop();
    if (gaps.longest() >= 500)
        return QStringLiteral("the window stood still for %1 ms").arg(gaps.longest());
    hang.go();
    if (!QTest::qWaitFor([] { return !KTSoundThread::instance()->isHeld(); }, 20000))
        return QStringLiteral("the sound thread stays held after the server went on");
    return {};
}
} // namespace KTTestSoundHang
