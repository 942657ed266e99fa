/*
 * Checks how a surface host presents the surface it is given: header buttons, title, compact mode,
 * the report that it became empty, and what it leaves alive when destroyed. init() registers
 * providers with the shared registry, showing a surface makes a provider build its controller, and
 * the tests then inspect that controller through the pointers the providers stored. Header widgets
 * are found by tooltip or by header height. Since part of the host's work happens on a later event
 * loop turn, settle() runs before many of the checks.
 */
#include "KTNotificationCenter.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTTestSurfaces.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {
// Matches the tooltip text exactly among all descendants, so rewording a tooltip in the host makes
// this return nullptr and the tests that click the result would dereference it.
QToolButton *button(KTSurfaceHost *host, const QString &toolTip)
{
    for (QToolButton *b : host->findChildren<QToolButton *>())
        if (b->toolTip() == toolTip)
            return b;
    return nullptr;
}

// The result follows the order of the tips below, not the layout, so expected lists must be
// written in this same order.
QStringList shownButtons(KTSurfaceHost *host)
{
    QStringList out;
    for (const char *tip : {"AI (Ctrl+J)", "Refresh", "Shrink back to a side pane", "Open in the main pane",
                            "Open in its own window", "Close this pane"}) {
        QToolButton *b = button(host, tip);
        // isVisibleTo() asks whether the button would show if the host did, so a hidden header or
        // button counts as absent whatever the state of the window.
        if (b && b->isVisibleTo(host))
            out << QString::fromLatin1(tip);
    }
    return out;
}

// Recognises the header by its height, since a surface may contain labels of its own. The first
// label whose parent is exactly headerHeight() tall wins.
QLabel *titleLabel(KTSurfaceHost *host)
{
    for (QLabel *label : host->findChildren<QLabel *>())
        if (label->parentWidget() && label->parentWidget()->height() == KTSurfaceHost::headerHeight())
            return label;
    return nullptr;
}
} // namespace

// The registry is a single instance that outlives each test, so init() has to reset the surfaces
// that the tests share.
class tst_SurfaceHost : public QObject
{
    Q_OBJECT
    KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
    // Filled in when a provider runs, so null until the surface is first shown. As QPointers they
    // turn null again when the widget is destroyed.
    QPointer<TestEmbeddable> embeddable;
    QPointer<TestServicePane> service;
    QPointer<QWidget> plain;

    // The second round handles events that were posted while the first was running.
    void settle() { QCoreApplication::processEvents(), QCoreApplication::processEvents(); }

private Q_SLOTS:
    void init()
    {
        // Discarding must come before registering, because it drops the provider along with the
        // controller.
        for (const QString &id : QStringList{"e", "s", "p", "own"})
            registry->discardSurface(id);
        // Discarded controllers are deleted through deferred deletion, which processEvents() does
        // not carry out here, so the events are flushed explicitly. Otherwise old controllers
        // would live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        registry->registerProvider("e", [this] { return embeddable = new TestEmbeddable("Embedded title"); });
        registry->registerProvider("s", [this] { return service = new TestServicePane("Service"); });
        registry->registerProvider("p", [this] {
            plain = new QWidget;
            // A plain widget has no title method of its own, so the window title is what the
            // header is expected to show.
            plain->setWindowTitle("Window title");
            return plain.data();
        });
        registry->registerProvider("own", [] { return new TestEmbeddable("Own", true); });
    }

    void headerButtons_data()
    {
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("primaryClosable");
        QTest::addColumn<bool>("promotable");
        QTest::addColumn<bool>("promoted");
        QTest::addColumn<bool>("poppable");
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("secondary, empty") << false << false << false << false << true << ""
                                          << QStringList{"Open in its own window", "Close this pane"};
        // The surface is poppable as well, but the promote button takes the place of the pop-out
        // button. The promoted row does the same with the shrink button.
        QTest::newRow("promotable") << false << false << true << false << true << "e"
                                    << QStringList{"Open in the main pane", "Close this pane"};
        QTest::newRow("promoted") << false << false << true << true << true << "e"
                                  << QStringList{"Shrink back to a side pane", "Close this pane"};
        QTest::newRow("not poppable") << false << false << false << false << false << "e" << QStringList{"Close this pane"};
        // A primary host has no close button unless primaryClosable is set, as the next row does.
        QTest::newRow("primary") << true << false << false << false << true << "p"
                                 << QStringList{"Open in its own window"};
        QTest::newRow("primary closable") << true << true << false << false << true << "p"
                                          << QStringList{"Open in its own window", "Close this pane"};
        // The AI button belongs to the primary host. The same pane in a secondary host keeps
        // Refresh but loses AI and gains the close button.
        QTest::newRow("service pane, primary") << true << false << false << false << false << "s"
                                               << QStringList{"AI (Ctrl+J)", "Refresh"};
        QTest::newRow("service pane, secondary") << false << false << false << false << false << "s"
                                                 << QStringList{"Refresh", "Close this pane"};
    }
    void headerButtons()
    {
        QFETCH(bool, primary);
        QFETCH(bool, primaryClosable);
        QFETCH(bool, promotable);
        QFETCH(bool, promoted);
        QFETCH(bool, poppable);
        QFETCH(QString, surface);
        QFETCH(QStringList, shown);
        KTSurfaceHost host;
        host.setPrimary(primary);
        host.setPrimaryClosable(primaryClosable);
        host.setPromotable(promotable);
        host.setPromoted(promoted);
        host.setPoppable(poppable);
        if (!surface.isEmpty())
            host.showSurface(surface);
        host.show();
        settle();
        QCOMPARE(shownButtons(&host), shown);
        QSignalSpy popOut(&host, &KTSurfaceHost::didRequestPopOut);
        // A host without a surface still shows the pop-out button, but a click must not emit the
        // request, as there is nothing to pop out.
        if (surface.isEmpty() && button(&host, "Open in its own window")) {
            button(&host, "Open in its own window")->click();
            QCOMPARE(popOut.size(), 0);
        }
        if (surface == "s") {
            // The pane is told whether its host offers the assistant button, which here is the
            // case exactly when the host is primary.
            QCOMPARE(service->hostShows, primary);
            button(&host, "Refresh")->click();
            QCOMPARE(service->refreshes, 1);
        }
    }

    void ownHeaderOnlyInPrimary()
    {
        KTSurfaceHost primary, secondary;
        primary.setPrimary(true);
        primary.show(), secondary.show();
        primary.showSurface("own");
        settle();
        QVERIFY(titleLabel(&primary)->parentWidget()->isHidden());
        // The same surface moves over from the primary host, so the header must depend on the
        // host's role and not on the surface alone.
        secondary.showSurface("own");
        settle();
        QVERIFY(!titleLabel(&secondary)->parentWidget()->isHidden());
        QCOMPARE(titleLabel(&secondary)->text(), QString("Own"));
    }

    void compactByWidth()
    {
        KTSurfaceHost host;
        host.resize(600, 400);
        host.show();
        host.showSurface("e");
        settle();
        // A host that starts out wide sends nothing, not even false.
        QCOMPARE(embeddable->compactCalls, QList<bool>{});
        // The limit lies between 519 and 520: 519 sends true, 520 sends false. The step to 400 in
        // between adds no call, because calls mark changes of state.
        host.resize(519, 400);
        settle();
        QCOMPARE(embeddable->compactCalls, QList<bool>{true});
        host.resize(400, 400);
        settle();
        host.resize(520, 400);
        settle();
        QCOMPARE(embeddable->compactCalls, (QList<bool>{true, false}));
        host.resize(900, 400);
        settle();
        // At width 900 the surface would not be compact, so this true comes from the forced
        // setting, and it arrives without waiting for the event loop.
        host.setForceCompact(true);
        QCOMPARE(embeddable->compactCalls, (QList<bool>{true, false, true}));

        // Leaving while compact: false before release; the new narrow host sends true again.
        KTSurfaceHost narrow;
        narrow.resize(300, 300);
        narrow.show();
        settle();
        // Both the false from the old host and the true from the new one must arrive within this
        // call, as no settle() follows it.
        narrow.showSurface("e");
        QCOMPARE(embeddable->compactCalls, (QList<bool>{true, false, true, false, true}));
        QCOMPARE(embeddable->parentWidget()->window(), &narrow);
    }

    void titles()
    {
        KTSurfaceHost host, other;
        host.show(), other.show();
        host.showSurface("e");
        other.showSurface("s");
        settle();
        QCOMPARE(titleLabel(&host)->text(), QString("Embedded title"));
        embeddable->title = "Renamed";
        // The sender is another host's surface, so this host must keep its old text even though
        // its own surface already has a new title.
        KTNotificationCenter::instance()->post(KTSurfaceTitleDidChange, service);
        QCOMPARE(titleLabel(&host)->text(), QString("Embedded title"));
        KTNotificationCenter::instance()->post(KTSurfaceTitleDidChange, embeddable);
        QCOMPARE(titleLabel(&host)->text(), QString("Renamed"));
        service->title = "Service 2";
        embeddable->title = "Renamed 2";
        // A null sender addresses both hosts: each must read its surface's title again.
        KTNotificationCenter::instance()->post(KTSurfaceTitleDidChange, nullptr);
        QCOMPARE(titleLabel(&host)->text(), QString("Renamed 2"));
        QCOMPARE(titleLabel(&other)->text(), QString("Service 2"));

        host.showSurface("p");
        QCOMPARE(titleLabel(&host)->text(), QString("Window title"));
        plain->setWindowTitle(QString());
        // This widget has neither a title method nor a window title, so the header falls back to
        // the default title for the id.
        registry->registerProvider("chat", [] { return new QWidget; });
        host.showSurface("chat");
        QCOMPARE(titleLabel(&host)->text(), QString("Chat"));
        // init() does not reset this id, so the test removes its provider and controller itself.
        registry->discardSurface("chat");
        // The part before the colon decides the title, so browser:7 gives Browser. An id with no
        // known default gives an empty string.
        QCOMPARE(KTSurfaceHost::defaultTitleForSurface("browser:7"), QString("Browser"));
        QCOMPARE(KTSurfaceHost::defaultTitleForSurface("help"), QString("Support"));
        QCOMPARE(KTSurfaceHost::defaultTitleForSurface("service:x"), QString());

        // A direct widget keeps its given title unless it names one itself.
        auto *direct = new QWidget;
        host.setContentWidget(direct, "Given");
        settle();
        QCOMPARE(titleLabel(&host)->text(), QString("Given"));
        auto *namedDirect = new TestEmbeddable("Own name");
        host.setContentWidget(namedDirect, "Given");
        settle();
        QCOMPARE(titleLabel(&host)->text(), QString("Own name"));
        // The host lets go of a replaced direct widget without deleting it, so the caller still
        // owns it and deletes it below.
        QVERIFY(!direct->parent());
        delete direct;
        // Takes the widget out of the host before the test deletes it.
        host.clearContentWidget();
        delete namedDirect;
    }

    void emptinessReportedOnce()
    {
        KTSurfaceHost host;
        QSignalSpy empty(&host, &KTSurfaceHost::didBecomeEmpty);
        host.showSurface("e");
        host.showSurface("p"); // replaces: no emptiness
        settle();
        QCOMPARE(empty.size(), 0);
        host.setContentWidget(new QLabel("x"), "x"); // a direct widget neither
        settle();
        QCOMPARE(empty.size(), 0);
        host.showSurface("e");
        // Passing no host takes the surface out and puts nothing in its place, unlike the
        // replacements above.
        registry->hostSurface("e", nullptr);
        QCOMPARE(empty.size(), 0); // on a later turn
        settle();
        QCOMPARE(empty.size(), 1);
        // Another turn without changes must not repeat the signal.
        settle();
        QCOMPARE(empty.size(), 1);
    }

    void destroyedHostKeepsController()
    {
        auto *host = new KTSurfaceHost;
        host->showSurface("e");
        QPointer<TestEmbeddable> controller = embeddable;
        // Deleting a QWidget deletes its children, so the controller survives only if the host
        // unparents it first. The registry must also forget the host, or it would keep a dangling
        // pointer.
        delete host;
        QVERIFY(controller);
        QVERIFY(!controller->parent());
        QVERIFY(!registry->hostForSurface("e"));
    }

    void assistantButtonFollowsThePane()
    {
        KTSurfaceHost host;
        host.setPrimary(true);
        host.show();
        host.showSurface("s");
        settle();
        QToolButton *ai = button(&host, "AI (Ctrl+J)");
        // Icons cannot be compared directly, so the rendered pixels serve as a record of the
        // closed look.
        const QImage closed = ai->icon().pixmap(14).toImage();
        QVERIFY(host.triggerAssistantButton());
        QCOMPARE(service->toggles, 1);
        KTNotificationCenter::instance()->post(KTSurfaceAssistantDidChange, service);
        settle();
        QVERIFY(ai->icon().pixmap(14).toImage() != closed); // accent colour while open
        // With the assistant gone, the button hides, the pane is told so, and the trigger returns
        // false without toggling: the count stays at 1.
        service->assistant = false;
        KTNotificationCenter::instance()->post(KTSurfaceAssistantDidChange, service);
        settle();
        QVERIFY(!ai->isVisibleTo(&host));
        QVERIFY(!service->hostShows);
        QVERIFY(!host.triggerAssistantButton());
        QCOMPARE(service->toggles, 1);
    }
};

QTEST_MAIN(tst_SurfaceHost)
#include "tst_surfacehost.moc"
