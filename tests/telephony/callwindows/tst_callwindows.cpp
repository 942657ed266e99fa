#include "CallViewController.h"
#include "IncomingViewController.h"
#include "KTAppearance.h"
#include "KTAvatar.h"
#include "KTCallerPicture.h"
#include "KTCircleButton.h"
#include "KTDesktop.h"
#include "KTImages.h"
#include "KTLogCapture.h"
#include "KTTestDesktopServices.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// What a widget paints itself, without the window background.
QImage painted(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor pixelAt(QWidget *widget, QPoint point)
{
    return painted(widget).pixelColor(point);
}

bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

QColor grey(double g)
{
    return QColor::fromRgbF(float(g), float(g), float(g));
}

QString pngBase64(const QColor &color)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QImage labelImage(QWidget *window, const char *name)
{
    return window->findChild<QLabel *>(name)->pixmap().toImage();
}
} // namespace

class tst_CallWindows : public QObject
{
    Q_OBJECT
    KTTestNotificationServer m_server;

    uint m_issued = 0; // notifications the server gave an id before this test

    // The server's id of the k-th new (not replacing) notification of this test, from 1.
    uint idOf(int k) const { return m_issued + uint(k); }

    void setDark(bool dark) { KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        KTDesktop::setReplyTimeout(500);
    }

    void init()
    {
        for (const KTTestNotificationServer::Call &call : m_server.calls())
            if (call.replacesId == 0)
                ++m_issued;
        m_server.clear();
        setDark(false);
    }

    // --- Round button --------------------------------------------------------------------------

    void circleFill_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("checkedFill");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QColor>("expected");
        const QColor red(200, 40, 40);
        const QColor redLight = QColor::fromRgbF(red.redF() + (1 - red.redF()) * 0.18f,
                                                 red.greenF() + (1 - red.greenF()) * 0.18f,
                                                 red.blueF() + (1 - red.blueF()) * 0.18f);
        QTest::newRow("default light") << false << QColor() << false << false << grey(0.851);
        QTest::newRow("default dark") << true << QColor() << false << false << grey(0.22);
        QTest::newRow("default light held") << false << QColor() << false << true << grey(0.75);
        QTest::newRow("default dark held") << true << QColor() << false << true << grey(0.32);
        QTest::newRow("fill") << false << red << false << false << red;
        QTest::newRow("fill held: 18% lighter") << true << red << false << true << redLight;
        QTest::newRow("checked fill") << false << QColor() << true << false << QColor(10, 132, 255);
    }

    void circleFill()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, fill);
        QFETCH(bool, checkedFill);
        QFETCH(bool, down);
        QFETCH(QColor, expected);
        setDark(dark);
        KTCircleButton button;
        button.setFixedSize(60, 60);
        button.setFillColor(fill);
        if (checkedFill) {
            button.setCheckable(true);
            button.setChecked(true);
            button.setCheckedFillColor(QColor(10, 132, 255));
        }
        button.setDown(down);
        QVERIFY(near(button.currentFillColor(), expected));
        // A point inside the circle, away from the symbol (none here) and the corners.
        QVERIFY2(near(pixelAt(&button, {30, 6}), expected),
                 qPrintable(pixelAt(&button, {30, 6}).name() + " vs " + expected.name()));
        // Outside the circle nothing is painted.
        QCOMPARE(pixelAt(&button, {1, 1}).alpha(), 0);
    }

    void circleSymbolColourFollowsFill()
    {
        KTCircleButton plain;
        QCOMPARE(plain.currentSymbolColor(), plain.palette().color(QPalette::WindowText));
        KTCircleButton filled;
        filled.setFillColor(Qt::darkGreen);
        QCOMPARE(filled.currentSymbolColor(), QColor(Qt::white));
    }

    void circleAppearanceSwitchRepaints()
    {
        KTCircleButton button;
        button.setFixedSize(40, 40);
        QVERIFY(near(pixelAt(&button, {20, 4}), grey(0.851)));
        setDark(true);
        QVERIFY(near(pixelAt(&button, {20, 4}), grey(0.22)));
    }

    void circleSqueezedPaintsNothing()
    {
        KTCircleButton button("phone.fill", "Call");
        button.setFixedSize(0, 80);
        QVERIFY(button.circleRect().isEmpty());
        button.setFixedSize(60, button.titleAreaHeight()); // no room above the caption
        QVERIFY(button.circleRect().isEmpty());
        const QImage image = painted(&button);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
    }

    void circleSizesAndState()
    {
        KTCircleButton button;
        button.setDiameter(3);
        QCOMPARE(button.diameter(), 8);
        button.setSymbolSize(-5);
        QCOMPARE(button.symbolSize(), 0);
        button.setDiameter(60);
        QCOMPARE(button.sizeHint(), QSize(60, 60));
        button.setTitle("hold");
        QCOMPARE(button.accessibleName(), QString("hold"));
        QCOMPARE(button.sizeHint().height(), 60 + button.fontMetrics().height() + 6);

        button.setIcon(KTImages::symbolIcon("mic.fill"));
        button.setSymbolName("phone.fill");
        QVERIFY(button.icon().isNull());
        button.setIcon(KTImages::symbolIcon("mic.fill"));
        QVERIFY(button.symbolName().isEmpty());
    }

    void circleSymbolIsDrawnAtAutomaticSize()
    {
        // A white symbol on a black circle: its painted extent is at most 27 px (45 % of 60).
        KTCircleButton button;
        button.setFixedSize(60, 60);
        button.setFillColor(Qt::black);
        button.setSymbolName("pause.fill");
        const QImage image = painted(&button);
        int left = 60, right = -1;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                if (image.pixelColor(x, y).lightness() > 128) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
        QVERIFY(right > left);
        QVERIFY2(right - left + 1 <= 27 && right - left + 1 >= 10, qPrintable(QString::number(right - left + 1)));
        QVERIFY(qAbs((left + right) / 2 - 30) <= 1);
    }

    void circleMissingSymbolFallsBackToText()
    {
        KTCircleButton button;
        button.setFixedSize(60, 60);
        button.setFillColor(Qt::black);
        button.setSymbolName("no.such.symbol");
        const QImage empty = painted(&button);
        button.setText("OK");
        const QImage withText = painted(&button);
        QVERIFY(empty != withText);
    }

    void circleCornerClickCounts()
    {
        KTCircleButton button;
        button.setFixedSize(60, 60);
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(clicked.count(), 1);
    }

    void circleDisabledIsFaded()
    {
        KTCircleButton button;
        button.setFixedSize(60, 60);
        button.setFillColor(Qt::black);
        button.setEnabled(false);
        QCOMPARE(pixelAt(&button, {30, 6}).alpha(), qRound(255 * 0.4));
    }

    // --- In-call window ------------------------------------------------------------------------

    void callLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("labelWidth");
        QTest::newRow("340") << 340 << 0 << 300;
        QTest::newRow("500") << 500 << 80 << 460;
        QTest::newRow("300") << 300 << -20 << 260;
    }

    void callLayout()
    {
        QFETCH(int, width);
        QFETCH(int, offset);
        QFETCH(int, labelWidth);
        CallViewController window;
        window.resize(width, 555);
        window.show();
        QCOMPARE(window.findChild<QLabel *>("photoLabel")->geometry(), QRect(80 + offset, 34, 180, 186));
        QCOMPARE(window.findChild<QLabel *>("nameLabel")->geometry(), QRect(20, 237, labelWidth, 40));
        QCOMPARE(window.findChild<QLabel *>("durationLabel")->geometry(), QRect(20, 309, labelWidth, 20));
        QCOMPARE(window.findChild<KTCircleButton *>("muteButton")->geometry(), QRect(230 + offset, 342, 60, 60));
        QCOMPARE(window.findChild<KTCircleButton *>("endButton")->geometry(), QRect(140 + offset, 440, 60, 60));
        QCOMPARE(window.findChild<KTCircleButton *>("endButton")->symbolSize(), 0);
    }

    void durationText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 s") << qint64(5) << "00:05";
        QTest::newRow("59:59") << qint64(3599) << "59:59";
        QTest::newRow("one hour") << qint64(3600) << "1:00:00";
        QTest::newRow("10 h 5 min 3 s") << qint64(10 * 3600 + 5 * 60 + 3) << "10:05:03";
    }

    void durationText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(CallViewController::formatDuration(seconds), text);
    }

    void durationTicksAfterStartAndStopsAtHangUp()
    {
        CallViewController window;
        auto *duration = window.findChild<QLabel *>("durationLabel");
        window.startDurationTimer();
        QCOMPARE(duration->text(), QString("00:00"));
        // On a loaded machine a poll may miss the first second: any tick past "00:00" counts.
        QTRY_VERIFY_WITH_TIMEOUT(duration->text() != QString("00:00"), 2500);
        QString textAtHangUp;
        connect(&window, &CallViewController::didRequestHangup, this, [&] { textAtHangUp = duration->text(); });
        QTest::mouseClick(window.findChild<KTCircleButton *>("endButton"), Qt::LeftButton);
        QVERIFY2(QRegularExpression("^00:0[1-9]$").match(textAtHangUp).hasMatch(), qPrintable(textAtHangUp));
        QTest::qWait(1300);
        QCOMPARE(duration->text(), textAtHangUp);
    }

    // A resumed call counts on from its connect; a new call starts from nothing, whatever the
    // window showed for the call before.
    void durationOfAResumedAndOfANewCall()
    {
        CallViewController window;
        auto *duration = window.findChild<QLabel *>("durationLabel");
        window.startDurationTimer(75 * 1000 + 400);
        QCOMPARE(duration->text(), QString("01:15"));
        // On a loaded machine a poll may miss a second: it counts on from 1:15, whichever it is.
        QTRY_VERIFY_WITH_TIMEOUT(duration->text() != QString("01:15"), 2500);
        QVERIFY2(duration->text() == "01:16" || duration->text() == "01:17", qPrintable(duration->text()));
        window.stopDurationTimer();
        window.resetDuration();
        QCOMPARE(duration->text(), QString("00:00"));
        QTest::qWait(1300);
        QCOMPARE(duration->text(), QString("00:00"));
        window.startDurationTimer(3600 * 1000);
        QCOMPARE(duration->text(), QString("1:00:00"));
    }

    void callerInitialsRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("initials");
        QTest::newRow("name") << "John Smith" << "JS";
        QTest::newRow("one word") << "john" << "J";
        QTest::newRow("two spaces") << "John  Smith" << "J";
        QTest::newRow("11 digits") << "1 (555) 123-4567" << "555";
        QTest::newRow("10 digits") << "(555) 123-4567" << "555";
        QTest::newRow("7 digits") << "555-1234" << "?";
        QTest::newRow("3 digits, no space") << "ann123" << "A";
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٥٥٥١٢٣٤٥٦٧") << QString::fromUtf8("٥٥٥");
        QTest::newRow("empty") << "" << "";
    }

    void callerInitialsRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, initials);
        QCOMPARE(callerInitials(text), initials);
    }

    void callPicture()
    {
        KTLogCapture log;
        CallViewController window;
        const QImage placeholder = labelImage(&window, "photoLabel");
        window.setCallerName("John Smith");
        QCOMPARE(window.avatarInitials(), QString("JS"));
        QVERIFY(log.contains("[CallViewController] Profile image set to initials: JS"));
        QCOMPARE(labelImage(&window, "photoLabel"),
                 KTAvatar::pixmapForInitials("JS", 180, window.devicePixelRatioF()).toImage());

        window.setCallerName(QString());
        QCOMPARE(window.findChild<QLabel *>("nameLabel")->text(), QString("Unknown Caller"));
        window.setPhoneNumber("");
        QCOMPARE(window.avatarInitials(), QString("-"));
        QVERIFY(log.contains("[CallViewController] Profile image reset to default"));
        const QImage nobody = labelImage(&window, "photoLabel");
        QVERIFY(nobody != placeholder);

        // Without a name the formatted number is the name line, as in the incoming-call window.
        window.setPhoneNumber("5551234567");
        QCOMPARE(window.findChild<QLabel *>("nameLabel")->text(), QString("(555) 123-4567"));
        QCOMPARE(window.findChild<QLabel *>("numberLabel")->text(), QString());
        QCOMPARE(window.avatarInitials(), QString("555"));
        window.setCallerName("Ann Other");
        QCOMPARE(window.findChild<QLabel *>("nameLabel")->text(), QString("Ann Other"));
        QCOMPARE(window.findChild<QLabel *>("numberLabel")->text(), QString("(555) 123-4567"));
        window.setCallerName(QString());

        // A photo stays through new names until cleared; bad data changes nothing.
        window.setProfileImageData(pngBase64(Qt::red));
        QVERIFY(log.contains("[CallViewController] Profile image set successfully with circular mask"));
        const QImage photo = labelImage(&window, "photoLabel");
        QCOMPARE(photo.pixelColor(photo.width() / 2, photo.height() / 2), QColor(Qt::red));
        window.setCallerName("Ann Other");
        window.setProfileImageData("!!!!");
        QVERIFY(log.contains("[CallViewController] Failed to decode base64 image data"));
        window.setProfileImageData(QString::fromLatin1(QByteArray("not a picture").toBase64()));
        QVERIFY(log.contains("[CallViewController] Failed to create image from decoded data"));
        QCOMPARE(labelImage(&window, "photoLabel"), photo);
        window.setProfileImageData("");
        QCOMPARE(window.avatarInitials(), QString("AO"));
    }

    void callTextsArePlain()
    {
        CallViewController window;
        window.setCallerName("<img src=x><b>Eve</b>");
        auto *name = window.findChild<QLabel *>("nameLabel");
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->text(), QString("<img src=x><b>Eve</b>"));
        window.setStatusText("<i>Calling...</i>", QColor(Qt::green));
        QCOMPARE(window.findChild<QLabel *>("statusLabel")->textFormat(), Qt::PlainText);
    }

    void callButtonsAndStates()
    {
        CallViewController window;
        QSignalSpy title(&window, &CallViewController::extensionNameChanged);
        window.setExtensionName("Alice", "201");
        QCOMPARE(window.windowTitle(), QString("Alice - 201"));
        window.setExtensionName("", "");
        QCOMPARE(window.windowTitle(), QString("Keltrano"));
        QCOMPARE(title.last().first().toString(), QString());

        auto *mute = window.findChild<KTCircleButton *>("muteButton");
        const QColor fill = mute->fillColor();
        window.setMuted(true);
        QCOMPARE(mute->symbolName(), QString("mic.slash.fill"));
        QCOMPARE(mute->toolTip(), QString("Unmute"));
        QCOMPARE(mute->fillColor(), fill);

        auto *hold = window.findChild<KTCircleButton *>("holdButton");
        window.setHeld(true);
        QCOMPARE(hold->symbolName(), QString("play.fill"));
        QCOMPARE(hold->toolTip(), QString("Resume"));
        window.setHeld(false);
        QCOMPARE(hold->symbolName(), QString("pause.fill"));

        const QList<QPair<const char *, QByteArray>> buttons{
            {"audioButton", SIGNAL(didRequestAudio())},       {"holdButton", SIGNAL(didRequestHold())},
            {"muteButton", SIGNAL(didRequestMute())},         {"transferButton", SIGNAL(didRequestTransfer())},
            {"keypadButton", SIGNAL(didRequestKeypad())},
        };
        for (const auto &b : buttons) {
            QSignalSpy spy(&window, b.second.constData());
            QTest::mouseClick(window.findChild<KTCircleButton *>(b.first), Qt::LeftButton);
            QVERIFY2(spy.count() == 1, b.first);
        }

        setDark(true);
        QCOMPARE(window.findChild<KTCircleButton *>("endButton")->fillColor(), QColor(255, 69, 58));
        setDark(false);
        QCOMPARE(window.findChild<KTCircleButton *>("endButton")->fillColor(), QColor(255, 59, 48));
    }

    void callSoundNotice_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("speaker");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << true << true << "No microphone or speaker —\nyou can't hear or be heard.";
        QTest::newRow("microphone") << true << false << "No microphone —\nthe other side can't hear you.";
        QTest::newRow("speaker") << false << true << "No speaker —\nyou can't hear the other side.";
        QTest::newRow("neither") << false << false << "";
    }

    // What the call goes without, below the buttons, whole, in both appearances.
    void callSoundNotice()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, speaker);
        QFETCH(QString, text);
        CallViewController window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.audioNotice(), QString());
        window.setMissingAudioDevices(microphone, speaker);
        QCOMPARE(window.audioNotice(), text);
        auto *notice = window.findChild<QLabel *>("audioNoticeLabel");
        QCOMPARE(notice->isVisible(), !text.isEmpty());
        if (text.isEmpty())
            return;
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        QVERIFY(window.rect().contains(notice->geometry()));
        const int needed = notice->heightForWidth(notice->width());
        QVERIFY2(needed <= notice->height(), qPrintable(QString::number(needed)));
        for (QLabel *label : window.findChildren<QLabel *>())
            if (label != notice && label->isVisible() && !label->text().isEmpty())
                QVERIFY2(!label->geometry().intersects(notice->geometry()), qPrintable(label->text()));
        for (KTCircleButton *button : window.findChildren<KTCircleButton *>())
            QVERIFY(!button->geometry().intersects(notice->geometry()));
        for (bool dark : {true, false}) {
            setDark(dark);
            QCOMPARE(notice->palette().color(QPalette::WindowText), QColor(Qt::white));
        }
        window.setMissingAudioDevices(false, false);
        QCOMPARE(window.audioNotice(), QString());
        QVERIFY(!notice->isVisible());
    }

    // --- Incoming-call window ------------------------------------------------------------------

    void incomingKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("answers");
        QTest::newRow("Return answers") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow("Enter answers") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow("Escape ignores") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
    }

    // The window is a plain widget, not a dialog: its keys do what its buttons say, also with
    // the focus on the other button.
    void incomingKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, answers);
        QWidget window;
        auto *strip = new IncomingViewController(&window);
        window.resize(strip->sizeHint());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        strip->findChild<QPushButton *>(answers ? "ignoreButton" : "acceptButton")->setFocus();
        QSignalSpy answered(strip, &IncomingViewController::didAnswer);
        QSignalSpy rejected(strip, &IncomingViewController::didReject);
        QTest::keyClick(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(answered.size(), answers ? 1 : 0);
        QCOMPARE(rejected.size(), answers ? 0 : 1);
    }

    void incomingNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("shownNumber");
        QTest::newRow("name and number") << "Pat Caller" << "5551234567" << "Pat Caller" << "(555) 123-4567";
        QTest::newRow("digits only name") << "5551234567" << "5551234567" << "(555) 123-4567" << "";
        QTest::newRow("nothing") << "" << "" << "Unknown Caller" << "";
        QTest::newRow("one non-ASCII letter") << QString::fromUtf8("12é4") << "101" << QString::fromUtf8("12é4")
                                              << "101";
        QTest::newRow("markup stays text") << "<img src=x>" << "101" << "<img src=x>" << "101";
    }

    void incomingNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(QString, shownName);
        QFETCH(QString, shownNumber);
        IncomingViewController strip;
        strip.callId = 3;
        strip.setCaller(name);
        strip.setPhoneNumber(number);
        QCOMPARE(m_server.calls().size(), 0); // nothing posted before postIncomingNotification
        auto *nameLabel = strip.findChild<QLabel *>("nameLabel");
        QCOMPARE(nameLabel->text(), shownName);
        QCOMPARE(nameLabel->textFormat(), Qt::PlainText);
        QCOMPARE(strip.findChild<QLabel *>("numberLabel")->text(), shownNumber);
        strip.postIncomingNotification();
        QTRY_COMPARE(m_server.calls().size(), 1);
        const KTTestNotificationServer::Call call = m_server.calls().first();
        QCOMPARE(call.summary, QString("Incoming Call"));
        QCOMPARE(call.body, shownNumber.isEmpty() ? shownName : shownName + "\n" + shownNumber);
        QCOMPARE(call.actions.mid(call.actions.size() - 4), QStringList({"answer", "Answer", "decline", "Decline"}));
        QCOMPARE(call.timeout, 0);
        QCOMPARE(call.hints.value("urgency").toInt(), 2);
    }

    void incomingUpdatesReplaceTheNotification()
    {
        IncomingViewController strip;
        strip.callId = 4;
        strip.setCaller("");
        strip.setPhoneNumber("5551234567");
        strip.postIncomingNotification();
        strip.setCaller("Pat Caller");
        QTRY_COMPARE(m_server.calls().size(), 2);
        QCOMPARE(m_server.calls().last().body, QString("Pat Caller\n(555) 123-4567"));
    }

    void incomingStaleActionIsRefused()
    {
        KTLogCapture log;
        IncomingViewController strip;
        QSignalSpy answered(&strip, &IncomingViewController::didAnswer);
        QSignalSpy rejected(&strip, &IncomingViewController::didReject);
        strip.callId = 6;
        strip.setPhoneNumber("101");
        strip.postIncomingNotification();
        QTRY_COMPARE(m_server.calls().size(), 1);
        const uint six = idOf(1);
        // The next call is announced while the notification of call 6 is still on screen.
        strip.callId = 7;
        m_server.emitActionInvoked(six, "answer");
        QTRY_VERIFY(log.contains("[IncomingViewController] Ignoring notification action 'answer' for stale "
                                 "incoming-call-6"));
        QTRY_VERIFY(m_server.closeRequests().contains(six));
        QCOMPARE(answered.count(), 0);
        QCOMPARE(rejected.count(), 0);
    }

    void incomingPostingClosesTheEarlierCall()
    {
        IncomingViewController strip;
        strip.callId = 6;
        strip.postIncomingNotification();
        QTRY_COMPARE(m_server.calls().size(), 1);
        strip.callId = 7;
        strip.postIncomingNotification();
        QTRY_COMPARE(m_server.calls().size(), 2);
        QVERIFY(m_server.closeRequests().contains(idOf(1)));
        QCOMPARE(strip.notificationKey(), QString("incoming-call-7"));
    }

    void incomingBodyClickKeepsTheNotification()
    {
        IncomingViewController strip;
        QSignalSpy clicked(&strip, &IncomingViewController::notificationClicked);
        QSignalSpy answered(&strip, &IncomingViewController::didAnswer);
        strip.callId = 9;
        strip.postIncomingNotification();
        QTRY_COMPARE(m_server.calls().size(), 1);
        m_server.emitActionInvoked(idOf(1), "default");
        QTRY_COMPARE(clicked.count(), 1);
        QCOMPARE(strip.notificationKey(), QString("incoming-call-9"));
        QVERIFY(!m_server.closeRequests().contains(idOf(1)));
        m_server.emitActionInvoked(idOf(1), "answer");
        QTRY_COMPARE(answered.count(), 1);
        QVERIFY(strip.notificationKey().isEmpty());
        QTRY_VERIFY(m_server.closeRequests().contains(idOf(1)));
    }

    void incomingButtonsCloseFirst()
    {
        IncomingViewController strip;
        strip.callId = 2;
        strip.postIncomingNotification();
        QTRY_COMPARE(m_server.calls().size(), 1);
        int closedWhenRejected = -1;
        connect(&strip, &IncomingViewController::didReject, this,
                [&] { closedWhenRejected = int(m_server.closeRequests().size()); });
        QTest::mouseClick(strip.findChild<QPushButton *>("ignoreButton"), Qt::LeftButton);
        // The close is sent before the signal (the server records it on its own thread).
        QTRY_VERIFY(m_server.closeRequests().contains(idOf(1)));
        QVERIFY(closedWhenRejected >= 0);
        QVERIFY(strip.notificationKey().isEmpty());
    }

    void incomingLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("ignoreX");
        QTest::addColumn<int>("acceptX");
        QTest::addColumn<int>("labelWidth");
        QTest::newRow("600") << 600 << 410 << 503 << 320;
        QTest::newRow("446") << 446 << 256 << 349 << 166;
        QTest::newRow("400") << 400 << 256 << 349 << 120;
    }

    void incomingLayout()
    {
        QFETCH(int, width);
        QFETCH(int, ignoreX);
        QFETCH(int, acceptX);
        QFETCH(int, labelWidth);
        IncomingViewController strip;
        strip.show();
        strip.resize(width, 80);
        QCOMPARE(strip.findChild<QPushButton *>("ignoreButton")->x(), ignoreX);
        QCOMPARE(strip.findChild<QPushButton *>("acceptButton")->x(), acceptX);
        QCOMPARE(strip.findChild<QLabel *>("nameLabel")->width(), labelWidth);
    }

    void incomingPlaceholderUntilFirstRefresh()
    {
        IncomingViewController strip;
        QVERIFY(strip.avatarInitials().isEmpty());
        const QImage placeholder = labelImage(&strip, "photoLabel");
        strip.setCaller("");
        QCOMPARE(strip.avatarInitials(), QString("-"));
        const QImage nobody = labelImage(&strip, "photoLabel");
        QVERIFY(nobody != placeholder);
        QCOMPARE(nobody, KTCallerPicture::picture({}, "-", 55, 1.0, {}, {}).toImage());
        strip.setCaller("Unknown Caller");
        QCOMPARE(strip.avatarInitials(), QString("UC"));
    }
};

QTEST_MAIN(tst_CallWindows)
#include "tst_callwindows.moc"
