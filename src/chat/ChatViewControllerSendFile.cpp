// Sending one file into the open conversation.
#include "ChatViewController.h"

void ChatViewController::sendFileWithData(const QByteArray &data, const QString &fileName)
{
    if (!selectedConversation) {
        qInfo().noquote() << QStringLiteral("[ChatViewController] No conversation selected for file send");
        return;
    }
    qInfo().noquote() << QStringLiteral("[ChatViewController] Sending file: ") + fileName + QStringLiteral(" (")
            + QString::number(data.size()) + QStringLiteral(" bytes)");
}
