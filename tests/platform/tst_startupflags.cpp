/*
 * Checks the environment that start-up leaves behind for the web engine, for Qt's graphics back
 * ends and for glibc's allocator. The merging of switches and the sandbox decision are tested as
 * functions from input to result, while the other tests set real environment variables, run a
 * start-up step and read the variables again. Those variables belong to the whole process, so a
 * test that changes them also has to leave them fit for the next one. The allocator's own bound is
 * observed in a new process: the test starts this executable again with a special switch, main()
 * answers it through reportPlacement(), and the word printed there comes back as the result.
 */
#include "KTStartupEnvironment.h"
#include "KTVideoCallManager.h"

#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

// Lets the sandbox enum travel in a QVariant, as the "expected" column of webSandbox_data() needs.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(KTStartupEnvironment::WebSandbox)

namespace {
// The variables `names` as they are now, put back when the guard goes.
auto keptEnvironment(const QByteArrayList &names)
{
    // qgetenv() gives a null array for an unset variable, so the null check on restoring tells
    // "was unset" from "was set to an empty text" and removes the variable in the first case only.
    QHash<QByteArray, QByteArray> saved;
    for (const QByteArray &name : names)
        saved.insert(name, qgetenv(name.constData()));
    // Both captures are copies: callers pass a braced list, and that temporary is gone long before
    // the guard runs. The returned guard must be kept in a named variable until the end of the
    // test, or the old values go back at once.
    return qScopeGuard([names, saved] {
        for (const QByteArray &name : names)
            saved.value(name).isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), saved.value(name));
    });
}

// This executable started again as a program starts: its start-up, then whether a block of `size`
// bytes, allocated, freed (which raises glibc's moving bound past it) and allocated again, is
// served from a mapping of its own. Prints "mapped" or "heap".
constexpr char placementSwitch[] = "--large-block-placement";
int reportPlacement(std::size_t size)
{
    // Comes before the blocks are allocated, since the question is which bound holds after
    // start-up. The empty list means that no engine switches are merged here.
    KTStartupEnvironment::prepareProcess({}, false);
    std::free(std::malloc(size));
    // hblks counts the blocks that glibc serves from mappings of their own. Taken after the first
    // block has gone and before the second is asked for, it rises only if the second one gets such
    // a mapping.
    const std::size_t mappedBefore = mallinfo2().hblks;
    void *block = std::malloc(size);
    const bool mapped = mallinfo2().hblks > mappedBefore;
    std::free(block);
    // No newline at the end: the parent compares the whole output with the bare word.
    std::printf(mapped ? "mapped" : "heap");
    return 0;
}
} // namespace

// The web-engine switches that start-up merges into QTWEBENGINE_CHROMIUM_FLAGS.
class tst_StartupFlags : public QObject
{
    Q_OBJECT
    static QByteArray switches() { return KTVideoCallManager::chromiumFlags().toUtf8(); }

private Q_SLOTS:
    // Pins the text itself. Rows elsewhere that build their expected value from switches() would
    // still pass if a switch were changed or dropped.
    void switchText()
    {
        QCOMPARE(KTVideoCallManager::chromiumFlags(),
                 QStringLiteral("--disable-background-timer-throttling --disable-renderer-backgrounding "
                                "--disable-backgrounding-occluded-windows --enable-features=WebRTCPipeWireCapturer"));
    }

    // The switch text is looked for as one unbroken piece. If it is found the value stays as it
    // is, otherwise the text is appended after one space, with no leading space when the value was
    // empty.
    void merge_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray s = switches();
        QTest::newRow("unset or empty") << QByteArray() << s;
        QTest::newRow("user switch kept first") << QByteArray("--enable-logging") << "--enable-logging " + s;
        QTest::newRow("already inside a longer value") << "--a " + s + " --b" << "--a " + s + " --b";
        QTest::newRow("exactly the switches") << s << s;
        // A single switch does not count as the piece, so the whole text is appended and this
        // switch then stands in the value twice.
        QTest::newRow("one of them only") << QByteArray("--disable-renderer-backgrounding")
                                          << "--disable-renderer-backgrounding " + s;
        // All the switches are there, but not as the same run of text, so the piece is appended
        // once more and each switch appears twice.
        QTest::newRow("all, other order")
            << QByteArray("--enable-features=WebRTCPipeWireCapturer --disable-background-timer-throttling "
                          "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows")
            << QByteArray("--enable-features=WebRTCPipeWireCapturer --disable-background-timer-throttling "
                          "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows ")
                   + s;
    }

    void merge()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        QCOMPARE(KTStartupEnvironment::mergedSwitches(current, switches()), expected);
    }

    // The rows show two rules. The OpenGL variable becomes "none" only if it was unset and no
    // effects are wanted. The Quick variable becomes "software" only if it was unset, the platform
    // is "xcb" and the OpenGL variable ended as "none".
    void softwareRendering_data()
    {
        QTest::addColumn<QByteArray>("glBefore"); // "-": unset
        QTest::addColumn<QByteArray>("quickBefore");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("gl");
        QTest::addColumn<QByteArray>("quick");
        QTest::addColumn<bool>("effects"); // the user's background effects want OpenGL
        QTest::newRow("X11, nothing chosen") << QByteArray("-") << QByteArray("-") << "xcb" << QByteArray("none")
                                             << QByteArray("software") << false;
        QTest::newRow("X11, the user's OpenGL") << QByteArray("xcb_glx") << QByteArray("-") << "xcb"
                                                << QByteArray("xcb_glx") << QByteArray("-") << false;
        QTest::newRow("X11, the user's Quick back end") << QByteArray("-") << QByteArray("rhi") << "xcb"
                                                        << QByteArray("none") << QByteArray("rhi") << false;
        QTest::newRow("X11, no OpenGL by the user") << QByteArray("none") << QByteArray("-") << "xcb"
                                                    << QByteArray("none") << QByteArray("software") << false;
        // The first step is not told the platform, so the OpenGL variable reads "none" here too.
        // What differs from the first row is the Quick variable, which stays unset.
        QTest::newRow("Wayland keeps its OpenGL") << QByteArray("-") << QByteArray("-") << "wayland"
                                                  << QByteArray("none") << QByteArray("-") << false;
        QTest::newRow("offscreen") << QByteArray("-") << QByteArray("-") << "offscreen" << QByteArray("none")
                                   << QByteArray("-") << false;
        QTest::newRow("X11, background effects chosen") << QByteArray("-") << QByteArray("-") << "xcb"
                                                        << QByteArray("-") << QByteArray("-") << true;
        // The Quick back end follows the OpenGL variable and not the effects flag: the user's own
        // "none" still leads to "software" although effects are wanted.
        QTest::newRow("X11, effects and the user's choice") << QByteArray("none") << QByteArray("-") << "xcb"
                                                            << QByteArray("none") << QByteArray("software") << true;
    }
    void softwareRendering()
    {
        QFETCH(QByteArray, glBefore);
        QFETCH(QByteArray, quickBefore);
        QFETCH(QString, platform);
        QFETCH(QByteArray, gl);
        QFETCH(QByteArray, quick);
        QFETCH(bool, effects);
        const auto set = [](const char *name, const QByteArray &value) {
            if (value == "-")
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        // An unset variable reads as "-", so a variable wrongly set to an empty text would not
        // pass for an unset one.
        const auto get = [](const char *name) { return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray("-"); };
        set("QT_XCB_GL_INTEGRATION", glBefore);
        set("QT_QUICK_BACKEND", quickBefore);
        // The order matters: the second step depends on the OpenGL variable as the first has left
        // it.
        KTStartupEnvironment::preferSoftwareRendering(effects);
        KTStartupEnvironment::completeSoftwareRendering(platform);
        QCOMPARE(get("QT_XCB_GL_INTEGRATION"), gl);
        QCOMPARE(get("QT_QUICK_BACKEND"), quick);
        qunsetenv("QT_XCB_GL_INTEGRATION");
        qunsetenv("QT_QUICK_BACKEND");
    }

    // The rows fix an order of precedence: the user's own choice, then root, then missing
    // namespaces. Root without namespaces is therefore OffAsRoot, and root with the user's
    // variable is OffByUser.
    void webSandbox_data()
    {
        using S = KTStartupEnvironment::WebSandbox;
        QTest::addColumn<bool>("root");
        QTest::addColumn<bool>("namespaces");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<S>("expected");
        QTest::newRow("a user, namespaces") << false << true << QByteArray() << QByteArray() << S::On;
        QTest::newRow("a user, other switches") << false << true << QByteArray() << QByteArray("--enable-logging") << S::On;
        QTest::newRow("root") << true << true << QByteArray() << QByteArray() << S::OffAsRoot;
        QTest::newRow("root, no namespaces") << true << false << QByteArray() << QByteArray() << S::OffAsRoot;
        QTest::newRow("a user, no namespaces") << false << false << QByteArray() << QByteArray() << S::OffNoNamespaces;
        QTest::newRow("the user's variable") << true << true << QByteArray("1") << QByteArray() << S::OffByUser;
        QTest::newRow("the user's switch") << true << true << QByteArray() << QByteArray("--a --no-sandbox") << S::OffByUser;
        // "--no-sandbox" is only the beginning of this switch, so a plain text search would report
        // OffByUser. Switches have to be compared whole, which leaves root as the reason.
        QTest::newRow("a longer switch is another") << true << true << QByteArray() << QByteArray("--no-sandbox-x")
                                                    << S::OffAsRoot;
    }
    void webSandbox()
    {
        QFETCH(bool, root);
        QFETCH(bool, namespaces);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, flags);
        QFETCH(KTStartupEnvironment::WebSandbox, expected);
        const auto choice = KTStartupEnvironment::webSandbox(root, namespaces, variable, flags);
        QCOMPARE(choice, expected);
        // One line exactly when the program left the sandbox off.
        const QString line = KTStartupEnvironment::webSandboxLogLine(choice);
        // Comparing two truth values checks both directions: a missing line for OffAsRoot fails,
        // and so does a needless one for On.
        QCOMPARE(line.isEmpty(), choice == KTStartupEnvironment::WebSandbox::On
                                     || choice == KTStartupEnvironment::WebSandbox::OffByUser);
        if (choice == KTStartupEnvironment::WebSandbox::OffAsRoot)
            QVERIFY(line.contains(QLatin1String("root")));
    }

    // This process as the program meets it: as root the sandbox goes off through the variable the
    // engine reads; as a user it stays on wherever user namespaces can be made.
    void webSandboxAppliedHere()
    {
        const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        const auto choice = KTStartupEnvironment::applyWebSandbox();
        const QByteArray after = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        // Comes before the checks, because a failing QCOMPARE returns from the test at once.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
        // Root is asked about first, in the same precedence as the table: OffAsRoot is expected
        // even where namespaces can be made.
        if (::geteuid() == 0) {
            QCOMPARE(choice, KTStartupEnvironment::WebSandbox::OffAsRoot);
            QCOMPARE(after, QByteArray("1"));
        } else if (KTStartupEnvironment::userNamespacesUsable()) {
            QCOMPARE(choice, KTStartupEnvironment::WebSandbox::On);
            QVERIFY(after.isEmpty());
        } else {
            QCOMPARE(choice, KTStartupEnvironment::WebSandbox::OffNoNamespaces);
            QCOMPARE(after, QByteArray("1"));
        }
    }

    // Start-up puts the program's switches and the memory switches each once into the variable
    // the engine reads, after the user's own.
    void prepareMergesEveryPiece_data()
    {
        QTest::addColumn<QByteArray>("current"); // "-": unset
        QTest::addColumn<QByteArray>("expected");
        const QByteArray both = switches() + ' ' + KTStartupEnvironment::webEngineMemorySwitches();
        QTest::newRow("unset") << QByteArray("-") << both;
        QTest::newRow("user switch first") << QByteArray("--enable-logging") << "--enable-logging " + both;
        QTest::newRow("both there") << both << both;
        // Each piece is looked for on its own: the first is found and left alone, only the memory
        // switches are appended, and the result equals that of the "unset" row.
        QTest::newRow("program switches there") << switches() << both;
    }
    void prepareMergesEveryPiece()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        // The guard also runs when a check below fails and returns early, so no row leaks its
        // values into the next.
        const auto restore = keptEnvironment({"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX",
                                              "QT_XCB_GL_INTEGRATION", "MALLOC_MMAP_THRESHOLD_"});
        current == "-" ? qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS") : qputenv("QTWEBENGINE_CHROMIUM_FLAGS", current);
        const QByteArrayList pieces{switches(), KTStartupEnvironment::webEngineMemorySwitches()};
        KTStartupEnvironment::prepareProcess(pieces, false);
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), expected);
        // A second start-up must find both pieces and add nothing, as when a process inherits the
        // variable from one that has already prepared it.
        KTStartupEnvironment::prepareProcess(pieces, false);
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), expected);
    }

    // The last column is the threshold, a bar and the tunables as the child prints them. The
    // program's 131072 (128 KiB) is set only if the user has given neither a threshold nor the
    // mmap_threshold tunable; an unrelated tunable such as arena_max does not hold it back.
    void largeBlockThreshold_data()
    {
        QTest::addColumn<QByteArray>("threshold");
        QTest::addColumn<QByteArray>("tunables");
        QTest::addColumn<QByteArray>("childSees");
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray("131072|");
        QTest::newRow("the user's threshold") << QByteArray("65536") << QByteArray() << QByteArray("65536|");
        QTest::newRow("the user's tunable") << QByteArray() << QByteArray("glibc.malloc.mmap_threshold=262144")
                                            << QByteArray("|glibc.malloc.mmap_threshold=262144");
        QTest::newRow("other tunables") << QByteArray() << QByteArray("glibc.malloc.arena_max=2")
                                        << QByteArray("131072|glibc.malloc.arena_max=2");
    }
    // What a process started after start-up (the web engine's) is given for glibc's allocator.
    void largeBlockThreshold()
    {
        QFETCH(QByteArray, threshold);
        QFETCH(QByteArray, tunables);
        QFETCH(QByteArray, childSees);
        const auto restore = keptEnvironment({"MALLOC_MMAP_THRESHOLD_", "GLIBC_TUNABLES"});
        // An empty column stands for an unset variable here, unlike the "-" of the tables above.
        threshold.isEmpty() ? qunsetenv("MALLOC_MMAP_THRESHOLD_") : qputenv("MALLOC_MMAP_THRESHOLD_", threshold);
        tunables.isEmpty() ? qunsetenv("GLIBC_TUNABLES") : qputenv("GLIBC_TUNABLES", tunables);
        KTStartupEnvironment::fixLargeBlockThreshold();
        QProcess child;
        // The child is given no environment of its own, so it inherits this process's, changes
        // included. The shell prints an unset variable as nothing, hence "131072|" when there are
        // no tunables.
        child.start("/bin/sh", {"-c", R"(printf '%s|%s' "$MALLOC_MMAP_THRESHOLD_" "$GLIBC_TUNABLES")"});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.readAllStandardOutput(), childSees);
    }

    // A block of 1024 or 256 KiB lies above the fixed 131072 bytes and stays mapped, where a
    // moving bound would have sent the second allocation to the heap. The 200 KiB rows use 204800
    // bytes, above 131072 but below the user's 262144, so "heap" proves that the user's bound is
    // the one in force.
    void ownLargeBlockThreshold_data()
    {
        QTest::addColumn<QByteArray>("threshold");
        QTest::addColumn<QByteArray>("tunables");
        QTest::addColumn<int>("blockKiB");
        QTest::addColumn<QByteArray>("placement");
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << 1024 << QByteArray("mapped");
        QTest::newRow("nothing set, twice the bound") << QByteArray() << QByteArray() << 256 << QByteArray("mapped");
        QTest::newRow("the user's larger threshold") << QByteArray("262144") << QByteArray() << 200 << QByteArray("heap");
        QTest::newRow("the user's tunable") << QByteArray() << QByteArray("glibc.malloc.mmap_threshold=262144") << 200
                                            << QByteArray("heap");
        QTest::newRow("other tunables") << QByteArray() << QByteArray("glibc.malloc.arena_max=2") << 1024
                                        << QByteArray("mapped");
    }
    // The bound in force in the program's own process after its start-up, read from where a large
    // block lands there.
    void ownLargeBlockThreshold()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The address sanitizer's allocator serves every block here, not glibc's");
#endif
        QFETCH(QByteArray, threshold);
        QFETCH(QByteArray, tunables);
        QFETCH(int, blockKiB);
        QFETCH(QByteArray, placement);
        // The variables go into the child's environment and not into this process's, since glibc
        // reads them as a process starts. Both are removed first, so that settings of the
        // surrounding session cannot decide a row.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("MALLOC_MMAP_THRESHOLD_");
        env.remove("GLIBC_TUNABLES");
        if (!threshold.isEmpty())
            env.insert("MALLOC_MMAP_THRESHOLD_", QString::fromLatin1(threshold));
        if (!tunables.isEmpty())
            env.insert("GLIBC_TUNABLES", QString::fromLatin1(tunables));
        QProcess child;
        child.setProcessEnvironment(env);
        // The table counts in KiB and the switch takes bytes: 200 becomes 204800.
        child.start(QCoreApplication::applicationFilePath(), {placementSwitch, QString::number(blockKiB * 1024)});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), placement);
    }

    // With nothing to add, no separating space may be left behind either: "--x" stays "--x", and
    // empty stays empty.
    void emptySwitchTextChangesNothing()
    {
        QCOMPARE(KTStartupEnvironment::mergedSwitches("--x", {}), QByteArray("--x"));
        QCOMPARE(KTStartupEnvironment::mergedSwitches({}, {}), QByteArray());
    }
};

int main(int argc, char **argv)
{
    // Answered before the application object and QtTest come into play: start-up then runs first
    // in the child, and no test log mixes with the one word on standard output.
    if (argc == 3 && qstrcmp(argv[1], placementSwitch) == 0)
        return reportPlacement(std::strtoull(argv[2], nullptr, 10));
    QCoreApplication app(argc, argv);
    tst_StartupFlags test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startupflags.moc"
