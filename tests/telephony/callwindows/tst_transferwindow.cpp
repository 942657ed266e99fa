#include "DirectoryManager.h"
#include "KTAppearance.h"
#include "KTContactsStandIn.h"
#include "KTLogCapture.h"
#include "TransferViewController.h"

#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace KTContactsStandIn;

namespace {
constexpr int kVoicePort = 443;

// An empty number or voicemail leaves its key out, so the window meets a missing field, not an
// empty string.
QJsonObject entry(const QString &number, const QString &name, int order, const QString &type = "extension",
                  const QString &voicemail = {})
{
    QJsonObject e{{"value", name}, {"order", order}, {"type", type}};
    if (!number.isEmpty())
        e["number"] = number;
    if (!voicemail.isEmpty())
        e["voicemail_extension"] = voicemail;
    return e;
}

// Six entries, of which a, b and c lead to rows. The dial entry 300 and the queue 400 do not, nor
// does 202: its name also contains "my cell", but there is one cell row, and it dials 201.
QJsonObject exampleDirectory()
{
    return QJsonObject{{"Acme", QJsonObject{{"a", entry("101", "Alice Smith", 1, "extension", "101")},
                                            {"b", entry("102", "Bob Jones", 2)},
                                            {"c", entry("201", "My Cell", 3, "dial")},
                                            {"d", entry("202", "MY CELL backup", 4, "dial")},
                                            {"e", entry("300", "Front desk", 5, "dial")},
                                            {"f", entry("400", "Sales queue", 6, "queue")}}}};
}

// Two of the four count: 101 with a number as its status and 102 with text. The empty extension
// and the entry without a status must be passed over.
QJsonObject exampleHints()
{
    return QJsonObject{{"extensions", QJsonArray{QJsonObject{{"extension", "101"}, {"status", 1}},
                                                 QJsonObject{{"extension", "102"}, {"status", "0"}},
                                                 QJsonObject{{"extension", ""}, {"status", 1}},
                                                 QJsonObject{{"extension", "103"}}}}};
}
} // namespace

// The transfer window over the stand-in's extension directory and status hints.
class tst_TransferWindow : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    TransferViewController *window = nullptr;
    QListWidget *list = nullptr;

    bool setProfile(const QJsonObject &directory, const QJsonObject &hints)
    {
        QJsonObject p = profile();
        p["extdirectory"] = directory;
        p["hints"] = hints;
        return standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, p}}}}}});
    }

    static void writeCredentials(const QString &ownExtension)
    {
        KTLoginManager::instance()->writeTokenFile(kToken);
        QVariantMap credentials{{"sip", QVariantMap{{"account_uuid", kAccount}, {"username", "u101"}}}};
        // Without an own extension the whole map is absent, while the user name u101 stays: the
        // window must not take 101 from that.
        if (!ownExtension.isEmpty())
            credentials["extension"] = QVariantMap{{"ext", ownExtension}};
        KTLoginManager::instance()->writeCredentialsFile(credentials);
    }

    // Shows the window and waits for the whole chain (directory, then status).
    void showAndWait(KTLogCapture &log)
    {
        // show() does nothing on a window that is already visible, as an earlier test may have
        // left it; hiding it first makes this a new showing.
        window->hide();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[TransferViewController] Loaded status for ")
                                     || log.containsPart("[TransferViewController] Error fetching")
                                     || log.containsPart("[TransferViewController] No user API key"),
                                 10000);
    }

    QWidget *rowWidget(int row) const { return list->itemWidget(list->item(row)); }
    QString rowText(int row) const { return rowWidget(row)->findChild<QLabel *>("rowLabel")->text(); }
    QStringList rowTexts() const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << rowText(i);
        return texts;
    }

    // The colour of the status dot of a row.
    QColor dotColour(int row) const
    {
        QWidget *cell = rowWidget(row)->findChild<QWidget *>("statusCell");
        QImage image(cell->size(), QImage::Format_ARGB32);
        // The cell is drawn without a window background onto a transparent image, so a pixel
        // nobody paints keeps alpha 0. That tells a row without a dot from one with a dot.
        image.fill(Qt::transparent);
        cell->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(15, 22);
    }

    void clickLabel(int row)
    {
        // visualItemRect() is in viewport coordinates, so the row has to be scrolled into view
        // first. The click goes to the viewport itself and tests the list's row click, not the
        // buttons inside the row.
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        window = new TransferViewController;
        window->resize(340, 555);
        list = window->findChild<QListWidget *>("listWidget");
    }

    void cleanupTestCase() { delete window; }

    void init()
    {
        // The reset has to come before setProfile(). The credentials are written anew each time
        // because withoutOwnExtension() and failures() leave them incomplete.
        QVERIFY(standIn.reset());
        QVERIFY(setProfile(exampleDirectory(), exampleHints()));
        writeCredentials("101");
    }

    void exampleRows()
    {
        KTLogCapture log;
        showAndWait(log);
        QVERIFY(log.contains("[TransferViewController] viewDidAppear"));
        QVERIFY(log.contains("[TransferViewController] Loaded 4 directories (filtered from 6)"));
        QVERIFY(log.contains("[TransferViewController] Loaded status for 2 extensions"));
        // Our own extension 101 gives "My other phone" and entry 201 "My cell number". Both stand
        // before the ordinary rows, so 101 can be reached from two rows.
        QCOMPARE(rowTexts(), QStringList({"My other phone", "My cell number", "101 - Alice Smith", "102 - Bob Jones"}));
        QCOMPARE(dotColour(2), QColor(255, 59, 48));
        // fromRgbF() keeps finer steps than the image's 8 bits, so both sides go through rgb():
        // the expected colour becomes 127, 184, 35.
        QCOMPARE(dotColour(3).rgb(), QColor::fromRgbF(0.498f, 0.722f, 0.137f).rgb());
        QCOMPARE(dotColour(0).alpha(), 0); // the phone rows carry a symbol, no dot
        QVERIFY(rowWidget(2)->findChild<QToolButton *>("voicemailButton"));
        QVERIFY(!rowWidget(0)->findChild<QToolButton *>("voicemailButton"));
        QCOMPARE(window->targets().at(1).account, QString("Acme"));

        // One directory request, then one status request, each time the window is shown.
        const QJsonArray requests = standIn.requests("primary", kVoicePort);
        QStringList paths;
        for (const QJsonValue &r : requests)
            paths << r["url"].toString().section('/', 0, 3);
        QCOMPARE(paths, QStringList({"/apps.php/voice/extdirectory", "/apps.php/voice/hints"}));
    }

    void transfers()
    {
        KTLogCapture log;
        showAndWait(log);
        QSignalSpy transfer(window, &TransferViewController::didRequestTransferToExtension);
        QSignalSpy voicemail(window, &TransferViewController::didRequestVoicemailForExtension);
        clickLabel(0);
        QVERIFY(log.contains("[TransferViewController] Row clicked: 0"));
        QCOMPARE(transfer.count(), 1);
        QCOMPARE(transfer.last().first().toString(), QString("101"));
        clickLabel(1);
        QCOMPARE(transfer.last().first().toString(), QString("201"));
        // The count of 3 below shows that a click on the button makes one request, not a second
        // one through the row.
        QTest::mouseClick(rowWidget(3)->findChild<QToolButton *>("transferButton"), Qt::LeftButton);
        QCOMPARE(transfer.last().first().toString(), QString("102"));
        QCOMPARE(transfer.count(), 3);

        QTest::mouseClick(rowWidget(2)->findChild<QToolButton *>("voicemailButton"), Qt::LeftButton);
        QCOMPARE(voicemail.count(), 1);
        QCOMPARE(voicemail.last().first().toString(), QString("99101"));
        // Bob's row has the button although his entry has no voicemail extension: the click ends
        // in a log line and sends nothing. Alice's 101 went out above with 99 in front, as 99101.
        QTest::mouseClick(rowWidget(3)->findChild<QToolButton *>("voicemailButton"), Qt::LeftButton);
        QCOMPARE(voicemail.count(), 1);
        QVERIFY(log.contains("[TransferViewController] Cannot transfer to voicemail - no voicemail extension for "
                             "directory: Bob Jones"));
        QCOMPARE(transfer.count(), 3);
    }

    void clickDuringTheStatusRequestAddressesTheRowShown()
    {
        KTLogCapture log;
        showAndWait(log);
        QCOMPARE(rowText(2), QString("101 - Alice Smith"));
        // The directory changes; both replies of the next showing come late.
        QJsonObject directory{{"Acme", QJsonObject{{"b", entry("102", "Bob Jones", 2)},
                                                   {"g", entry("105", "Gina Park", 3)}}}};
        // Row 2 now changes from Alice (101) to Gina (105), since without a cell entry the rows
        // are our other phone, 102 and 105. A click answered from the old list would give 101
        // under Gina's label.
        QVERIFY(setProfile(directory, exampleHints()));
        QVERIFY(standIn.holdAt("primary", kVoicePort, "late-showing", 2));
        // The first showing has already logged its status line; left in place, it would fail the
        // check below that none has come.
        log.lines.clear();
        window->hide();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[TransferViewController] Loaded 3 directories"), 20000);
        QVERIFY(!log.containsPart("[TransferViewController] Loaded status for ")); // status still on its way
        QSignalSpy transfer(window, &TransferViewController::didRequestTransferToExtension);
        const QString shown = rowText(2);
        clickLabel(2);
        QCOMPARE(transfer.count(), 1);
        QVERIFY2(shown.startsWith(transfer.last().first().toString() + " - "),
                 qPrintable(shown + " transferred to " + transfer.last().first().toString()));
        // The held reply is let in and awaited here, so that it does not reach the shared window
        // during the next test.
        QVERIFY(standIn.release("late-showing"));
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[TransferViewController] Loaded status for "), 20000);
    }

    void appearanceRecoloursWithoutRequests()
    {
        KTLogCapture log;
        showAndWait(log);
        const int requests = int(standIn.requests("primary", kVoicePort).size());
        KTAppearance::instance()->setMode(KTAppearance::Dark);
        // Nothing is awaited before this check: the new colour must be in place when setMode()
        // returns.
        QCOMPARE(dotColour(2), QColor(255, 69, 58));
        auto *back = window->findChild<QPushButton *>("backButton");
        QVERIFY(back->styleSheet().contains(QColor::fromRgbF(0.22f, 0.22f, 0.22f).name()));
        KTAppearance::instance()->setMode(KTAppearance::Light);
        QCOMPARE(dotColour(2), QColor(255, 59, 48));
        QCOMPARE(int(standIn.requests("primary", kVoicePort).size()), requests);
    }

    void withoutOwnExtension()
    {
        writeCredentials("");
        KTLogCapture log;
        showAndWait(log);
        QCOMPARE(rowTexts().first(), QString("My cell number"));
        QCOMPARE(list->count(), 3);
    }

    void failures()
    {
        KTLogCapture log;
        // Both servers fail, so the directory cannot come from the other one.
        QVERIFY(setFault(standIn, "primary", "respond", 500, "{}", 0, 0, kVoicePort));
        QVERIFY(setFault(standIn, "secondary", "respond", 500, "{}", 0, 0, kVoicePort));
        showAndWait(log);
        QVERIFY(log.containsPart("[TransferViewController] Error fetching directories: "));
        // Rows left from an earlier showing must go too, and no status request may follow a failed
        // directory.
        QCOMPARE(list->count(), 0);
        QVERIFY(!log.contains("[TransferViewController] Refreshing extension hints"));

        // The reset lifts both faults. The hints then hold text where a list is expected, which
        // may cost the status but not the rows.
        QVERIFY(standIn.reset());
        QVERIFY(setProfile(exampleDirectory(), QJsonObject{{"extensions", "busy"}}));
        log.lines.clear();
        showAndWait(log);
        QCOMPARE(list->count(), 4);
        QCOMPARE(dotColour(2).rgb(), QColor::fromRgbF(0.498f, 0.722f, 0.137f).rgb()); // no status: green

        removeToken();
        log.lines.clear();
        showAndWait(log);
        QVERIFY(log.contains("[TransferViewController] No user API key (pairing token) available"));
        QCOMPARE(list->count(), 0);
    }

    void namesArePlainText()
    {
        QJsonObject directory{{"Acme", QJsonObject{{"a", entry("101", "<img src=x>Eve", 1)}}}};
        QVERIFY(setProfile(directory, exampleHints()));
        KTLogCapture log;
        showAndWait(log);
        auto *label = rowWidget(1)->findChild<QLabel *>("rowLabel");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QString("101 - <img src=x>Eve"));
        // The tooltip shows the same text: escaped, never a picture.
        QVERIFY(label->toolTip().contains("&lt;img"));
        // Qt shows a tooltip that looks like HTML as rich text, so setting the label to plain text
        // does not cover it; the name itself must be escaped.
        QVERIFY(!label->toolTip().contains("<img"));
    }

    void layout()
    {
        // The list leaves 20 pixels free at the left, right and bottom and 80 at the top. Here
        // that gives -10 by -10, which must end as 0 by 0; 340 by 555 gives 300 by 455.
        window->resize(30, 90);
        window->show();
        QCOMPARE(list->geometry().size(), QSize(0, 0));
        window->resize(340, 555);
        QCOMPARE(list->geometry(), QRect(20, 80, 300, 455));
        KTLogCapture log;
        QSignalSpy back(window, &TransferViewController::didGoBack);
        QTest::mouseClick(window->findChild<QPushButton *>("backButton"), Qt::LeftButton);
        QCOMPARE(back.count(), 1);
        QVERIFY(log.contains("[TransferViewController] ===== BACK BUTTON PRESSED ====="));
    }
};

QTEST_MAIN(tst_TransferWindow)
#include "tst_transferwindow.moc"
