#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

// A round dial-pad key: a digit with its letters below, or an icon on a coloured disc.
class KTDialKey : public QAbstractButton
{
    Q_OBJECT
public:
    explicit KTDialKey(const QString &digit, const QString &letters, QWidget *parent = nullptr);
    ~KTDialKey() override;

    QString digit;
    QString letters;
    QColor fillColor;
    QPixmap icon;

protected:
    void paintEvent(QPaintEvent *event) override;
};
