#pragma once

#include <QLayout>
#include <QList>

// Lays items left to right in rows, starting a row when the next item no longer fits. Items keep
// their size hints; hidden widgets take no place. Reports a height for a width.
class KTFlowLayout : public QLayout
{
public:
    KTFlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing);
    ~KTFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    // One pass over the items; places them when `apply`. The height used.
    int flow(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_hSpacing;
    int m_vSpacing;
};
