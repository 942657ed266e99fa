#pragma once

#include "KTWidgetInventoryItem.h"

#include <QDialog>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QStyledItemDelegate>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;

// One row of the palette's result list.
struct KTPaletteResult
{
    enum Kind { Screen = 0, Number = 1, MeetingCode = 2, Setting = 3, Widget = 4 };

    int kind = Screen;
    QString title;
    QString kindLabel;
    QString detail;
    QString targetId; // Screen: the surface id; Setting: the section id
    QString value;    // Number: what to dial; MeetingCode: the code; Setting: the item id
    std::optional<KTWidgetInventoryItem> widgetItem; // Widget only
};
Q_DECLARE_METATYPE(KTPaletteResult)

// A widget that can still be added, as the palette searches it (filled by the application).
struct KTPaletteWidgetEntry
{
    QString title;
    QString keywords;
    QString subtitle;
    KTWidgetInventoryItem item;
};

// Paints a result row: title and kind label on the first line, the detail below.
class KTPaletteRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~KTPaletteRowDelegate() override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The shell's search dialog over screens, settings items and installable widgets, with an entry
// that calls a typed number and one that joins a typed meeting code. It acts on nothing itself:
// the chosen result goes to the owner through didChooseResult.
class KTCommandPalette : public QDialog
{
    Q_OBJECT
public:
    explicit KTCommandPalette(QWidget *parent);

    // [surface id, title, search words, description (optional)]
    void setScreenEntries(const QList<QStringList> &entries);
    // [section id, item id, title, search words, description (optional)]
    void setSettingsItems(const QList<QStringList> &items);
    void setWidgetEntries(const QList<KTPaletteWidgetEntry> &entries);

    QList<KTPaletteResult> resultsForQuery(const QString &text) const;
    QList<KTPaletteResult> results() const { return m_results; }

Q_SIGNALS:
    void didChooseResult(KTPaletteResult result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshResults();
    void acceptCurrent();
    void moveCurrent(int delta);

    QList<QStringList> m_screenEntries;
    QList<QStringList> m_settingsItems;
    QList<KTPaletteWidgetEntry> m_widgetEntries;
    QList<KTPaletteResult> m_results;
    QLineEdit *m_searchField = nullptr;
    QListWidget *m_resultList = nullptr;
    // In the list's place while nothing matches.
    QLabel *m_emptyLabel = nullptr;
    bool m_chosen = false;
};
