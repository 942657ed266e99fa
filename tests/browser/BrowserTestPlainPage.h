#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// A plain-HTTP web server of the test's own on a loopback address: every request gets the same
// page, a login page (a form with a user name and a password field) unless told otherwise.
class BrowserTestPlainPage : public QTcpServer
{
public:
    void setPage(const QByteArray &html) { m_body = html; }
    bool listen(const QString &host)
    {
        m_host = host;
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                                  "Content-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return QTcpServer::listen(QHostAddress(host), 0);
    }
    QString url() const { return QStringLiteral("http://%1:%2/signin").arg(m_host).arg(serverPort()); }

private:
    QString m_host;
    QByteArray m_body = "<!doctype html><html><head><title>Plain sign in</title></head><body>"
                        "<form id=\"login\" method=\"post\" action=\"/\"><input type=\"text\" "
                        "name=\"username\" id=\"user\"><input type=\"password\" name=\"password\" "
                        "id=\"pw\"></form></body></html>";
};
