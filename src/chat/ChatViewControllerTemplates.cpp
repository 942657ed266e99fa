// Message templates: fetched from the service, merged with the other party's details, edited in a
// small dialog and sent as an ordinary message.
#include "ChatViewController.h"

#include "ChatInputTextEdit.h"
#include "Contact.h"
#include "ContactManager.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTSocketIOClient.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

QPair<QString, QString> chatSplitName(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QStringList parts = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    return {parts.constFirst(), parts.mid(1).join(QLatin1Char(' '))};
}

void ChatViewController::showTemplatePanel()
{
    const QString apiKey = currentApiKey();
    if (!selectedConversation || apiKey.isEmpty() || !socketClient)
        return;
    // The templates are merged for the conversation they were asked for; a reply that comes after
    // the user moved on is dropped.
    const QString conversationUuid = selectedConversation->uuid;
    emitEvent(
        QStringLiteral("get_templates"), apiKey,
        [this, conversationUuid](const QVariantList &args) {
            if (selectedConversation && selectedConversation->uuid == conversationUuid && !templateDialog)
                handleTemplatesReply(args);
        },
        10);
}

void ChatViewController::handleTemplatesReply(const QVariantList &arguments)
{
    auto noTemplates = [this] {
        showAlert(QStringLiteral("No Templates Available"),
                  QStringLiteral("There are no message templates configured for this account."), false);
    };
    if (arguments.isEmpty()) {
        noTemplates();
        return;
    }
    const QVariantList candidates = arguments.size() == 1 && KTJson::isList(arguments.constFirst())
                                        ? arguments.constFirst().toList()
                                        : arguments;
    QVariantList kept;
    for (const QVariant &candidate : candidates) {
        if (!KTJson::isMap(candidate))
            continue;
        const QVariantMap t = candidate.toMap();
        if (KTJson::isNull(t.value(QStringLiteral("label"))) || KTJson::isNull(t.value(QStringLiteral("message_template"))))
            continue;
        kept.append(t);
    }
    if (kept.isEmpty()) {
        noTemplates();
        return;
    }
    messageTemplates = kept;
    QPointer<ChatViewController> self = this;
    resolveContactForMerge([self](const Contact *contact) {
        if (!self)
            return;
        self->mergeContact = contact ? QSharedPointer<Contact>::create(*contact) : QSharedPointer<Contact>();
        self->presentTemplateDialog();
    });
}

void ChatViewController::resolveContactForMerge(std::function<void(const Contact *)> done)
{
    ChatParticipantPtr other;
    if (selectedConversation) {
        for (const auto &p : selectedConversation->participants) {
            if (p->userId != currentUserId) {
                other = p;
                break;
            }
        }
    }
    mergeParticipant = other;
    if (!other) {
        done(nullptr);
        return;
    }
    if (other->outsideNumber.isEmpty()) {
        mergeName = other->contactName.trimmed();
        done(nullptr);
        return;
    }
    const QString number = other->outsideNumber;
    const QString name = other->contactName.trimmed();
    ContactManager::instance()->searchContactsByPhone(
        number, this, [this, number, name, done](const QList<Contact> &contacts, const QString &) {
            if (!contacts.isEmpty()) {
                mergeName.clear();
                done(&contacts.constFirst());
                return;
            }
            if (!name.isEmpty()) {
                mergeName = name;
                done(nullptr);
                return;
            }
            KTLoginManager::instance()->fetchCNAMForPhoneNumber(number, this, [this, done](const QVariantMap &data, const QString &) {
                mergeName = KTJson::stringValue(data, QStringLiteral("name")).trimmed();
                done(nullptr);
            });
        });
}

void ChatViewController::presentTemplateDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Template Message"));
    dialog->resize(450, 350);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 16, 16, 12);

    auto *top = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Template:"), dialog);
    QFont labelFont = QApplication::font();
    labelFont.setPixelSize(13);
    labelFont.setWeight(QFont::Medium);
    label->setFont(labelFont);
    top->addWidget(label);
    templateCombo = new QComboBox(dialog);
    for (const QVariant &t : std::as_const(messageTemplates)) {
        const QString text = KTJson::stringValue(t.toMap(), QStringLiteral("label"));
        templateCombo->addItem(text.isEmpty() ? QStringLiteral("Untitled") : text);
    }
    top->addWidget(templateCombo, 1);
    layout->addLayout(top);

    templatePreview = new QPlainTextEdit(dialog);
    QFont previewFont = QApplication::font();
    previewFont.setPixelSize(13);
    previewFont.setWeight(QFont::Normal);
    templatePreview->setFont(previewFont);
    layout->addWidget(templatePreview, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *send = new QPushButton(QStringLiteral("Send"), dialog);
    send->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(send, &QPushButton::clicked, this, &ChatViewController::sendTemplateFromDialog);
    connect(templateCombo, &QComboBox::currentIndexChanged, this, &ChatViewController::updateTemplatePreview);
    connect(dialog, &QDialog::finished, this, &ChatViewController::clearTemplateState);
    updateTemplatePreview();

    templateDialog = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void ChatViewController::updateTemplatePreview()
{
    if (!templateCombo || !templatePreview)
        return;
    const int i = templateCombo->currentIndex();
    if (i < 0 || i >= messageTemplates.size())
        return;
    const QString text = KTJson::stringValue(messageTemplates.at(i).toMap(), QStringLiteral("message_template"));
    templatePreview->setPlainText(mergeTemplate(text, mergeContact.data(), mergeParticipant));
}

void ChatViewController::sendTemplateFromDialog()
{
    if (!templatePreview || !templateDialog)
        return;
    const QString text = templatePreview->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    templateDialog->accept();
    setTextAndMoveCursorToEnd(inputTextEdit, text);
    sendCurrentMessage();
}

void ChatViewController::clearTemplateState()
{
    templateDialog = nullptr;
    templateCombo = nullptr;
    templatePreview = nullptr;
    messageTemplates.clear();
    mergeParticipant.reset();
    mergeContact.reset();
    mergeName.clear();
}

QString ChatViewController::mergeTemplate(const QString &text, const Contact *contact,
                                          const ChatParticipantPtr &participant) const
{
    QString first = QStringLiteral("{{first_name}}");
    QString last = QStringLiteral("{{last_name}}");
    QString full = QStringLiteral("{{full_name}}");
    QString company = QStringLiteral("{{company}}");
    QString phone = QStringLiteral("{{phone}}");
    const QString outside = participant ? participant->outsideNumber : QString();
    if (contact) {
        if (!contact->firstname.isEmpty())
            first = contact->firstname;
        if (!contact->lastname.isEmpty())
            last = contact->lastname;
        if (!contact->displayName().isEmpty())
            full = contact->displayName();
        if (!contact->organization.isEmpty())
            company = contact->organization;
        if (!outside.isEmpty())
            phone = outside;
        else if (!contact->primaryPhoneNumber().isEmpty())
            phone = contact->primaryPhoneNumber();
    } else {
        if (!mergeName.isEmpty()) {
            const auto [f, l] = chatSplitName(mergeName);
            if (!f.isEmpty())
                first = f;
            if (!l.isEmpty())
                last = l;
            full = mergeName;
        }
        if (!outside.isEmpty())
            phone = outside;
    }
    QString merged = text;
    merged.replace(QStringLiteral("{{first_name}}"), first);
    merged.replace(QStringLiteral("{{last_name}}"), last);
    merged.replace(QStringLiteral("{{full_name}}"), full);
    merged.replace(QStringLiteral("{{phone}}"), phone);
    merged.replace(QStringLiteral("{{company}}"), company);
    return merged;
}
