#pragma once

#include <QString>
#include <QStringList>

// A throw-away CA and a server certificate for loopback addresses, made with the openssl command
// line in the test's own folder. Only the test process trusts the CA.
class KTTestCertificates
{
public:
    // Creates ca.pem, server.pem and server.key under `folder` with the given IP addresses (plus
    // 127.0.0.1 and "localhost") as subject alternative names. Returns false with a message on failure.
    bool create(const QString &folder, const QStringList &ipAddresses, QString *error = nullptr);
    // Adds the CA to the default TLS configuration of this process.
    void trustInThisProcess() const;
    // Adds the CA to the NSS database under $HOME/.pki/nssdb, the only trust store QtWebEngine
    // reads; creates the database when missing. Call it before the first page opens a connection.
    bool trustInNssDatabase(QString *error = nullptr) const;

    QString caPath() const { return m_ca; }
    QString certPath() const { return m_cert; }
    QString keyPath() const { return m_key; }

private:
    QString m_ca, m_cert, m_key;
};
