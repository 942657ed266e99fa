#pragma once

#include <QFrame>

// A removable chip: a label followed by "  ✕" in an accent-outlined pill. The whole chip is the
// target: a left click emits clicked(), and its owner removes what the chip stands for.
class KTVideoChipView : public QFrame
{
    Q_OBJECT
public:
    KTVideoChipView(const QString &label, QWidget *parent);

    QString text;   // the label followed by "  ✕"
    QString handle; // what the chip stands for; set by its owner

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
