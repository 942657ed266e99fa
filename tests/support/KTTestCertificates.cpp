/*
 * Runs openssl to make a short-lived CA and a server certificate signed by it, then adds that CA
 * to Qt's default TLS configuration or to the user's NSS database. create() must come first, since
 * it sets the paths that both trust methods read. Each external command goes through one helper,
 * which blocks until the tool ends.
 */
#include "KTTestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
bool runTool(const QString &tool, const QStringList &args, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    // A tool that cannot start, crashes, exits non-zero or runs past 30 seconds counts as failed.
    // The merged channels put its standard error into the message too.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 %2 failed: %3").arg(tool, args.join(' '), QString::fromUtf8(p.readAll()));
        return false;
    }
    return true;
}

bool runOpenssl(const QStringList &args, QString *error)
{
    return runTool(QStringLiteral("openssl"), args, error);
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

    // The order matters: the last step signs the second step's request with the first step's CA
    // key, and && stops at the first failure. -nodes leaves the keys unencrypted, so no passphrase
    // is asked for.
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
    // This changes a copy, which takes effect once set back as the default, for connections made
    // afterwards.
    config.addCaCertificates(QSslCertificate::fromPath(m_ca));
    QSslConfiguration::setDefaultConfiguration(config);
}

bool KTTestCertificates::trustInNssDatabase(QString *error) const
{
    const QString folder = QDir::homePath() + QStringLiteral("/.pki/nssdb");
    const QString db = QStringLiteral("sql:") + folder;
    if (!QFile::exists(folder + QStringLiteral("/cert9.db"))) {
        if (!QDir().mkpath(folder)
            || !runTool(QStringLiteral("certutil"), {"-N", "-d", db, "--empty-password"}, error))
            return false;
    }
    // One nickname per CA file, so several stand-ins of one test can all be trusted.
    const QString nickname = QStringLiteral("Keltrano Test CA %1").arg(qHash(m_ca), 0, 16);
    // "C,," trusts the CA for issuing TLS server certificates only.
    return runTool(QStringLiteral("certutil"), {"-A", "-d", db, "-n", nickname, "-t", "C,,", "-i", m_ca}, error);
}
