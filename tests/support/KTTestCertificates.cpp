#include "KTTestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
bool runOpenssl(const QStringList &args, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl %1 failed: %2").arg(args.join(' '), QString::fromUtf8(p.readAll()));
        return false;
    }
    return true;
}
} // namespace

bool KTTestCertificates::create(const QString &folder, const QStringList &ipAddresses, QString *error)
{
    QDir().mkpath(folder);
    m_ca = folder + QStringLiteral("/ca.pem");
    m_cert = folder + QStringLiteral("/server.pem");
    m_key = folder + QStringLiteral("/server.key");
    const QString caKey = folder + QStringLiteral("/ca.key");
    const QString csr = folder + QStringLiteral("/server.csr");
    const QString ext = folder + QStringLiteral("/server.ext");

    QStringList sans{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
    for (const QString &ip : ipAddresses)
        sans << QStringLiteral("IP:") + ip;
    sans.removeDuplicates();
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly))
        return false;
    extFile.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + sans.join(',').toUtf8() + "\n");
    extFile.close();

    return runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", caKey, "-out", m_ca, "-days", "2", "-subj", "/CN=Keltrano Test CA"},
                      error)
        && runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       m_key, "-out", csr, "-subj", "/CN=localhost"},
                      error)
        && runOpenssl({"x509", "-req", "-in", csr, "-CA", m_ca, "-CAkey", caKey, "-CAcreateserial", "-out", m_cert,
                       "-days", "2", "-extfile", ext},
                      error);
}

void KTTestCertificates::trustInThisProcess() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(m_ca));
    QSslConfiguration::setDefaultConfiguration(config);
}
