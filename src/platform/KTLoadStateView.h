#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// What a screen shows over its list while the list cannot be shown: the first load under way, or
// why loading failed, with a button to try again. A list is shown empty only once the service said
// it is empty, never while it is loading or after a failure.
//
// The view lies over one widget of the screen (the covered widget): it is a sibling of it and
// follows its geometry. Texts are plain text.
class KTLoadStateView : public QWidget
{
    Q_OBJECT
public:
    explicit KTLoadStateView(QWidget *covered);

    void showLoading(const QString &text);
    // title: what could not be done; reason: why, as the service or the network said it.
    void showFailure(const QString &title, const QString &reason);
    // Hides the view: the list shows again.
    void clear();

    bool isLoading() const { return isVisible() && m_loading; }
    bool isShowingFailure() const { return !isHidden() && !m_loading; }
    QString titleText() const;
    QString reasonText() const;
    QPushButton *retryButton() const { return m_retry; }

Q_SIGNALS:
    void retryRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void followCovered();
    void applyColours();

    QPointer<QWidget> m_covered;
    QProgressBar *m_busy = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_reason = nullptr;
    QPushButton *m_retry = nullptr;
    bool m_loading = false;
};
