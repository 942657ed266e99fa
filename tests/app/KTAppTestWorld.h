#pragma once

#include "KTAccountStandIn.h"
#include "KTLoginManager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <unistd.h>

// What the controller tests share: an account at the stand-in whose extension registers at a
// loopback SIP server over UDP, and a capture of the process's standard output.
namespace KTAppTest {
inline const QString kToken = QStringLiteral("7e57a11c7e57a11c7e57a11c7e57a11c7e57a11c7e57a11c7e57a11c7e57a11c");
inline const QString kCode = QStringLiteral("864213");
// The password sipp's registrar scenario checks for user 1001.
inline const QString kPasscode = QStringLiteral("secret");

inline QJsonObject sipProfile(quint16 sipPort, int version = 1, const QString &accountUuid = QStringLiteral("uuid-7"),
                              bool phone = true)
{
    QJsonObject profile = KTAccountStandIn::v2Profile(version);
    QJsonObject v2 = profile["v2"].toObject();
    QJsonObject account = v2["account"].toObject();
    account["uuid"] = accountUuid;
    account["company"] = "Acme Widgets";
    v2["account"] = account;
    v2["extension"] = QJsonObject{{"extnum", 1001}, {"name", "Front Desk"}, {"id", 17},
                                  {"data", QJsonObject{{"dns", "127.0.0.1"}, {"port", int(sipPort)},
                                                       {"username", "1001"}, {"passcode", kPasscode},
                                                       {"transport", "UDP"}, {"account", "Acme"},
                                                       {"account_uuid", accountUuid}}}};
    v2["phone"] = phone ? QJsonObject{{"enabled", true}} : QJsonObject{{"enabled", false}, {"reason", "no_extension"}};
    profile["v2"] = v2;
    return profile;
}

// The stand-in with these modules and the pairing keys, and the program pointed at it.
inline bool startStandIn(KTTestStandIn &standIn, const QStringList &modules)
{
    if (!standIn.start(modules, {QStringLiteral("--pairing-outer-key"), QString::fromLatin1(KTAccountStandIn::kOuterKey),
                                 QStringLiteral("--pairing-inner-key"), QString::fromLatin1(KTAccountStandIn::kInnerKey)}))
        return false;
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    qputenv("KT_WEB_BASE_URL1", ("https://" + standIn.primaryHost()).toUtf8());
    qputenv("KT_WEB_BASE_URL2", ("https://" + standIn.secondaryHost()).toUtf8());
    qputenv("KT_PAIRING_OUTER_KEY", KTAccountStandIn::kOuterKey);
    qputenv("KT_PAIRING_INNER_KEY", KTAccountStandIn::kInnerKey);
    return true;
}

// The whole account area: one person with one token, reached by the code or the browser.
inline bool seedAccount(KTTestStandIn &standIn, const QJsonObject &profile)
{
    return KTAccountStandIn::setAccount(
        standIn, QJsonObject{{"codes", QJsonObject{{kCode, kToken}}},
                             {"signIn", QJsonObject{{"code", kCode}}},
                             {"profiles", QJsonObject{{kToken, profile}}}});
}

inline int requestsTo(KTTestStandIn &standIn, const QString &pathPart, int port = 3022)
{
    int n = 0;
    for (const QJsonValue &r : standIn.requests("primary", port))
        n += r["url"].toString().contains(pathPart) ? 1 : 0;
    return n;
}

// Standard output into a file while it lives; what was written is handed back and also passed
// on to the real standard output when it ends.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { release(); }
    QString text()
    {
        std::fflush(stdout);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(reader.readAll());
    }
    void release()
    {
        if (m_saved < 0)
            return;
        const QByteArray captured = text().toLocal8Bit();
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
        std::fflush(stdout);
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
} // namespace KTAppTest

#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace KTAppTest {
// Answers the message boxes the program shows, modal ones included (their exec() runs inside
// the test's own waiting), and records what each one said.
class MessageBoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QString informative;
        QPointer<QWidget> parent;
        QStringList buttons;
        Qt::TextFormat format = Qt::AutoText;
    };

    // button: the text of the button to press; empty presses the escape button (or closes).
    explicit MessageBoxAnswerer(const QString &button = {})
        : m_button(button)
    {
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::scan);
        m_timer.start(20);
    }
    void setButton(const QString &button) { m_button = button; }
    QList<Seen> seen;
    QStringList titles() const
    {
        QStringList result;
        for (const Seen &s : seen)
            result << s.title;
        return result;
    }

private:
    void scan()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || m_answered.contains(box))
                continue;
            m_answered << box;
            Seen s{box->windowTitle(), box->text(), box->informativeText(), box->parentWidget(), {}, box->textFormat()};
            QAbstractButton *press = nullptr;
            for (QAbstractButton *b : box->buttons()) {
                s.buttons << b->text();
                if (!m_button.isEmpty() && b->text() == m_button)
                    press = b;
            }
            seen << s;
            if (!press)
                press = box->escapeButton();
            if (press)
                press->click();
            else
                box->done(0);
        }
    }

    QTimer m_timer;
    QString m_button;
    QList<QPointer<QMessageBox>> m_answered;
};
} // namespace KTAppTest

#include "SIPManager.h"

namespace KTAppTest {
// Each test starts signed out, with SIP stopped.
inline void signOutAndStopSIP()
{
    if (KTLoginManager::instance()->isLoggedIn())
        KTLoginManager::instance()->logout();
    SIPManager::instance()->stop();
}

// The controller leaves the windows it created to the program's end; each test starts without
// them.
inline void deleteTopLevelWidgets()
{
    // Only windows without a parent: a window owned by a widget (a combo box's popup) goes with
    // its owner, which still points at it.
    QList<QPointer<QWidget>> leftovers;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!w->parent())
            leftovers << w;
    for (const QPointer<QWidget> &w : leftovers)
        delete w.data();
}
} // namespace KTAppTest
