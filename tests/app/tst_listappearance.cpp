// Lists after live switches of appearance, as the window shows them (the pixels the X server
// holds, read back under Xvfb): every row's background is the list's background in the new
// appearance and its texts and play controls are drawn in the new text colour. The lists are
// shown where a user meets them: the voicemail screen in the shell, the voicemail pane of the
// phone screen (whose lists take a dark screen palette a turn after the switch), the voicemail
// screen opened from the rail after it was shown in that pane, and the phone screen's recent
// calls; each is switched while it is shown and while its list is loading.
#include "CallHistoryListModel.h"
#include "CallHistoryManager.h"
#include "CallHistoryRowLayout.h"
#include "CallHistoryViewController.h"
#include "KTAppearance.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneViewController.h"
#include "KTShellWindowController.h"
#include "KTSurfaceRegistry.h"
#include "KTTestOnScreen.h"
#include "KTTestTray.h"
#include "VMTableView.h"
#include "VoicemailViewController.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

using KTTestOnScreen::distance;
using KTTestOnScreen::pixels;

// The voicemail service's answer to a list request: three voicemails, one unread, one with a
// summary. `tag` makes the uuids of one answer differ from another's.
QVariantList voicemailReply(const QString &tag)
{
    QVariantList list;
    for (int i = 0; i < 3; ++i) {
        QVariantMap vm{{"uuid", QString("%1-%2").arg(tag).arg(i)},
                       {"extension", "201"},
                       {"date", QString("2026-01-0%1T10:00:00Z").arg(5 - i)},
                       {"caller_name", QString("Caller %1 %2").arg(tag).arg(i)},
                       {"caller_id", "5551234567"},
                       {"message", "Please call me back about the delivery"},
                       {"is_read", i != 0}};
        if (i == 1)
            vm.insert("summary", "Wants a call back");
        list << vm;
    }
    return {QVariant(list)};
}

// A colour with alpha laid over an opaque background.
QColor over(const QColor &colour, const QColor &background)
{
    const qreal a = colour.alphaF();
    return QColor::fromRgbF(float(a * colour.redF() + (1 - a) * background.redF()),
                            float(a * colour.greenF() + (1 - a) * background.greenF()),
                            float(a * colour.blueF() + (1 - a) * background.blueF()));
}

// The colour most pixels of the rectangle have: a row's background.
QColor commonest(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    const QRect r = rect & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The pixel of the rectangle farthest from the background: the core of a glyph or a symbol.
QColor ink(const QImage &image, const QRect &rect, const QColor &background)
{
    QColor found = background;
    int far = -1;
    const QRect r = rect & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (distance(c, background) > far) {
                far = distance(c, background);
                found = c;
            }
        }
    }
    return found;
}

// The background a list shows in the appearance: the application's Base (AlternateBase for odd
// rows) when light; when dark, the list's own palette, which then has to be dark. A row may lay a
// tint over it.
QString backgroundProblem(const QColor &painted, const QColor &listColour, bool odd, bool dark,
                          const QColor &tint = QColor())
{
    const QColor light = QApplication::palette().color(odd ? QPalette::AlternateBase : QPalette::Base);
    const QColor plain = dark ? listColour : light;
    const QColor expected = tint.isValid() ? over(tint, plain) : plain;
    if (dark && listColour.lightness() > 60)
        return QString("the list's palette is light (%1)").arg(listColour.name());
    if (distance(painted, expected) > 2)
        return QString("background %1, not %2").arg(painted.name(), expected.name());
    return {};
}

QString inkProblem(const char *what, const QColor &found, const QColor &expected)
{
    if (distance(found, expected) > 40)
        return QString("%1 drawn in %2, not %3").arg(what, found.name(), expected.name());
    return {};
}

// What is wrong with the first voicemail rows as shown, or nothing.
QString voicemailRowsProblem(VoicemailViewController *screen, bool dark)
{
    if (!screen || !screen->isVisible())
        return "the voicemail list is not shown";
    VMTableView *view = screen->tableView;
    if (!view->rowWidgets || view->rowWidgets->size() < 3)
        return "fewer than three rows";
    const QImage shot = pixels(view->viewport());
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    for (int row = 0; row < 3; ++row) {
        QWidget *w = view->rowWidgets->value(row);
        if (!w)
            return QString("row %1 missing").arg(row);
        const QString where = QString("row %1: ").arg(row);
        const QColor background = commonest(shot, w->geometry());
        QString problem = backgroundProblem(background, view->palette().color(row % 2 ? QPalette::AlternateBase : QPalette::Base),
                                            row % 2, dark);
        if (!problem.isEmpty())
            return where + problem;
        const auto rectOf = [&](QWidget *child) { return QRect(child->mapTo(view->viewport(), QPoint(0, 0)), child->size()); };
        auto *name = w->findChild<QLabel *>("nameLabel");
        auto *play = w->findChild<QToolButton *>(QString("play_%1").arg(row));
        if (!name || !play)
            return where + "no name or play button";
        problem = inkProblem("the name", ink(shot, rectOf(name), background), text);
        if (problem.isEmpty())
            problem = inkProblem("the play button", ink(shot, rectOf(play), background), text);
        if (!problem.isEmpty())
            return where + problem;
    }
    return {};
}

// The same for the first call-history row of a list.
QString callRowsProblem(CallHistoryViewController *history, bool dark)
{
    if (!history || !history->isVisible() || history->listModel()->rowCount() < 1)
        return "no call row shown";
    QListView *list = history->listView();
    QWidget *viewport = list->viewport();
    const QRect rowRect = list->visualRect(history->listModel()->index(0));
    const QImage shot = pixels(viewport);
    const QColor background = commonest(shot, rowRect);
    // The call of this device is the local record: the row carries a faint blue.
    QColor tint = KTPhoneKit::blueColor();
    tint.setAlphaF(0.06f);
    QString problem =
        backgroundProblem(background, viewport->palette().color(viewport->backgroundRole()), false, dark, tint);
    if (!problem.isEmpty())
        return "call row: " + problem;
    const CallHistoryRowLayout layout = history->rowLayout(0, rowRect.size());
    problem = inkProblem("the name", ink(shot, layout.name.translated(rowRect.topLeft()), background),
                         over(KTPhoneKit::primaryTextColor(), background));
    return problem.isEmpty() ? QString() : "call row: " + problem;
}

} // namespace

class tst_ListAppearance : public QObject
{
    Q_OBJECT

    QPointer<VoicemailViewController> voicemail;
    QPointer<KTPhoneViewController> phone;

    static void setDark(bool dark) { KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light); }

    // The appearance changes while a list answer is under way: the answer is taken after the
    // appearance signal reached the screens, before the screen palettes follow on the next turn.
    static void switchWithAnswer(bool dark, VoicemailViewController *screen, const QVariantList &answer)
    {
        const auto taken = connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, screen,
                                   [screen, answer] { screen->handleVoicemailsReply(answer); });
        setDark(dark);
        disconnect(taken);
    }

    static void keepPicture(QWidget *window, const QString &name)
    {
        // KT_SCREENSHOTS=<folder> keeps each picture, for a person to look at.
        const QString shots = qEnvironmentVariable("KT_SCREENSHOTS");
        if (!shots.isEmpty())
            pixels(window).save(QDir(shots).filePath(QString(name).replace(' ', '-') + ".png"));
    }

private Q_SLOTS:
    void init()
    {
        setDark(false);
        CallHistoryManager::instance()->clear();
        CallHistoryManager::instance()->addLocalCallRecord(
            CallHistory::makeLocal("5551234567", CallHistory::Incoming, CallHistory::Answered, "L-1", "Ann Lee"));
        KTSurfaceRegistry::instance()->registerProvider("voicemail", [this] { return voicemail = new VoicemailViewController; });
        KTSurfaceRegistry::instance()->registerProvider("phone", [this] { return phone = new KTPhoneViewController; });
    }
    void cleanup()
    {
        KTSurfaceRegistry::instance()->discardSurface("voicemail");
        KTSurfaceRegistry::instance()->discardSurface("phone");
        CallHistoryManager::instance()->clear();
    }

    void listsFollowEverySwitch_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("loading");
        for (const char *place : {"voicemail screen", "phone screen's voicemail pane", "voicemail screen after the pane"}) {
            QTest::newRow(qPrintable(QString("%1, shown").arg(place))) << QString(place) << false;
            QTest::newRow(qPrintable(QString("%1, loading").arg(place))) << QString(place) << true;
        }
    }
    void listsFollowEverySwitch()
    {
        QFETCH(QString, place);
        QFETCH(bool, loading);
        std::unique_ptr<KTShellWindowController> shell(new KTShellWindowController);
        shell->setAttribute(Qt::WA_ShowWithoutActivating);
        shell->showSurface(place == "voicemail screen" ? "voicemail" : "phone");
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QTRY_VERIFY(voicemail && voicemail->isVisible());
        if (place != "voicemail screen")
            QTRY_VERIFY(phone && phone->isVisible() && phone->historyList()->listModel()->rowCount() == 1);
        if (!loading)
            voicemail->handleVoicemailsReply(voicemailReply("first"));

        // Four switches, the answers of a loading list arriving inside each; the voicemail screen
        // is opened from the rail after the first, which coloured the pane's list.
        QString problem;
        int step = 0;
        for (const bool dark : {true, false, true, false}) {
            if (loading)
                switchWithAnswer(dark, voicemail, voicemailReply(QString("answer%1").arg(step)));
            else
                setDark(dark);
            const QString state = QString("%1 after switch %2 to %3").arg(place).arg(step + 1).arg(dark ? "dark" : "light");
            QTRY_VERIFY2_WITH_TIMEOUT((problem = voicemailRowsProblem(voicemail, dark)).isEmpty(),
                                      qPrintable(state + ": " + problem), 5000);
            if (place == "phone screen's voicemail pane")
                QTRY_VERIFY2_WITH_TIMEOUT((problem = callRowsProblem(phone->historyList(), dark)).isEmpty(),
                                          qPrintable(state + ": " + problem), 5000);
            keepPicture(shell.get(), state);
            if (step == 0 && place == "voicemail screen after the pane") {
                shell->showSurface("voicemail");
                QTRY_VERIFY(voicemail->window() == shell.get() && (!phone || !phone->isAncestorOf(voicemail)));
                QTRY_VERIFY2_WITH_TIMEOUT((problem = voicemailRowsProblem(voicemail, dark)).isEmpty(),
                                          qPrintable(place + " opened from the rail: " + problem), 5000);
            }
            ++step;
        }
    }
};

KT_TEST_MAIN_XVFB(tst_ListAppearance)
#include "tst_listappearance.moc"
