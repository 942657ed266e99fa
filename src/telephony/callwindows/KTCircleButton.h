#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

// The round push button of the call flow: a filled circle with a tinted symbol (or an icon, or a
// short text) in the middle and an optional caption under it. It paints itself; colours left unset
// follow the current light or dark appearance.
class KTCircleButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(int diameter READ diameter WRITE setDiameter)

public:
    explicit KTCircleButton(QWidget *parent = nullptr);
    KTCircleButton(const QString &symbolName, const QString &title, QWidget *parent = nullptr);

    // The one grey of every round button of the call flow, in the current appearance.
    static QColor defaultFillColor();
    static QColor defaultPressedColor();

    QString symbolName() const { return m_symbolName; }
    void setSymbolName(const QString &name);
    // Hides QAbstractButton::setIcon: an icon replaces the symbol.
    void setIcon(const QIcon &icon);
    QColor symbolColor() const { return m_symbolColor; }
    void setSymbolColor(const QColor &color);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor pressedColor() const { return m_pressedColor; }
    void setPressedColor(const QColor &color);
    QColor checkedFillColor() const { return m_checkedFillColor; }
    void setCheckedFillColor(const QColor &color);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &color);
    QFont titleFont() const { return m_titleFontSet ? m_titleFont : font(); }
    void setTitleFont(const QFont &font);
    int diameter() const { return m_diameter; }
    void setDiameter(int diameter);
    int symbolSize() const { return m_symbolSize; }
    void setSymbolSize(int size);

    // What the next paint uses; public so the look can be checked without pixels.
    QRectF circleRect() const;
    QColor currentFillColor() const;
    QColor currentSymbolColor() const;
    int titleAreaHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QString m_symbolName;
    QColor m_symbolColor;
    QColor m_fillColor;
    QColor m_pressedColor;
    QColor m_checkedFillColor;
    QString m_title;
    QColor m_titleColor;
    QFont m_titleFont;
    bool m_titleFontSet = false;
    int m_diameter = 60;
    int m_symbolSize = 0;
};
