#pragma once

#include "KTTestCertificates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the loopback stand-in of the hosted service for one test, on an address pair of its own
// (127.a.b.1 primary, 127.a.b.2 secondary), so the contract's fixed ports never collide between
// tests running side by side. Also makes this process trust the stand-in's throw-away CA.
class KTTestStandIn
{
public:
    KTTestStandIn() = default;
    ~KTTestStandIn();

    // modules: names under standin/modules to load (empty: all). extraArgs go to server.js.
    bool start(const QStringList &modules = {}, const QStringList &extraArgs = {});
    void stop();
    bool isRunning() const;
    // The service's process (0 when none runs), for a test that ends it after its own objects.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    QString primaryHost() const { return m_primary; }
    QString secondaryHost() const { return m_secondary; }
    QString baseUrl(bool secondary, int port) const;
    const KTTestCertificates &certificates() const { return m_certs; }
    QString lastError() const { return m_error; }

    // Fault injection per host ("primary"/"secondary") and port (0: every port):
    // "down" refuses connections, "blackhole" accepts and never answers, "respond" answers with
    // status/body after delayMs, "delay" serves normally after delayMs, "none" clears. A "respond"
    // or "delay" fault with a count > 0 applies to that many next requests only.
    bool setFault(const QString &role, int port, const QString &mode, int status = 0, const QByteArray &body = {},
                  int delayMs = 0, int count = 0);
    bool reset();
    // Gates: requests held at a gate (a "hold" fault, or a module override with "hold") wait
    // unanswered until it is released, so a test orders replies itself instead of guessing with
    // delays. heldAt: how many wait at the gate now (-1: no answer).
    int heldAt(const QString &gate);
    bool release(const QString &gate);
    // A "hold" fault: the next `count` requests (0: all) to that host and port wait at the gate
    // `gate`, armed anew, until it is released.
    bool holdAt(const QString &role, int port, const QString &gate, int count = 1);
    // What the stand-in received, oldest first; each entry has role, host, port, method, url,
    // headers (lower-case names), rawHeaders (names and values as sent, in order) and body.
    QJsonArray requests(const QString &role = {}, int port = 0);
    QJsonObject state();
    bool setState(const QJsonObject &patch);

    // A raw call to the control port, for module-specific test controls.
    QByteArray control(const QByteArray &method, const QString &path, const QByteArray &body = {},
                       int *status = nullptr);

    static QString sourceDir();

private:
    QProcess *m_process = nullptr;
    KTTestCertificates m_certs;
    QString m_primary, m_secondary, m_error;
    int m_controlPort = 0;
};
