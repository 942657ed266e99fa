#include "ChatSharePicker.h"

#include "ChatElidedLabel.h"
#include "ChatMessageLayout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

ChatSharePicker::ChatSharePicker(const QList<ChatConversationPtr> &conversations, qint64 currentUserId,
                                 const QString &prompt, QWidget *parent)
    : QDialog(parent)
    , filteredConversations(conversations)
    , allConversations(conversations)
    , userId(currentUserId)
{
    setWindowTitle(QStringLiteral("Send to Keltrano Chat"));
    setFixedSize(420, 470);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 16);
    layout->setSpacing(8);

    auto *title = new QLabel(QStringLiteral("Send to Keltrano Chat"), this);
    title->setFont(chatFont(15, 700));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *promptLabel = new ChatElidedLabel(this);
    promptLabel->setObjectName(QStringLiteral("sharePrompt"));
    promptLabel->setText(prompt.isEmpty() ? QStringLiteral("Choose a conversation:") : prompt);
    promptLabel->setFont(chatFont(11, 400));
    promptLabel->setColorRole(ChatElidedLabel::Secondary);
    promptLabel->setAlignment(Qt::AlignCenter);
    promptLabel->setElideMode(Qt::ElideRight);
    layout->addWidget(promptLabel);

    searchField = new QLineEdit(this);
    searchField->setPlaceholderText(QStringLiteral("Search by name or @handle\u2026"));
    searchField->setClearButtonEnabled(true);
    layout->addWidget(searchField);

    list = new QListWidget(this);
    list->setUniformItemSizes(true);
    layout->addWidget(list, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *send = new QPushButton(QStringLiteral("Send"), this);
    send->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    layout->addLayout(buttons);

    connect(searchField, &QLineEdit::textChanged, this, &ChatSharePicker::applyFilter);
    connect(list, &QListWidget::itemDoubleClicked, this, &ChatSharePicker::confirmSelection);
    connect(cancel, &QPushButton::clicked, this, [this] { finish({}); });
    connect(send, &QPushButton::clicked, this, &ChatSharePicker::confirmSelection);
    connect(this, &QDialog::rejected, this, [this] { finish({}); });

    populateList();
}

void ChatSharePicker::openWithCompletion(std::function<void(const ChatConversationPtr &)> callback)
{
    completion = std::move(callback);
    if (parentWidget() && parentWidget()->isVisible())
        setWindowModality(Qt::WindowModal);
    open();
    searchField->setFocus();
}

void ChatSharePicker::finish(const ChatConversationPtr &conversation)
{
    if (finished)
        return;
    finished = true;
    auto callback = std::move(completion);
    completion = nullptr;
    hide();
    deleteLater();
    if (callback)
        callback(conversation);
}

void ChatSharePicker::confirmSelection()
{
    const int row = list->currentRow();
    if (row < 0 || row >= filteredConversations.size()) {
        QApplication::beep();
        return;
    }
    finish(filteredConversations.at(row));
}

void ChatSharePicker::applyFilter()
{
    const QString query = searchField->text().trimmed().toLower();
    if (query.isEmpty()) {
        filteredConversations = allConversations;
    } else {
        filteredConversations.clear();
        for (const ChatConversationPtr &c : std::as_const(allConversations)) {
            bool match = c->displayName(userId).toLower().contains(query);
            for (int i = 0; !match && i < c->participants.size(); ++i) {
                const ChatParticipantPtr &p = c->participants.at(i);
                match = p->useridHandle.toLower().contains(query) || p->contactName.toLower().contains(query)
                    || p->displayName().toLower().contains(query);
            }
            if (match)
                filteredConversations << c;
        }
    }
    populateList();
}

void ChatSharePicker::populateList()
{
    list->clear();
    for (const ChatConversationPtr &c : std::as_const(filteredConversations)) {
        QString text = c->displayName(userId);
        if (text.isEmpty())
            text = QStringLiteral("Conversation");
        if (c->isStarred)
            text.prepend(QStringLiteral("\u2605  "));
        auto *item = new QListWidgetItem(text, list);
        item->setSizeHint(QSize(0, 28));
    }
    if (!filteredConversations.isEmpty())
        list->setCurrentRow(0);
}
