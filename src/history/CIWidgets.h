#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

// The painted widgets of the call-intelligence screens. They follow the appearance on their next
// repaint and handle no input; the screens add any interaction.

// Background and bottom line of list rows and bars.
class CIRowWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CIRowWidget(QWidget *parent = nullptr);

    QColor fillColor() const { return m_fillColor; }
    bool fullSeparator() const { return m_fullSeparator; }
    int separatorInset() const { return m_separatorInset; }
    void setFillColor(const QColor &color);
    void setFullSeparator(bool full);
    void setSeparatorInset(int inset);
    // Paints a row's background and bottom line into rect, as the widget does; list delegates
    // share the look through it.
    static void paintRow(QPainter *painter, const QRect &rect, const QColor &fillColor, bool fullSeparator,
                         int separatorInset);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fillColor;
    bool m_fullSeparator = false;
    int m_separatorInset = -1;
};

// A rounded outline frame around the children the screen lays into it.
class CIRatingBox : public QWidget
{
    Q_OBJECT
public:
    explicit CIRatingBox(QWidget *parent = nullptr);
    static void paintBox(QPainter *painter, const QRect &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A one-pixel separator.
class CIHairline : public QWidget
{
    Q_OBJECT
public:
    explicit CIHairline(QWidget *parent = nullptr);
    static void paintLine(QPainter *painter, const QRect &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A ring holding a number or a symbol.
class CICircleView : public QWidget
{
    Q_OBJECT
public:
    CICircleView(const QColor &color, const QString &text, const QString &symbol, int diameter, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    QString text() const { return m_text; }
    QString symbol() const { return m_symbol; }
    int diameter() const { return m_diameter; }
    // Pixel size of the text and side of the symbol for a diameter.
    static int textPixelSize(int diameter);
    static int symbolSize(int diameter);
    static void paintCircle(QPainter *painter, const QRect &rect, const QColor &color, const QString &text,
                            const QString &symbol, int diameter);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QString m_text;
    QString m_symbol;
    int m_diameter = 0;
};
