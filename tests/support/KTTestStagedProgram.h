#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

// This test program run again as a program of its own (a window, the whole controller) that
// reports each step as a "stage" line of JSON on its standard output; what it writes to standard
// error is its log. Ended (after 15 s, by force) when it goes out of scope.
class KTTestStagedProgram
{
public:
    explicit KTTestStagedProgram(const QStringList &arguments,
                                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), arguments);
    }
    ~KTTestStagedProgram()
    {
        if (!process.waitForFinished(15000))
            process.kill();
        process.waitForFinished(5000);
    }
    KTTestStagedProgram(const KTTestStagedProgram &) = delete;
    KTTestStagedProgram &operator=(const KTTestStagedProgram &) = delete;

    // The next "stage" line (other output, a library's debug lines, is skipped); empty when the
    // program ended or the wait ran out first.
    QJsonObject nextStage(int ms)
    {
        QJsonObject seen;
        (void)QTest::qWaitFor(
            [&] {
                readLog();
                m_out += process.readAllStandardOutput();
                qsizetype end;
                while (seen.isEmpty() && (end = m_out.indexOf('\n')) >= 0) {
                    if (m_out.startsWith("stage "))
                        seen = QJsonDocument::fromJson(m_out.mid(6, end - 6)).object();
                    m_out.remove(0, end + 1);
                }
                return !seen.isEmpty() || process.state() == QProcess::NotRunning;
            },
            ms);
        return seen;
    }
    // What it wrote to standard error so far.
    const QByteArray &readLog()
    {
        m_log += process.readAllStandardError();
        return m_log;
    }

    // In the staged program: one "stage" line, what it saw with the stage's name.
    static void say(const QString &stage, QJsonObject seen = {})
    {
        seen.insert(QStringLiteral("stage"), stage);
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        out.write("stage " + QJsonDocument(seen).toJson(QJsonDocument::Compact) + '\n');
        out.flush(); // a pipe: without it the line would wait in the C library's buffer
    }

    QProcess process;

private:
    QByteArray m_out, m_log;
};
