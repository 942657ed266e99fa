/*
 * Checks how the surface registry creates, moves, releases and deletes the controllers it keeps by
 * surface id. Two recording hosts and the will-host handlers write into one log, so the hosting
 * table can compare the exact order of calls across objects. Short scripts such as "show X G;show
 * Y H" set up a state and then act on it. The other tests cover controller lifetime, provider
 * replacement and the id helpers.
 */
#include "KTLogCapture.h"
#include "KTSurfaceHosting.h"
#include "KTSurfaceRegistry.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace {
// Hosts write through this pointer, so init() must set it before the registry calls one.
QStringList *g_log = nullptr;

// A host that records, in one shared log, the order in which the registry calls it.
class RecordingHost : public QWidget, public KTSurfaceHosting
{
public:
    explicit RecordingHost(const QString &name)
        : m_name(name)
    {
    }
    // Unparents the controller only if this host still holds it. The QPointer covers a controller
    // that has already been destroyed.
    void surfaceWillLeave(const KTSurfaceID &id) override
    {
        *g_log << m_name + " leave " + id;
        if (shown && shown->parent() == this)
            shown->setParent(nullptr);
        shown = nullptr;
    }
    void adoptSurface(const KTSurfaceID &id, QWidget *controller) override
    {
        *g_log << m_name + " adopt " + id;
        // On failure the macro records the error and returns, so the controller is not taken from
        // the other host. It checks that the registry has the old host release before the new one
        // adopts.
        QVERIFY2(!controller->parentWidget(), "a controller is never in two hosts");
        controller->setParent(this);
        shown = controller;
    }
    QWidget *hostWidget() override { return this; }
    QPointer<QWidget> shown;

private:
    QString m_name;
};
} // namespace

class tst_SurfaceRegistry : public QObject
{
    Q_OBJECT
    KTSurfaceRegistry *registry = KTSurfaceRegistry::instance();
    QStringList log;
    QHash<QString, RecordingHost *> hosts;
    // Counts the controllers built by the providers from provide(), to tell a reused controller
    // from a new one.
    int created = 0;

    void provide(const QString &id)
    {
        registry->registerProvider(id, [this, id] {
            ++created;
            auto *w = new QWidget;
            // The object name lets hostingOrder() tell which surface's widget a host really holds.
            w->setObjectName(id);
            return w;
        });
    }
    // Steps: "show X H" (H = "-" takes X out), "discard X".
    void run(const QString &steps)
    {
        // Steps run from left to right and empty ones are skipped. A host name not in the hash
        // gives nullptr, which takes the surface out just as "-" does.
        for (const QString &step : steps.split(';', Qt::SkipEmptyParts)) {
            const QStringList words = step.trimmed().split(' ');
            if (words[0] == "show")
                registry->hostSurface(words[1], words[2] == "-" ? nullptr : hosts.value(words[2]));
            else if (words[0] == "discard")
                registry->discardSurface(words[1]);
        }
    }

private Q_SLOTS:
    void init()
    {
        g_log = &log;
        log.clear();
        for (const QString &name : QStringList{"G", "H"})
            hosts.insert(name, new RecordingHost(name));
        for (const QString &id : QStringList{"X", "Y", "W"}) {
            // Discarding also drops the provider, so it has to precede provide().
            registry->discardSurface(id);
            provide(id);
            registry->setWillHostHandler(id, [this, id] { log << "will " + id; });
        }
        // This id gets no provider, which the failed show in hostingOrder() relies on.
        registry->discardSurface("Z");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A controller still parented to a host is deleted with it, as a child widget.
    void cleanup() { qDeleteAll(hosts), hosts.clear(); }

    void hostingOrder_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("inG");
        QTest::addColumn<QString>("inH");
        QTest::newRow("into an empty host") << "" << "show X H" << QStringList{"will X", "H adopt X"} << "" << "X";
        QTest::newRow("evict") << "show Y H" << "show X H" << QStringList{"will X", "H leave Y", "H adopt X"} << "" << "X";
        QTest::newRow("move") << "show X G" << "show X H" << QStringList{"will X", "G leave X", "H adopt X"} << "" << "X";
        // The longest sequence: the handler runs first, then the target host gives up Y, then the
        // old host gives up X, and only then is X adopted. At no point does a host hold two
        // surfaces or a controller have two hosts.
        QTest::newRow("move and evict") << "show X G;show Y H" << "show X H"
                                        << QStringList{"will X", "H leave Y", "G leave X", "H adopt X"} << "" << "X";
        // The handler runs although X is already in place, but the host gets neither a leave nor
        // an adopt.
        QTest::newRow("again in the same host") << "show X H" << "show X H" << QStringList{"will X"} << "" << "X";
        QTest::newRow("take out") << "show X H;show Y G" << "show X -" << QStringList{"H leave X"} << "Y" << "";
        QTest::newRow("take out what is not shown") << "show Y G" << "show X -" << QStringList{} << "Y" << "";
        QTest::newRow("discard a shown surface") << "show X H" << "discard X" << QStringList{"H leave X"} << "" << "";
        // The controller is looked up before anything moves, so a missing provider leaves X in G
        // and Y in H, and no call is logged.
        QTest::newRow("failed show keeps both hosts") << "show X G;show Y H" << "show Z H" << QStringList{} << "X" << "Y";
        // The discard removes the provider too, so the show that follows fails. G has lost X,
        // while H was never asked to give up Y.
        QTest::newRow("show right after a discard") << "show X G;show Y H" << "discard X;show X H"
                                                    << QStringList{"G leave X"} << "" << "Y";
    }
    void hostingOrder()
    {
        QFETCH(QString, setup);
        QFETCH(QString, action);
        QFETCH(QStringList, calls);
        QFETCH(QString, inG);
        QFETCH(QString, inH);
        run(setup);
        // Drops the calls made by the setup, so that the comparison covers the action alone.
        log.clear();
        KTLogCapture capture;
        run(action);
        QCOMPARE(log, calls);
        QCOMPARE(registry->surfaceIDInHost(hosts["G"]), inG);
        QCOMPARE(registry->surfaceIDInHost(hosts["H"]), inH);
        // Compares the registry's records with the widgets the hosts really hold, in both
        // directions: host to id and id to host.
        for (const QString &name : QStringList{"G", "H"}) {
            const QString id = registry->surfaceIDInHost(hosts[name]);
            QCOMPARE(hosts[name]->shown ? hosts[name]->shown->objectName() : QString(), id);
            if (!id.isEmpty())
                QCOMPARE(registry->hostForSurface(id), hosts[name]);
        }
        if (action.contains("show Z")) {
            // The inner quotes and the spaces around them are how QDebug streams a QString, so
            // they belong to the expected text.
            QVERIFY(capture.contains("[KTSurfaceRegistry] No provider registered for ' \"Z\" '"));
            QVERIFY(capture.contains("[KTSurfaceRegistry] Cannot host ' \"Z\" ' — no controller"));
        }
        if (action.startsWith("discard X;")) {
            QVERIFY(capture.contains("[KTSurfaceRegistry] No provider registered for ' \"X\" '"));
            QVERIFY(capture.contains("[KTSurfaceRegistry] Cannot host ' \"X\" ' — no controller"));
        }
    }

    void controllersLiveUntilDiscarded()
    {
        // Asking must not create a controller: the provider is registered but has not run yet.
        QVERIFY(!registry->hasController("X"));
        registry->hostSurface("X", hosts["H"]);
        QPointer<QWidget> controller = registry->controllerForSurface("X");
        QVERIFY(controller);
        QVERIFY(registry->hasController("X"));
        registry->hostSurface("X", nullptr);
        QVERIFY(controller && !controller->parent());
        // Taking the surface out keeps the same controller, now without a parent, for the next
        // show.
        QCOMPARE(registry->controllerForSurface("X"), controller.data());
        registry->hostSurface("X", hosts["G"]);
        registry->discardSurface("X");
        QVERIFY(controller); // deleted on a later turn
        // The link to the host ends at once, although the widget itself is still alive.
        QVERIFY(!registry->hostForSurface("X"));
        // Spins the event loop until the deferred deletion has happened.
        QTRY_VERIFY(!controller);
        QVERIFY(!registry->hasController("X"));

        // Destroyed by its owner: the provider makes a new one.
        provide("Y");
        const int before = created;
        // The lookup builds one controller and the delete destroys it behind the registry's back.
        // The registry must notice at once, so the later lookup builds another: before + 2.
        delete registry->controllerForSurface("Y");
        QVERIFY(!registry->hasController("Y"));
        QVERIFY(registry->controllerForSurface("Y"));
        QCOMPARE(created, before + 2);
    }

    void providers()
    {
        registry->registerProvider("W", [] { return new QLabel("second"); });
        // An empty provider is ignored and does not remove the one registered above, which itself
        // replaced the provider from init().
        registry->registerProvider("W", {});
        auto *label = qobject_cast<QLabel *>(registry->controllerForSurface("W"));
        QVERIFY(label);
        QCOMPARE(label->text(), QString("second"));
        registry->registerProvider("N", [] { return static_cast<QWidget *>(nullptr); });
        KTLogCapture capture;
        QVERIFY(!registry->controllerForSurface("N"));
        // A provider that returns null gives no controller and no message, unlike a missing
        // provider, which is logged.
        QVERIFY(capture.lines.isEmpty());
        registry->discardSurface("W");
    }

    void emptyIDsDoNothing()
    {
        registry->registerProvider("", [] { return new QWidget; });
        QVERIFY(!registry->controllerForSurface(""));
        QVERIFY(!registry->hasController(""));
        registry->hostSurface("", hosts["H"]);
        QVERIFY(log.isEmpty());
        QVERIFY(!registry->hostForSurface(""));
        // A null host is a valid question and has no surface.
        QCOMPARE(registry->surfaceIDInHost(nullptr), QString());
    }

    void idHelpers()
    {
        QVERIFY(KTSurfaceRegistry::isBrowserSurfaceID(KTSurfaceRegistry::browserSurfaceID("w1")));
        QCOMPARE(KTSurfaceRegistry::browserSurfaceID(""), QString("browser:"));
        // The id must begin with the prefix including its colon, and the match is case sensitive.
        QVERIFY(!KTSurfaceRegistry::isBrowserSurfaceID("browser"));
        QVERIFY(!KTSurfaceRegistry::isBrowserSurfaceID("Browser:w1"));
        QVERIFY(KTSurfaceRegistry::isSurfaceAvailable("chat"));
        // An unknown id counts as available too, so a true result does not mean that a provider
        // exists.
        QVERIFY(KTSurfaceRegistry::isSurfaceAvailable("no-such-surface"));
    }
};

QTEST_MAIN(tst_SurfaceRegistry)
#include "tst_surfaceregistry.moc"
