#pragma once

#include <QAbstractButton>

// One of the hub's large tiles: symbol, title and a wrapped subtitle in a rounded box drawn from
// the current palette; repaints when the appearance switches.
class KTVideoHubTileView : public QAbstractButton
{
public:
    KTVideoHubTileView(const QString &symbol, const QString &title, const QString &subtitle, QWidget *parent);
    ~KTVideoHubTileView() override;

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setHighlighted(bool highlighted);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QString m_title;
    QString m_subtitle;
    bool m_selected = false;
    bool m_highlighted = false;
};
