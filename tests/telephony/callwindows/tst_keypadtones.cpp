#include "KTAppearance.h"
#include "KTCircleButton.h"
#include "KTLogCapture.h"
#include "KTSoundThread.h"
#include "KTTestPulseAudio.h"
#include "KTTestSoundHang.h"
#include "KTTestThreadGaps.h"
#include "KeypadViewController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

// The keypad on a private sound server: each key is heard as its two DTMF frequencies, and every
// press, however fast, gives its digit once.
class tst_KeypadTones : public QObject
{
    Q_OBJECT
    KTTestPulseAudio m_pulse;

    static QStringList digitsOf(const QSignalSpy &spy)
    {
        QStringList digits;
        for (const QList<QVariant> &args : spy)
            digits << args.first().toString();
        return digits;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything touches Qt Multimedia: it connects to the sound server once, on the
        // sound thread, which the program starts first thing.
        QVERIFY(m_pulse.start());
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundThread::instance()->isReady(), 20000);
    }

    void toneIsHeard_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("5") << "5" << 770 << 1336;
        QTest::newRow("1") << "1" << 697 << 1209;
        QTest::newRow("#") << "#" << 941 << 1477;
        QTest::newRow("*") << "*" << 941 << 1209;
        QTest::newRow("0") << "0" << 941 << 1336;
    }

    void toneIsHeard()
    {
        QFETCH(QString, key);
        QFETCH(int, row);
        QFETCH(int, column);
        KeypadViewController keypad;
        keypad.show();
        QSignalSpy pressed(&keypad, &KeypadViewController::didPressDigit);
        QVERIFY(m_pulse.startRecording());
        QTest::keyClick(&keypad, key.at(0).toLatin1());
        QCOMPARE(digitsOf(pressed), QStringList{key});
        QTest::qWait(900);
        const QByteArray rec = m_pulse.stopRecording();
        const int at = KTTestPulseAudio::firstSoundMs(rec, 0.05);
        QVERIFY2(at >= 0, "no tone heard");
        const QByteArray tone = KTTestPulseAudio::slice(rec, at + 15, at + 85);
        const double r = KTTestPulseAudio::goertzel(tone, row);
        const double c = KTTestPulseAudio::goertzel(tone, column);
        QVERIFY2(r > 0.15 && c > 0.15, qPrintable(QString("row %1 column %2").arg(r).arg(c)));
        for (int other : {697, 770, 852, 941, 1209, 1336, 1477}) {
            if (other == row || other == column)
                continue;
            const double o = KTTestPulseAudio::goertzel(tone, other);
            QVERIFY2(o < 0.25 * qMin(r, c), qPrintable(QString("%1 Hz at %2").arg(other).arg(o)));
        }
        // About 100 ms of sound, then silence.
        int loudWindows = 0;
        for (int ms = at; ms < at + 500; ms += 10)
            if (KTTestPulseAudio::rms(KTTestPulseAudio::slice(rec, ms, ms + 10)) > 0.05)
                ++loudWindows;
        QVERIFY2(loudWindows >= 8 && loudWindows <= 12, qPrintable(QString::number(loudWindows)));
    }

    void fastTypingLosesNoDigit()
    {
        KeypadViewController keypad;
        keypad.show();
        QSignalSpy pressed(&keypad, &KeypadViewController::didPressDigit);
        QTest::keyClicks(&keypad, "1234567890*#55");
        QCOMPARE(digitsOf(pressed).join(QString()), QString("1234567890*#55"));
        // A held key's repeats are not presses.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5", true);
        QCoreApplication::sendEvent(&keypad, &repeat);
        QCOMPARE(pressed.count(), 14);
    }

    void fastClicksLoseNoDigit()
    {
        KeypadViewController keypad;
        keypad.show();
        QSignalSpy pressed(&keypad, &KeypadViewController::didPressDigit);
        auto *five = keypad.findChild<QAbstractButton *>("key5");
        auto *hash = keypad.findChild<QAbstractButton *>("key#");
        QTest::mouseClick(five, Qt::LeftButton);
        QTest::mouseClick(five, Qt::LeftButton);
        QTest::mouseClick(hash, Qt::LeftButton);
        QCOMPARE(digitsOf(pressed), QStringList({"5", "5", "#"}));
    }

    void eachPressHasItsOwnShortLivedSink()
    {
        KeypadViewController keypad;
        keypad.show();
        // What earlier tests pressed has reached the sound thread (a flag of its own: the thread
        // may answer after this test has given up).
        const auto drained = std::make_shared<std::atomic_bool>(false);
        QVERIFY(KTSoundThread::instance()->post(KTSoundThread::Work::Ends, [drained] { *drained = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(drained->load(), 20000);
        const int made = KeypadViewController::tonesMade();
        QTest::keyClicks(&keypad, "1234567890");
        QTRY_COMPARE_WITH_TIMEOUT(KeypadViewController::tonesMade() - made, 10, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(KeypadViewController::tonesAlive(), 0, 20000);
    }

    // The sound server hangs (it takes connections and answers nothing): every press still gives
    // its digit at once and the window is never held; the tones are skipped, which is said once,
    // and none is heard late when the server goes on. The next press after that is heard.
    void aHungServerSkipsTheTones()
    {
        KeypadViewController keypad;
        keypad.show();
        QSignalSpy pressed(&keypad, &KeypadViewController::didPressDigit);
        KTLogCapture log;
        QVERIFY(m_pulse.startRecording());
        const auto lengthMs = [](const QByteArray &rec) { return KTTestPulseAudio::lengthMs(rec); };
        // Nothing is recorded while the server stands still: what comes after this comes after it.
        const int hungAtMs = lengthMs(m_pulse.takeRecording());
        GuiThreadGaps gaps;
        gaps.start();
        KTTestPulseAudio::Hang hang(m_pulse);
        // Presses over three seconds: the first may hold the sound thread, the later ones find it held.
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(&keypad, '5');
            QTest::qWait(300);
        }
        QCOMPARE(pressed.count(), 10);
        const QString ended = KTTestSoundHang::endHang(log, gaps, hang);
        QVERIFY2(ended.isEmpty(), qPrintable(ended));
        // What the sink played in the second and a half after the server went on: none of the
        // tones pressed meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(lengthMs(m_pulse.takeRecording()) >= hungAtMs + 1500, 20000);
        const QByteArray afterwards = KTTestPulseAudio::slice(m_pulse.takeRecording(), hungAtMs, hungAtMs + 1500);
        QVERIFY2(KTTestPulseAudio::firstSoundMs(afterwards, 0.05) < 0, "a tone pressed while the server hung was heard late");
        QCOMPARE(log.countPart(KTTestSoundHang::kSoundsSkipped), 1);
        // The next press is heard.
        QTest::keyClick(&keypad, '1');
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QByteArray rec = m_pulse.takeRecording();
                const int at = KTTestPulseAudio::firstSoundMs(rec, 0.05);
                return at >= 0 && lengthMs(rec) >= at + 100;
            },
            20000));
        const QByteArray rec = m_pulse.stopRecording();
        const int at = KTTestPulseAudio::firstSoundMs(rec, 0.05);
        const QByteArray tone = KTTestPulseAudio::slice(rec, at + 15, at + 85);
        QVERIFY(KTTestPulseAudio::goertzel(tone, 697) > 0.15 && KTTestPulseAudio::goertzel(tone, 1209) > 0.15);
        QCOMPARE(pressed.count(), 11);
    }

    // A hung server whose queue of connections is full (other clients met it meanwhile) refuses a
    // tone's connection at once, as a server that is gone does: it is still said as hung.
    void aHungServerWithAFullQueueIsSaidAsHung()
    {
        KeypadViewController keypad;
        keypad.show();
        KTLogCapture log;
        GuiThreadGaps gaps;
        gaps.start();
        KTTestPulseAudio::Hang hang(m_pulse);
        QVERIFY(m_pulse.fillConnectionQueue() >= 0);
        QTest::keyClick(&keypad, '5');
        const QString ended = KTTestSoundHang::endHang(log, gaps, hang);
        QVERIFY2(ended.isEmpty(), qPrintable(ended));
        QCOMPARE(log.countPart(KTTestSoundHang::kSoundsSkipped), 1);
    }

    void modifiersAndBack_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digit");
        QTest::addColumn<bool>("back");
        QTest::newRow("Shift+#") << int(Qt::Key_NumberSign) << int(Qt::ShiftModifier) << "#" << "#" << false;
        QTest::newRow("keypad 7") << int(Qt::Key_7) << int(Qt::KeypadModifier) << "7" << "7" << false;
        QTest::newRow("Ctrl+5") << int(Qt::Key_5) << int(Qt::ControlModifier) << "5" << "" << false;
        QTest::newRow("Alt+5") << int(Qt::Key_5) << int(Qt::AltModifier) << "5" << "" << false;
        QTest::newRow("A") << int(Qt::Key_A) << 0 << "A" << "" << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << "" << "" << true;
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << "" << "" << true;
    }

    void modifiersAndBack()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QString, digit);
        QFETCH(bool, back);
        KTLogCapture log;
        KeypadViewController keypad;
        keypad.show();
        QSignalSpy pressed(&keypad, &KeypadViewController::didPressDigit);
        QSignalSpy goBack(&keypad, &KeypadViewController::didGoBack);
        QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
        QCoreApplication::sendEvent(&keypad, &event);
        QCOMPARE(digitsOf(pressed), digit.isEmpty() ? QStringList() : QStringList{digit});
        QCOMPARE(goBack.count(), back ? 1 : 0);
        QCOMPARE(log.contains("[KeypadViewController] ===== BACK BUTTON PRESSED ====="), back);
    }

    void keyFlashesAfterClick()
    {
        KeypadViewController keypad;
        keypad.show();
        auto *five = keypad.findChild<QAbstractButton *>("key5");
        auto fillAtTop = [five] {
            QImage image(five->size(), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            five->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image.pixelColor(36, 6).rgba();
        };
        QCOMPARE(fillAtTop(), KTCircleButton::defaultFillColor().rgba());
        QTest::mouseClick(five, Qt::LeftButton);
        QCOMPARE(fillAtTop(), KTCircleButton::defaultPressedColor().rgba());
        QTRY_COMPARE_WITH_TIMEOUT(fillAtTop(), KTCircleButton::defaultFillColor().rgba(), 1000);
    }

    void layout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("left");
        QTest::newRow("280") << 280 << 20;
        QTest::newRow("281") << 281 << 20;
        QTest::newRow("480") << 480 << 120;
        QTest::newRow("200") << 200 << 20;
    }

    void layout()
    {
        QFETCH(int, width);
        QFETCH(int, left);
        KeypadViewController keypad;
        keypad.show();
        keypad.resize(width, 424);
        QCOMPARE(keypad.findChild<QAbstractButton *>("key1")->pos(), QPoint(left, 80));
        QCOMPARE(keypad.findChild<QAbstractButton *>("key#")->geometry(), QRect(left + 168, 332, 72, 72));
        QCOMPARE(keypad.findChild<QLabel *>("titleLabel")->geometry(), QRect(left - 20, 20, 280, 40));
        QCOMPARE(keypad.findChild<QPushButton *>("backButton")->pos(), QPoint(left, 16));
    }

    void backButtonFollowsAppearance()
    {
        KeypadViewController keypad;
        auto *back = keypad.findChild<QPushButton *>("backButton");
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        QVERIFY(back->styleSheet().contains(KTCircleButton::defaultFillColor().name()));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QVERIFY(back->styleSheet().contains(QColor::fromRgbF(0.851f, 0.851f, 0.851f).name()));
    }
};

QTEST_MAIN(tst_KeypadTones)
#include "tst_keypadtones.moc"
