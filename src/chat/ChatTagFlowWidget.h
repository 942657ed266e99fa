#pragma once

#include <QList>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>

// A wrapping row of chips, each with a remove mark; the owner decides what removing means.
class ChatTagFlowWidget : public QWidget
{
    Q_OBJECT
public:
    struct Tag
    {
        QString label;
        QRect chipRect;
        QRect removeRect;
    };

    explicit ChatTagFlowWidget(QWidget *parent = nullptr);

    void setTags(const QStringList &labels);
    const QList<Tag> &tags() const { return m_tags; }
    // Places the tags for a width and returns the height they need.
    static int layoutTags(int width, QList<Tag> &tags);

    std::function<void(int)> removeHandler;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<Tag> m_tags;
};
