#pragma once

#include <QAbstractButton>

// One of the hub's large tiles: symbol, title and a wrapped subtitle in a rounded box drawn from
// the current palette; repaints when the appearance switches. 184 px wide where there is room; a
// narrow pane narrows it, down to 88 px, where the title wraps and the subtitle is left out.
class KTVideoHubTileView : public QAbstractButton
{
public:
    KTVideoHubTileView(const QString &symbol, const QString &title, const QString &subtitle, QWidget *parent);
    ~KTVideoHubTileView() override;

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setHighlighted(bool highlighted);
    QSize sizeHint() const override { return {184, 96}; }
    QSize minimumSizeHint() const override { return {88, 96}; }
    // Where the title and the subtitle are drawn at the tile's width (the subtitle's is empty
    // where it is left out).
    QRect titleRect() const;
    QRect subtitleRect() const;
    static QFont titleFont(const QFont &base);
    static QFont subtitleFont(const QFont &base);
    bool wrapsTitle() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QString m_title;
    QString m_subtitle;
    bool m_selected = false;
    bool m_highlighted = false;
};
