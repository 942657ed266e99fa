#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <functional>

class QPainter;

namespace KTPhoneKit {

// Wraps text to width pixels in font: at word boundaries, inside a word that is wider than a
// line. With maximumLines > 0 the last line takes all the rest (paragraphs joined by spaces),
// elided at the right. Line feeds start new paragraphs.
QStringList wrapLines(const QString &text, const QFont &font, int width, int maximumLines);

// A light text widget: one elided line, or wrapped to at most maximumLines lines, drawn in a
// colour role. Setting onClick makes it a link (left click inside it).
class KTTextLine : public QWidget
{
public:
    enum ColorRole { Primary = 0, Secondary = 1, Tertiary = 2, Custom = 3 };

    explicit KTTextLine(const QString &text, QWidget *parent = nullptr);
    ~KTTextLine() override;

    std::function<void()> onClick;

    QString text() const { return m_text; }
    void setText(const QString &text);
    int colorRole() const { return m_colorRole; }
    void setColorRole(int role)
    {
        m_colorRole = role;
        update();
    }
    QColor color() const { return m_color; }
    void setColor(const QColor &color)
    {
        m_color = color;
        m_colorRole = Custom;
        update();
    }
    int maximumLines() const { return m_maximumLines; }
    void setMaximumLines(int lines);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment)
    {
        m_alignment = alignment;
        update();
    }
    QColor textColor() const;

    // Paints text into rect exactly as a line of that font, colour, alignment and line limit
    // does; list delegates share the look of the widget through it.
    static void paintText(QPainter *painter, const QRect &rect, const QString &text, const QFont &font,
                          const QColor &color, Qt::Alignment alignment, int maximumLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_colorRole = Primary;
    QColor m_color;
    int m_maximumLines = 1;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace KTPhoneKit
