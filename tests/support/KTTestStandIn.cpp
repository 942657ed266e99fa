#include "KTTestStandIn.h"
#include "KTTestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

KTTestStandIn::~KTTestStandIn()
{
    stop();
}

QString KTTestStandIn::sourceDir()
{
    const QByteArray env = qgetenv("KT_SOURCE_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QDir::currentPath();
}

QString KTTestStandIn::baseUrl(bool secondary, int port) const
{
    return QStringLiteral("https://%1:%2").arg(secondary ? m_secondary : m_primary).arg(port);
}

bool KTTestStandIn::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool KTTestStandIn::start(const QStringList &modules, const QStringList &extraArgs)
{
    stop();
    const QString tmp = qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const quint32 a = QRandomGenerator::global()->bounded(1, 255);
        const quint32 b = QRandomGenerator::global()->bounded(0, 256);
        m_primary = QStringLiteral("127.%1.%2.1").arg(a).arg(b);
        m_secondary = QStringLiteral("127.%1.%2.2").arg(a).arg(b);
        const QString certDir = tmp + QStringLiteral("/standin-certs-%1-%2").arg(a).arg(b);
        if (!m_certs.create(certDir, {m_primary, m_secondary}, &m_error))
            return false;
        m_certs.trustInThisProcess();

        m_process = new QProcess;
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setReadChannel(QProcess::StandardOutput);
        QStringList args{sourceDir() + QStringLiteral("/standin/server.js"), "--primary", m_primary,
                         "--secondary", m_secondary, "--cert", m_certs.certPath(), "--key", m_certs.keyPath(),
                         "--ca", m_certs.caPath()};
        if (!modules.isEmpty())
            args << "--modules" << modules.join(',');
        args << extraArgs;
        ktEndWithTest(*m_process);
        m_process->start(QStringLiteral("node"), args);
        QElapsedTimer timer;
        timer.start();
        QByteArray line;
        while (timer.elapsed() < 20000 && m_process->state() != QProcess::NotRunning) {
            if (m_process->canReadLine()) {
                line = m_process->readLine();
                break;
            }
            m_process->waitForReadyRead(100);
        }
        const QJsonObject ready = QJsonDocument::fromJson(line).object();
        if (ready.value("ready").toBool()) {
            m_controlPort = ready.value("control").toInt();
            return true;
        }
        m_error = QString::fromUtf8(line + m_process->readAllStandardError());
        stop();
        if (!m_error.contains("EADDRINUSE"))
            return false;
    }
    return false;
}

void KTTestStandIn::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    delete m_process;
    m_process = nullptr;
    m_controlPort = 0;
}

QByteArray KTTestStandIn::control(const QByteArray &method, const QString &path, const QByteArray &body, int *status)
{
    if (status)
        *status = 0;
    if (!m_controlPort)
        return {};
    // A manager of its own, so control calls never share connections with the code under test.
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_controlPort).arg(path)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray out = reply->readAll();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return out;
}

bool KTTestStandIn::setFault(const QString &role, int port, const QString &mode, int status, const QByteArray &body,
                             int delayMs, int count)
{
    QJsonObject f{{"host", role}, {"mode", mode}, {"port", port}, {"status", status}, {"delayMs", delayMs},
                  {"body", QString::fromUtf8(body)}};
    if (count > 0)
        f["count"] = count;
    int code = 0;
    control("POST", "/fault", QJsonDocument(f).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

bool KTTestStandIn::reset()
{
    int code = 0;
    control("POST", "/reset", "{}", &code);
    return code == 200;
}

int KTTestStandIn::heldAt(const QString &gate)
{
    int code = 0;
    const QByteArray out = control("GET", QStringLiteral("/gate?name=") + QUrl::toPercentEncoding(gate), {}, &code);
    return code == 200 ? QJsonDocument::fromJson(out).object().value("held").toInt() : -1;
}

bool KTTestStandIn::release(const QString &gate)
{
    int code = 0;
    control("POST", "/gate/release", QJsonDocument(QJsonObject{{"name", gate}}).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

bool KTTestStandIn::holdAt(const QString &role, int port, const QString &gate, int count)
{
    int code = 0;
    control("POST", "/gate", QJsonDocument(QJsonObject{{"name", gate}}).toJson(QJsonDocument::Compact), &code);
    if (code != 200)
        return false;
    QJsonObject f{{"host", role}, {"mode", "hold"}, {"port", port}, {"gate", gate}};
    if (count > 0)
        f["count"] = count;
    control("POST", "/fault", QJsonDocument(f).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

QJsonArray KTTestStandIn::requests(const QString &role, int port)
{
    QUrlQuery q;
    if (!role.isEmpty())
        q.addQueryItem("role", role);
    if (port)
        q.addQueryItem("port", QString::number(port));
    const QString path = QStringLiteral("/requests") + (q.isEmpty() ? QString() : "?" + q.toString());
    return QJsonDocument::fromJson(control("GET", path)).array();
}

QJsonObject KTTestStandIn::state()
{
    return QJsonDocument::fromJson(control("GET", "/state")).object();
}

bool KTTestStandIn::setState(const QJsonObject &patch)
{
    int code = 0;
    control("POST", "/state", QJsonDocument(patch).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}
