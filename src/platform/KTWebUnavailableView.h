#pragma once

#include <QWidget>

class QLabel;

// What a web pane or the browser shows in place of its pages when the web engine cannot show any
// (KTStartupEnvironment::webEngineAvailable is false): a plain sentence that says so, nothing of
// the web engine made.
class KTWebUnavailableView : public QWidget
{
    Q_OBJECT
public:
    explicit KTWebUnavailableView(QWidget *parent = nullptr);

    QString titleText() const;
    QString reasonText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_reason = nullptr;
};
