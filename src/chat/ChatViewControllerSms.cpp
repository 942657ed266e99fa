// The text-message banner: whether the account may send text messages and the user has a number,
// and the two set-up requests (enable for the account, configure the caller ID).
#include "ChatViewController.h"

#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "KTDesktop.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTPhoneKit.h"
#include "KTPlainText.h"
#include "KTSocketIOClient.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace {

const double kSmsTimeout = 10;

// The reply's object, or null when the reply is empty or not an object.
bool smsReply(const QVariantList &args, QVariantMap *out)
{
    // On failure *out is left untouched, so a caller that reads its fresh map anyway finds it
    // empty.
    if (args.isEmpty() || !KTJson::isMap(args.constFirst()))
        return false;
    *out = args.constFirst().toMap();
    return true;
}

// Values of another type are not converted: a number under the key gives an empty string, just
// like a missing key, and the callers' fallbacks then apply.
QString stringField(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return KTJson::isString(v) ? v.toString() : QString();
}

QString displayNumber(const QString &number)
{
    return KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
}

} // namespace

// First step of the banner's decision: it stores the account's text-message state, then either
// shows the "disabled" banner or goes on to checkSmsNumbers(). The stored fields feed the later
// steps: the admin flag picks the banner's button, the caller ID is offered for set-up, and the
// host and account name build the preferences address. An invalid reply leaves the fields and the
// banner as they were.
void ChatViewController::checkSmsStatus()
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient)
        return;
    emitEvent(
        QStringLiteral("get_sms_status"), apiKey,
        [this](const QVariantList &args) {
            QVariantMap reply;
            if (!smsReply(args, &reply)) {
                qInfo().noquote() << QStringLiteral("[ChatViewController] get_sms_status: invalid response");
                return;
            }
            // A missing flag reads as false: without "sms_disabled" the number check goes ahead,
            // and without "is_admin" the user is not offered the Enable button.
            smsDisabled = KTJson::boolValue(reply, QStringLiteral("sms_disabled"), false);
            smsIsAdmin = KTJson::boolValue(reply, QStringLiteral("is_admin"), false);
            smsWebHost = stringField(reply, QStringLiteral("www_host"));
            if (smsWebHost.isEmpty())
                smsWebHost = KTLoginManager::instance()->webHost();
            smsAccountName = stringField(reply, QStringLiteral("account_name"));
            smsCallerId = stringField(reply, QStringLiteral("callerid"));
            qInfo().noquote() << QStringLiteral("[ChatViewController] SMS status: disabled=")
                                     + (smsDisabled ? QStringLiteral("true") : QStringLiteral("false"))
                                     + QStringLiteral(", is_admin=")
                                     + (smsIsAdmin ? QStringLiteral("true") : QStringLiteral("false"))
                                     + QStringLiteral(", callerid=") + smsCallerId;
            // showSmsBanner() reads smsIsAdmin, so the fields above must be set before this call.
            if (smsDisabled)
                showSmsBanner(QStringLiteral("disabled"));
            else
                checkSmsNumbers();
        },
        kSmsTimeout);
}

void ChatViewController::checkSmsNumbers()
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient)
        return;
    emitEvent(
        QStringLiteral("get_sms_numbers"), apiKey,
        [this](const QVariantList &args) {
            QVariantMap reply;
            if (!smsReply(args, &reply)) {
                qInfo().noquote() << QStringLiteral("[ChatViewController] get_sms_numbers: invalid response");
                return;
            }
            const QVariant numbers = reply.value(QStringLiteral("numbers"));
            // A missing or non-list "numbers" counts as zero and brings up the "no_numbers"
            // banner, whereas a reply that is no object at all changes nothing.
            const qsizetype n = KTJson::isList(numbers) ? numbers.toList().size() : 0;
            if (n > 0) {
                qInfo().noquote() << QStringLiteral("[ChatViewController] SMS numbers available: ") + QString::number(n);
                hideSmsBanner();
            } else {
                qInfo().noquote() << QStringLiteral("[ChatViewController] No SMS numbers available");
                showSmsBanner(QStringLiteral("no_numbers"));
            }
        },
        kSmsTimeout);
}

// Switches the banner to one of four states: "disabled", "no_numbers", "configured" or "success".
// Buttons and timer are reset first, so each branch turns on only what it needs and nothing
// carries over from the state before.
void ChatViewController::showSmsBanner(const QString &state)
{
    smsMoreOptionsButton->hide();
    smsEnableButton->hide();
    // Created on first use and kept, so the timeout is connected just once.
    if (!smsBannerTimer) {
        smsBannerTimer = new QTimer(this);
        smsBannerTimer->setSingleShot(true);
        connect(smsBannerTimer, &QTimer::timeout, this, &ChatViewController::hideSmsBanner);
    }
    // A countdown left from "configured" or "success" would otherwise hide the banner that is
    // about to be shown.
    smsBannerTimer->stop();
    // The label set here is also the command: smsBannerButtonClicked() compares the button's text,
    // so a new wording has to be changed in both places and in the callbacks that restore it.
    auto action = [this](const QString &text) {
        smsEnableButton->setText(text);
        smsEnableButton->show();
    };
    if (state == QLatin1String("disabled")) {
        smsBannerTitle->setText(QStringLiteral("SMS is not enabled for your account."));
        if (smsIsAdmin) {
            smsBannerDetail->setText(QStringLiteral("You will need to enable it to send SMS."));
            action(QStringLiteral("Enable"));
        } else {
            smsBannerDetail->setText(QStringLiteral("Contact your administrator to enable SMS."));
        }
    } else if (state == QLatin1String("no_numbers")) {
        smsBannerTitle->setText(QStringLiteral("You need a messaging phone number to send text messages."));
        smsBannerDetail->setText(QString());
        smsMoreOptionsButton->setText(QStringLiteral("More Options"));
        smsMoreOptionsButton->show();
        action(QStringLiteral("Configure"));
    } else if (state == QLatin1String("configured")) {
        smsBannerTitle->setText(QStringLiteral("SMS number configured."));
        smsBannerDetail->setText(QStringLiteral("It may take up to 1 hour for the number to activate with the carrier."));
        // Only the two success messages hide themselves; "disabled" and "no_numbers" start no
        // timer and stay until something calls hideSmsBanner() or shows another state.
        smsBannerTimer->start(scaledMs(10000));
    } else if (state == QLatin1String("success")) {
        smsBannerTitle->setText(QStringLiteral("SMS has been enabled."));
        smsBannerDetail->setText(QStringLiteral("It may take up to 1 hour for numbers to activate with the carrier."));
        smsBannerTimer->start(scaledMs(10000));
    }
    smsBanner->show();
    layoutOverlays();
}

void ChatViewController::hideSmsBanner()
{
    smsBanner->hide();
    layoutOverlays();
}

// Picks the action by the button's current label. The interim labels "Enabling..." and
// "Configuring..." match neither case.
void ChatViewController::smsBannerButtonClicked()
{
    const QString text = smsEnableButton->text();
    if (text == QLatin1String("Enable"))
        enableAccountSms();
    else if (text == QLatin1String("Configure"))
        confirmSmsNumberSetup();
}

namespace {

// The service's error shown as it is: plain text, never markup.
void showSmsError(QWidget *parent, const QVariant &error)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), KTJson::toString(error), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

// Chains two requests: the first enables text messages for the account, the second asks for the
// numbers to decide which banner follows. The API key is captured, so both requests use the same
// one even if the current key changes in between.
void ChatViewController::enableAccountSms()
{
    const QString apiKey = currentApiKey();
    // A request the channel would drop must not leave the button waiting for an answer.
    if (apiKey.isEmpty() || !socketClient || !socketClient->isConnected())
        return;
    // Disabled until the answer comes, so a second click can't send the request twice.
    smsEnableButton->setEnabled(false);
    smsEnableButton->setText(QStringLiteral("Enabling..."));
    emitEvent(
        QStringLiteral("enable_account_sms"), apiKey,
        [this, apiKey](const QVariantList &args) {
            // Restored before the reply is examined, so an invalid reply or an error also leaves a
            // button that can be clicked again, with the label smsBannerButtonClicked() expects.
            smsEnableButton->setEnabled(true);
            smsEnableButton->setText(QStringLiteral("Enable"));
            QVariantMap reply;
            if (!smsReply(args, &reply)) {
                qInfo().noquote() << QStringLiteral("[ChatViewController] enable_account_sms: invalid response");
                return;
            }
            // The key's presence alone means failure, whatever value it holds.
            if (reply.contains(QStringLiteral("error"))) {
                showSmsError(this, reply.value(QStringLiteral("error")));
                return;
            }
            qInfo().noquote() << QStringLiteral("[ChatViewController] SMS enabled successfully");
            smsDisabled = false;
            // Checked again because the answer arrives later, when the client may no longer be
            // there.
            if (!socketClient)
                return;
            // checkSmsNumbers() would hide the banner when numbers exist; here that case has to
            // show "success" instead.
            emitEvent(
                QStringLiteral("get_sms_numbers"), apiKey,
                [this](const QVariantList &numbersArgs) {
                    QVariantMap numbersReply;
                    const bool valid = smsReply(numbersArgs, &numbersReply);
                    const QVariant numbers = numbersReply.value(QStringLiteral("numbers"));
                    // An invalid reply counts as having no numbers, so after enabling the user
                    // sees one of the two banners in any case.
                    const bool any = valid && KTJson::isList(numbers) && !numbers.toList().isEmpty();
                    showSmsBanner(any ? QStringLiteral("success") : QStringLiteral("no_numbers"));
                },
                kSmsTimeout);
        },
        kSmsTimeout);
}

// Asks before anything is sent. It relies on smsCallerId from the last valid status reply; when
// that is empty there is no number to offer, and the user is referred to the administrator.
void ChatViewController::confirmSmsNumberSetup()
{
    if (smsCallerId.isEmpty()) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("No Caller ID"),
                        QStringLiteral("No caller ID is configured for your extension. Contact your administrator."),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Configure SMS"));
    box.setText(QStringLiteral("Configure SMS"));
    box.setTextFormat(Qt::PlainText);
    KTPlainText::setInformativeText(&box, QStringLiteral("Would you like to use %1 to send SMS messages?").arg(displayNumber(smsCallerId)));
    QPushButton *configure = box.addButton(QStringLiteral("Configure"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Cancelling or closing the box leaves a different clicked button, or none, so nothing is
    // sent.
    if (box.clickedButton() == configure)
        configureSmsNumber();
}

// Follows the same pattern as enableAccountSms(): the button is locked during the request and
// restored first in the callback. The request carries only the API key and not the number the user
// confirmed.
void ChatViewController::configureSmsNumber()
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient || !socketClient->isConnected())
        return;
    smsEnableButton->setEnabled(false);
    smsEnableButton->setText(QStringLiteral("Configuring..."));
    emitEvent(
        QStringLiteral("add_sms_owner"), apiKey,
        [this](const QVariantList &args) {
            smsEnableButton->setEnabled(true);
            smsEnableButton->setText(QStringLiteral("Configure"));
            QVariantMap reply;
            if (!smsReply(args, &reply)) {
                qInfo().noquote() << QStringLiteral("[ChatViewController] add_sms_owner: invalid response");
                return;
            }
            if (reply.contains(QStringLiteral("error"))) {
                showSmsError(this, reply.value(QStringLiteral("error")));
                return;
            }
            // The number named in the reply takes precedence. If "phone_number" is missing, empty
            // or not a string, the caller ID from the status reply is shown in its place.
            QString number = stringField(reply, QStringLiteral("phone_number"));
            if (number.isEmpty())
                number = smsCallerId;
            number = displayNumber(number);
            qInfo().noquote() << QStringLiteral("[ChatViewController] SMS configured for ") + number;
            QMessageBox box(QMessageBox::Information, QStringLiteral("SMS Configured"),
                            QStringLiteral("%1 has been configured for SMS. It may take up to 1 hour for the activation to "
                                           "be accepted by the carrier. Please wait before sending text messages.")
                                .arg(number),
                            QMessageBox::Ok, this);
            // The number can come straight from the reply, and Qt's default AutoText would render
            // it as rich text if it looked like markup.
            box.setTextFormat(Qt::PlainText);
            box.exec();
            showSmsBanner(QStringLiteral("configured"));
            checkSmsNumbers();
        },
        kSmsTimeout);
}

QUrl ChatViewController::messagePreferencesUrl() const
{
    // The host comes from the service's reply: only a bare host name may go into the address.
    // Anchored as a whole: "$" alone would also accept a line feed at the end.
    static const QRegularExpression bareHost(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")));
    // A value such as a-b.c passes, while a.b/x, a.b:80, -a.b and an empty string do not. For
    // those the login manager's host is used, so a path, port or user part in the reply can't
    // redirect the address.
    QString host = smsWebHost;
    if (!bareHost.match(host).hasMatch())
        host = KTLoginManager::instance()->webHost();
    // Encoding keeps the account name inside its own path segment: A/B becomes A%2FB instead of
    // adding a level to the path.
    const QString account = QString::fromLatin1(QUrl::toPercentEncoding(smsAccountName));
    // Strict parsing turns a malformed address into an invalid URL instead of repairing it, and
    // openMessagePreferencesPage() tests for that.
    return QUrl(QStringLiteral("https://%1/manage/controlpanel/login/auto/%2/messagepreferences").arg(host, account),
                QUrl::StrictMode);
}

void ChatViewController::openMessagePreferencesPage()
{
    const QUrl url = messagePreferencesUrl();
    // The host is tested separately because a URL can be valid without one. If either test fails,
    // nothing is opened and no message appears.
    if (url.isValid() && !url.host().isEmpty())
        KTDesktop::openUrl(url);
}
