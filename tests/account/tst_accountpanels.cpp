/*
 * Drives the five account panels as real widgets: it types, clicks and presses keys, then checks
 * signals, message boxes, styles, colours and log lines. Child widgets are found by type and exact
 * visible text, so a change of wording in a panel fails these tests. initTestCase() fixes the site
 * address, the link handler and light mode before a panel is built. The appearance is shared by
 * the whole process, so tests that switch to dark return to light at their end.
 */
#include "CodePairingViewController.h"
#include "KTAppearance.h"
#include "KTLogCapture.h"
#include "LoginViewController.h"
#include "PairingViewController.h"
#include "UnpairViewController.h"
#include "WelcomeViewController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Searches the whole widget tree under the panel and returns the first exact match, or nullptr.
// Most callers use the result directly and so depend on the text being there.
QPushButton *button(QWidget *panel, const QString &text)
{
    for (QPushButton *candidate : panel->findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Matches the text a label has at this moment. Keep the pointer if the text is about to change, as
// the status line does in connectTurnsBusyThenStartsSignIn().
QLabel *label(QWidget *panel, const QString &text)
{
    for (QLabel *candidate : panel->findChildren<QLabel *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// A closed box still counts until it is deleted, so callers wait for the deletion before counting
// again.
QList<QMessageBox *> messageBoxes(QWidget *panel)
{
    return panel->findChildren<QMessageBox *>();
}

QColor textColor(QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

// The colour a dimmed text must have in the current appearance (the application's text colour:
// the panels set no palette of their own).
QColor dimmedFor(QWidget *)
{
    // Reads the application palette on each call, so the expected colour changes with the
    // appearance. Only the alpha is lowered; red, green and blue stay those of normal text.
    QColor color = QApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}
} // namespace

// Takes the links the program hands to the desktop, so no real browser starts.
class LinkSink : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void received(const QUrl &url);
public Q_SLOTS:
    // QDesktopServices calls this by the name given to setUrlHandler(), so it must remain a slot
    // taking one QUrl. Passing the link on as a signal lets a QSignalSpy count and inspect it.
    void openUrl(const QUrl &url) { Q_EMIT received(url); }
};

// A parent that records the keys that reach it.
class KeyRecorder : public QWidget
{
public:
    // Qt offers a key event to the parent when the child ignores it, so this list holds just the
    // keys the panel did not keep.
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys << event->key(); }
};

class tst_AccountPanels : public QObject
{
    Q_OBJECT
    LinkSink browser;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("KT_SITE_BASE_URL", "https://portal.example.test");
        QDesktopServices::setUrlHandler("https", &browser, "openUrl");
        KTAppearance::instance()->setMode(KTAppearance::Light);
    }
    // The handler registration is process-wide, so it ends here, while the browser member is still
    // alive.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }

    void codePanelStartsWithoutCode()
    {
        // Created ahead of the panel, since the expected line is written during the panel's
        // construction.
        KTLogCapture log;
        CodePairingViewController panel;
        QVERIFY(log.contains("[CodePairingViewController] loadView called"));
        QCOMPARE(panel.size(), QSize(400, 380));
        QVERIFY(label(&panel, "Activate Keltrano Voice"));
        QVERIFY(label(&panel, "You will need to log in to portal.example.test"));
        QVERIFY(label(&panel, "— or enter code —"));
        QPushButton *activate = button(&panel, "Activate with Code");
        QPushButton *login = button(&panel, "Log In to Activate");
        QVERIFY(activate && login);
        QVERIFY(!activate->isEnabled());
        QVERIFY(login->isEnabled());
        // Checking only the start pins the background colour and leaves the rest of the style free
        // to change.
        QVERIFY(activate->styleSheet().startsWith("QPushButton { background-color: #7FB823;"));
        QVERIFY(login->styleSheet().isEmpty());
        QLineEdit *field = panel.findChild<QLineEdit *>();
        QCOMPARE(field->placeholderText(), QString("Code"));
        // 32767 is QLineEdit's own default. Together with the empty mask and the absent validator
        // it shows that the panel puts no limit on a code.
        QCOMPARE(field->maxLength(), 32767);
        QVERIFY(field->inputMask().isEmpty());
        QVERIFY(!field->validator());

        // A spy records only from its creation, so it must precede the click. The signal comes
        // during click(), so no wait is needed.
        QSignalSpy getCode(&panel, &CodePairingViewController::didStartGetCode);
        login->click();
        QCOMPARE(getCode.count(), 1);
    }

    // A field of white space counts as a code for the buttons, but activating it asks for one.
    void whitespaceCodeAsksForACode_data()
    {
        // Both rows are non-empty as typed but empty once trimmed, which is what sets the button
        // state apart from the activation check.
        QTest::addColumn<QString>("typed");
        QTest::newRow("one space") << " ";
        QTest::newRow("spaces and a tab") << "  \t ";
    }
    void whitespaceCodeAsksForACode()
    {
        QFETCH(QString, typed);
        QWidget window;
        auto *panel = new CodePairingViewController(&window);
        window.show();
        QLineEdit *field = panel->findChild<QLineEdit *>();
        QPushButton *activate = button(panel, "Activate with Code");
        QSignalSpy paired(panel, &CodePairingViewController::didPairWithCode);
        field->setText(typed);
        // The button state depends on the raw text: one space is enough to enable activation, make
        // it the default button and switch login off.
        QVERIFY(activate->isEnabled());
        QVERIFY(activate->isDefault());
        QVERIFY(!button(panel, "Log In to Activate")->isEnabled());
        QVERIFY(activate->styleSheet().startsWith("QPushButton { background-color: #007AFF;"));
        QVERIFY(activate->styleSheet().contains("QPushButton:pressed { background-color: #0062CC; }"));

        activate->click();
        QCOMPARE(paired.count(), 0);
        const QList<QMessageBox *> boxes = messageBoxes(panel);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0]->windowTitle(), QString("Code Required"));
        QCOMPARE(boxes[0]->text(), QString("Please enter a code to pair your account."));
        QCOMPARE(boxes[0]->icon(), QMessageBox::Warning);
        QCOMPARE(boxes[0]->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes[0]->windowModality(), Qt::WindowModal);
        QVERIFY(boxes[0]->isVisible());
        // The QPointer turns null when the box is deleted, which happens through the event loop;
        // QTRY_VERIFY keeps that loop running. The first box must be gone before the next count,
        // or one new box would make two.
        QPointer<QMessageBox> box = boxes[0];
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!box); // deleted when closed

        // Return does the same as the button while a code is entered.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(paired.count(), 0);
        QCOMPARE(messageBoxes(panel).size(), 1);
    }

    void codeIsTrimmedOnly_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("emitted");
        QTest::newRow("plain") << "ABCD-1234" << "ABCD-1234";
        QTest::newRow("outer spaces") << "  ab12cd  " << "ab12cd";
        // Only the ends are cut: the leading tab and the trailing space and newline go, while the
        // inner space, the dash and the capital stay.
        QTest::newRow("inner space, dash and case kept") << "\tAb 12-x \n" << "Ab 12-x";
        QTest::newRow("any length or character") << "ü" << "ü";
    }
    void codeIsTrimmedOnly()
    {
        QFETCH(QString, typed);
        QFETCH(QString, emitted);
        CodePairingViewController panel;
        QSignalSpy paired(&panel, &CodePairingViewController::didPairWithCode);
        panel.findChild<QLineEdit *>()->setText(typed);
        // click() works on a panel that was never shown but does nothing on a disabled button, so
        // the count below also proves that the code enabled it.
        button(&panel, "Activate with Code")->click();
        QCOMPARE(paired.count(), 1);
        QCOMPARE(paired[0][0].toString(), emitted);
        QVERIFY(messageBoxes(&panel).isEmpty());
    }

    void returnKeyFollowsTheActivateButton()
    {
        CodePairingViewController panel;
        panel.show();
        QLineEdit *field = panel.findChild<QLineEdit *>();
        QSignalSpy paired(&panel, &CodePairingViewController::didPairWithCode);
        // An empty field makes Return do nothing at all, unlike white space, which brings up the
        // message box.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(paired.count(), 0);
        QVERIFY(messageBoxes(&panel).isEmpty());

        QTest::keyClicks(field, "  k9 ");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(paired.count(), 1);
        QCOMPARE(paired[0][0].toString(), QString("k9"));
        QCOMPARE(field->text(), QString("  k9 ")); // submitting does not change the panel

        // Clearing returns to the start: login available, activation off and green.
        field->clear();
        QPushButton *activate = button(&panel, "Activate with Code");
        QVERIFY(!activate->isEnabled());
        QVERIFY(!activate->isDefault());
        QVERIFY(button(&panel, "Log In to Activate")->isEnabled());
        QVERIFY(activate->styleSheet().startsWith("QPushButton { background-color: #7FB823;"));
        // The count stays at the 1 from "k9": Return has no effect again once the field is empty.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(paired.count(), 1);
    }

    void codeFieldHasFocusOnEveryShow()
    {
        QWidget other;
        auto *elsewhere = new QLineEdit(&other);
        CodePairingViewController panel;
        QLineEdit *field = panel.findChild<QLineEdit *>();
        // The second round shows the same panel again after the focus went elsewhere, so setting
        // focus only at construction or on the first show would not pass.
        for (int round = 0; round < 2; ++round) {
            panel.show();
            // Focus depends on window activation, which arrives through the event loop, hence the
            // retrying check.
            QTRY_VERIFY(field->hasFocus());
            panel.hide();
            other.show();
            other.activateWindow();
            elsewhere->setFocus();
            QTRY_VERIFY(elsewhere->hasFocus());
        }
    }

    void simplePanelsEmitTheirSignals()
    {
        KTLogCapture log;
        WelcomeViewController welcome;
        QVERIFY(log.contains("[WelcomeViewController] loadView called"));
        QCOMPARE(welcome.size(), QSize(400, 300));
        QVERIFY(label(&welcome, "Welcome to Keltrano"));
        // The title fits between the panel's margins, whatever the system font's width.
        QLabel *title = label(&welcome, "Welcome to Keltrano");
        // The panel is 400 wide, so 320 leaves 40 on each side.
        QVERIFY(QFontMetrics(title->font()).horizontalAdvance(title->text()) <= 320);
        // pixelSize() is -1 for a font sized in points, so this also requires a size set in
        // pixels.
        QVERIFY(title->font().pixelSize() <= 32 && title->font().pixelSize() >= 22);
        QSignalSpy continued(&welcome, &WelcomeViewController::didContinue);
        QVERIFY(button(&welcome, "Continue")->isDefault());
        button(&welcome, "Continue")->click();
        QCOMPARE(continued.count(), 1);

        PairingViewController pairing;
        QVERIFY(log.contains("[PairingViewController] loadView called"));
        QSignalSpy started(&pairing, &PairingViewController::didStartPairing);
        QVERIFY(button(&pairing, "Pair Now")->styleSheet().contains("QPushButton:disabled { background-color: "
                                                                      "rgba(127,184,35,0.45); }"));
        button(&pairing, "Pair Now")->click();
        QCOMPARE(started.count(), 1);

        UnpairViewController unpair;
        QVERIFY(log.contains("[UnpairViewController] loadView called"));
        QSignalSpy confirmed(&unpair, &UnpairViewController::didConfirm);
        QSignalSpy cancelled(&unpair, &UnpairViewController::didCancel);
        QVERIFY(button(&unpair, "Unpair")->styleSheet().startsWith("QPushButton { background-color: #FF3B30;"));
        // Both buttons are clicked before the counts are read; a button that emitted the other's
        // signal as well would push a count to 2.
        button(&unpair, "Unpair")->click();
        button(&unpair, "Cancel")->click();
        QCOMPARE(confirmed.count(), 1);
        QCOMPARE(cancelled.count(), 1);
    }

    void escapeOnUnpairCancelsAndStops()
    {
        KeyRecorder parent;
        auto *panel = new UnpairViewController(&parent);
        parent.show();
        QSignalSpy cancelled(panel, &UnpairViewController::didCancel);
        // Two presses show that the panel still answers Escape after the first cancel.
        QTest::keyClick(panel, Qt::Key_Escape);
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 2);
        QTest::keyClick(panel, Qt::Key_A);
        // The exact list proves both halves: A travelled on to the parent, and neither Escape did.
        QCOMPARE(parent.keys, QList<int>{Qt::Key_A});
    }

    void connectTurnsBusyThenStartsSignIn()
    {
        KTLogCapture log;
        LoginViewController panel;
        // The login panel does not write the loadView line that the other four log.
        QVERIFY(!log.containsPart("loadView called"));
        QLabel *status = label(&panel, "Connect to Keltrano");
        QVERIFY(status);
        QCOMPARE(textColor(status), dimmedFor(&panel));
        QPushButton *connectButton = button(&panel, "Connect");
        QVERIFY(connectButton->isEnabled());
        QVERIFY(connectButton->styleSheet().contains("font-size: 16px;"));
        // The status line stands on its own between the logo and the button, whole.
        panel.show();
        // Layout positions are settled only once the panel is shown, so the geometry checks wait
        // for that.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QLabel *logo = nullptr;
        // The logo has no text to search for; it is recognised as the label that carries a pixmap.
        for (QLabel *candidate : panel.findChildren<QLabel *>())
            if (!candidate->pixmap().isNull())
                logo = candidate;
        QVERIFY(logo);
        QCOMPARE(logo->size(), QSize(120, 120));
        // QRect::bottom() is top + height - 1. With a logo at top 40 and height 120, bottom is
        // 159, so the status line may start at 179 at the earliest.
        QVERIFY(status->geometry().top() >= logo->geometry().bottom() + 20);
        QVERIFY(status->height() >= QFontMetrics(status->font()).height());
        QVERIFY(status->geometry().bottom() < connectButton->geometry().top());
        QVERIFY(connectButton->geometry().bottom() < panel.height());

        bool signInStartedFirst = false;
        QString statusAtSignal;
        // Runs inside click(), at the moment of the signal, and so captures the order: the status
        // text has already changed, while the browser line must not yet be in the log. Checking
        // after click() could not tell these apart.
        connect(&panel, &LoginViewController::didStartConnect, this, [&] {
            statusAtSignal = status->text();
            signInStartedFirst = log.containsPart("Opening browser for authentication");
        });
        QSignalSpy connectedSpy(&panel, &LoginViewController::didConnect);
        QSignalSpy opened(&browser, &LinkSink::received);
        connectButton->click();
        QCOMPARE(statusAtSignal, QString("Opening your browser..."));
        QVERIFY(!signInStartedFirst);
        QVERIFY(log.contains("[LoginViewController] Connect button clicked"));
        QVERIFY(log.containsPart("Opening browser for authentication: https://portal.example.test/"));
        QVERIFY(!connectButton->isEnabled());
        QCOMPARE(textColor(status), QColor(0xFF, 0x95, 0x00));
        // The link may reach the sink after click() has returned, so this waits for it.
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(opened[0][0].toUrl().host(), QString("portal.example.test"));
        // Opening the browser only starts the sign-in; didConnect must not be emitted yet.
        QCOMPARE(connectedSpy.count(), 0);

        // The busy colour does not follow the appearance.
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        QCOMPARE(textColor(status), QColor(0xFF, 0x95, 0x00));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QCOMPARE(textColor(status), QColor(0xFF, 0x95, 0x00));
    }

    // Secondary texts follow light and dark at once.
    void dimmedTextsFollowTheAppearance()
    {
        // The panels are built once and kept through both switches, so their existing labels have
        // to be recoloured; rebuilding them would hide a missed update.
        WelcomeViewController welcome;
        PairingViewController pairing;
        UnpairViewController unpair;
        CodePairingViewController code;
        const QList<QPair<QWidget *, QLabel *>> dimmed{
            {&welcome, label(&welcome, "Your softphone solution")},
            {&pairing, label(&pairing, "Click the button below to open your browser and pair your Keltrano account.")},
            {&unpair, label(&unpair, "This will remove your stored authentication token. You will need to pair again "
                                     "to use the app.")},
            {&code, label(&code, "— or enter code —")},
            {&code, label(&code, "You will need to log in to portal.example.test")},
        };
        // Kept as a value, because the application palette changes with the mode.
        const QColor lightText = QApplication::palette().color(QPalette::WindowText);
        for (const auto &[panel, text] : dimmed) {
            QVERIFY(text);
            QCOMPARE(textColor(text), dimmedFor(panel));
            // Qt draws a window without focus from the Inactive group, so the dimmed colour must
            // be set there too.
            QCOMPARE(text->palette().color(QPalette::Inactive, QPalette::WindowText), dimmedFor(panel));
        }
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        // Makes sure dark mode really changes the text colour; otherwise the checks below would
        // pass without proving a thing.
        QVERIFY(QApplication::palette().color(QPalette::WindowText) != lightText);
        for (const auto &[panel, text] : dimmed) {
            // rgb() leaves out the alpha, so this compares the base colour alone and the next
            // check covers the dimming.
            QCOMPARE(textColor(text).rgb(), QApplication::palette().color(QPalette::WindowText).rgb());
            QCOMPARE(textColor(text), dimmedFor(panel));
        }
        KTAppearance::instance()->setMode(KTAppearance::Light);
        for (const auto &[panel, text] : dimmed)
            QCOMPARE(textColor(text).rgb(), lightText.rgb());
        // Titles are not secondary text and must stay fully opaque after the switches.
        QCOMPARE(label(&welcome, "Welcome to Keltrano")->palette().color(QPalette::WindowText).alphaF(), 1.0f);
    }
};

// Creates the QApplication that widgets need and runs the private slots. The moc include after it
// is required because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(tst_AccountPanels)
#include "tst_accountpanels.moc"
