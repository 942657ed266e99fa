#pragma once

#include "AppointmentManager.h"
#include "KTHttp.h"

#include <QMap>
#include <QPointer>
#include <any>

class QThreadPool;

class AppointmentManager::Private
{
public:
    // Whether a completion may still run: always without a context, else while the context lives.
    struct Guard
    {
        bool given = false;
        QPointer<QObject> context;

        static Guard of(QObject *context) { return {context != nullptr, context}; }
        bool alive() const { return !given || context; }
    };

    // Records built from a successful reply's value, next to its parse (off the GUI thread for
    // large replies); empty when the operation builds none.
    using Digest = std::function<std::any(const QVariant &value)>;
    using Finish = std::function<void(const QVariant &value, const std::any &digested, const ApptError &error)>;

    // What a request carries into its second attempt, captured when the first is sent.
    struct Attempt
    {
        bool secondaryFirst = false;
        QByteArray method;
        QString path;
        QString otherBase;
        QString apiKey;
        std::optional<qint64> accountId;
        QByteArray body;
        Headers headers;
        quint64 generation = 0;
        Guard guard;
        Finish finish;
        Digest digest;
    };

    explicit Private(AppointmentManager *q);

    // The request path of every JSON operation.
    void send(const QByteArray &method, const QString &path, const QVariant &body, const Headers &headers,
              const Guard &guard, Finish finish, Digest digest = {});
    static bool buildRequest(const QString &base, const QString &path, const QByteArray &method,
                             const QString &apiKey, std::optional<qint64> accountId, const QByteArray &body,
                             const Headers &headers, KTHttpRequest *request);
    static int timeoutMs(int milliseconds);
    static void log(const QString &text);
    void firstReply(const Attempt &attempt, const KTHttpResponse &response);
    void failoverReply(const Attempt &attempt, const KTHttpResponse &response);
    // The answer's value and error, then the completion, in the order the answers arrived.
    void receive(const Attempt &attempt, const KTHttpResponse &response);
    void failed(const Attempt &attempt, const ApptError &error);
    void complete(quint64 ticket, std::function<void()> deliver);
    static ApptError errorFor(int status, const QVariant &value);

    AppointmentManager *q;
    QSharedPointer<ApptBootBundle> bootBundle;
    bool secondaryLeads = false;
    quint64 generation = 0;
    // Answers are numbered as they arrive and handed out in that order, also when a large one is
    // still being parsed on the worker.
    quint64 nextTicket = 0;
    quint64 nextDelivery = 0;
    QMap<quint64, std::function<void()>> ready;
    QThreadPool *parser = nullptr;
};
