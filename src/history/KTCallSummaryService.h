#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

// Small client of the intelligence interface for the phone pane: whether the AI summaries of
// recent calls are ready, and a number's recent activity. Primary host only; remembers the calls
// that will never get a summary so polling stops asking about them.
class KTCallSummaryService : public QObject
{
    Q_OBJECT
public:
    using ValueCompletion = std::function<void(const QVariant &value, const QString &error)>;
    using StatusCompletion = std::function<void(const QVariantMap &statuses)>;

    static KTCallSummaryService *instance();
    explicit KTCallSummaryService(QObject *parent = nullptr);

    void reset();
    void getPath(const QString &path, QObject *context, ValueCompletion completion);
    void fetchStatusForCallUUIDs(const QStringList &callUUIDs, QObject *context, StatusCompletion completion);
    void request(const QByteArray &method, const QString &path, const QVariant &body, ValueCompletion completion);

    const QSet<QString> &neverSummaryUUIDs() const { return m_neverSummaryUUIDs; }

    // Tests shorten the transfer time-out through this factor; the program keeps 1.
    static void setTimeScale(double scale);

private:
    QSet<QString> m_neverSummaryUUIDs;
};
