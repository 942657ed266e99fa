/*
 * Declares the label, its colour roles and the state its paint code reads.
 */
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// One line of plain text elided to the widget's width, coloured by role at paint time.
class ChatElidedLabel : public QWidget
{
    Q_OBJECT
public:
    enum ColorRole { Primary = 0, Secondary = 1, Tertiary = 2, Accent = 3, Custom = 4 };

    explicit ChatElidedLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // Held as an int, so a value outside ColorRole is possible; resolvedColor gives such a value
    // the primary text colour.
    int colorRole() const { return m_colorRole; }
    void setColorRole(int role);
    void setCustomColor(std::function<QColor()> color);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    void setElideMode(Qt::TextElideMode mode);
    // Worked out anew on each call, so the result follows the current appearance and should not be
    // stored.
    QColor resolvedColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_colorRole = Primary;
    // Called during painting when the role is Custom; while empty, the primary text colour stands
    // in.
    std::function<QColor()> m_customColor;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};
