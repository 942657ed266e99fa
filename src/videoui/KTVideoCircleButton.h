#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

// The call bar's round button: a disc in its fill colour with a white symbol. State shows only by
// fill, symbol and tool tip; pressed draws lighter, disabled at 40 % opacity.
class KTVideoCircleButton : public QAbstractButton
{
public:
    explicit KTVideoCircleButton(QWidget *parent = nullptr);
    ~KTVideoCircleButton() override;

    void setFillColor(const QColor &color);
    QColor fillColor() const { return m_fill; }
    void setSymbolName(const QString &name);
    QString symbolName() const { return m_symbol; }
    QPixmap icon() const { return m_icon; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QString m_symbol;
    QPixmap m_icon;
};
