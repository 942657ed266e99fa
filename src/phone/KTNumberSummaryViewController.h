#pragma once

#include "CIRecords.h"

#include <QList>
#include <QSharedPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace KTPhoneKit {
class KTTextLine;
}

// A number's recent activity: counts, then its calls, voicemails and notes by day, as the
// intelligence service reports them. Loaded with one request; a button hands over to the full
// call-intelligence screen.
class KTNumberSummaryViewController : public QWidget
{
    Q_OBJECT
public:
    explicit KTNumberSummaryViewController(const QString &number, const QString &name, QWidget *parent = nullptr);
    ~KTNumberSummaryViewController() override;

    void reload();
    bool isLoading() const { return m_loading; }
    bool isLoaded() const { return m_loaded; }

    // Read by tests.
    KTPhoneKit::KTTextLine *titleLine() const { return m_title; }
    QLabel *numberLabel() const { return m_numberLabel; }
    QLabel *countsLabel() const { return m_countsLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }
    QStackedWidget *stack() const { return m_stack; }
    QVBoxLayout *contentLayout() const { return m_contentLayout; }
    QPushButton *intelligenceButton() const { return m_intelligenceButton; }

Q_SIGNALS:
    void didRequestIntelligenceForNumber(const QString &number);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showMessage(const QString &text);
    void clearRows();
    void rebuildContent();
    QWidget *makeDayHeader(const QString &title);
    QWidget *rowForRecord(const CIRecordPtr &record);
    void applyColors();

    QString m_number;
    QString m_name;
    KTPhoneKit::KTTextLine *m_title = nullptr;
    QLabel *m_numberLabel = nullptr;
    QLabel *m_countsLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPushButton *m_intelligenceButton = nullptr;
    QList<QSharedPointer<CIDayGroup>> dayGroups;
    bool m_loaded = false;
    bool m_loading = false;
    // Only the answer of the latest request is shown.
    quint64 m_requestSequence = 0;
};
