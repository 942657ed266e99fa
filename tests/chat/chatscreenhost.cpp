// A program that hosts the chat screen on its own, for tests that kill it mid-send:
//   chatscreenhost --ca ca.pem --primary host --secondary host [--send text]
// It connects to the chat service, opens conversation A-1 and, with --send, sends the text once
// the conversation is loaded. It prints "sent" when the message has left.
#include "ChatInputTextEdit.h"
#include "ChatViewController.h"
#include "KTSocketIOClient.h"

#include <QApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString ca, primary, secondary, text;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == "--ca")
            ca = args.at(i + 1);
        else if (args.at(i) == "--primary")
            primary = args.at(i + 1);
        else if (args.at(i) == "--secondary")
            secondary = args.at(i + 1);
        else if (args.at(i) == "--send")
            text = args.at(i + 1);
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(ca));
    QSslConfiguration::setDefaultConfiguration(config);
    KTSocketIOClient::setAPIHostProviders([primary] { return primary; }, [secondary] { return secondary; });

    ChatViewController screen;
    screen.resize(900, 600);
    screen.show();
    screen.connectSocketIO();
    auto *poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [&] {
        if (text.isEmpty() || screen.conversations.isEmpty())
            return;
        for (const auto &c : std::as_const(screen.conversations)) {
            if (c->uuid == "A-1")
                screen.selectConversation(c);
        }
        setTextAndMoveCursorToEnd(screen.inputTextEdit, text);
        screen.sendCurrentMessage();
        text.clear();
        std::puts("sent");
        std::fflush(stdout);
    });
    poll->start(20);
    return app.exec();
}
