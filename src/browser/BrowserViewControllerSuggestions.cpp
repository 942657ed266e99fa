#include "BrowserViewController.h"

#include "BrowserHistoryManager.h"
#include "BrowserPage.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTJson.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

// The address bar's suggestions: ranked history and matching bookmarks in a popup under the bar,
// the first row's address completed inline, and the keys that walk the rows.

namespace {
constexpr int kRowHeight = 32;
constexpr int kMaxRows = 8;
constexpr int kMaxHistoryRows = 6;
constexpr int kUrlRole = Qt::UserRole + 1;
constexpr int kBookmarkRole = Qt::UserRole + 2;

// Paints a row: the symbol, the title line and the address line. Rows are painted, not widgets,
// so that a keystroke's refill stays cheap. The texts are drawn as plain text.
class SuggestionDelegate : public QStyledItemDelegate
{
public:
    SuggestionDelegate(BrowserViewController *window, QObject *parent)
        : QStyledItemDelegate(parent)
        , window(window)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        base.text.clear();
        base.icon = QIcon();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);

        const bool bookmark = index.data(kBookmarkRole).toBool();
        const QColor secondary = window->secondaryTextColor();
        const QColor star = KTAppearance::instance()->isDark() ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xFF, 0xCC, 0x00);
        const QPixmap symbol = KTImages::symbolPixmap(bookmark ? QStringLiteral("star.fill") : QStringLiteral("clock"),
                                                      13, bookmark ? star : secondary);
        const QRect row = option.rect.adjusted(8, 2, -10, -2);
        const QRect iconBox(row.left(), row.top() + (row.height() - 20) / 2, 20, 20);
        if (!symbol.isNull()) {
            const QSize logical = symbol.deviceIndependentSize().toSize();
            painter->drawPixmap(QRect(iconBox.center() - QPoint(logical.width() / 2, logical.height() / 2), logical),
                                symbol);
        }
        const int textLeft = iconBox.right() + 1 + 6;
        const int width = std::max(0, window->addressBar->width() - 54);
        const QRect textRect(textLeft, row.top(), std::min(width, row.right() - textLeft), row.height());

        const bool selected = option.state & QStyle::State_Selected;
        QFont titleFont = option.font;
        titleFont.setPixelSize(12);
        titleFont.setWeight(QFont::Medium);
        QFont urlFont = option.font;
        urlFont.setPixelSize(10);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics urlMetrics(urlFont);
        const int top = textRect.top() + (textRect.height() - titleMetrics.height() - urlMetrics.height()) / 2;

        painter->save();
        painter->setFont(titleFont);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(QRect(textRect.left(), top, textRect.width(), titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        painter->setFont(urlFont);
        painter->setPen(secondary);
        painter->drawText(QRect(textRect.left(), top + titleMetrics.height(), textRect.width(), urlMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          urlMetrics.elidedText(index.data(kUrlRole).toString(), Qt::ElideRight, width));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, kRowHeight}; }

private:
    BrowserViewController *window;
};
} // namespace

void BrowserViewController::createSuggestionPopup()
{
    suggestionPopup = new QListWidget(this);
    suggestionPopup->setFocusPolicy(Qt::NoFocus);
    suggestionPopup->setSelectionMode(QAbstractItemView::SingleSelection);
    suggestionPopup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    suggestionPopup->setUniformItemSizes(true);
    suggestionPopup->setFrameShape(QFrame::StyledPanel);
    suggestionPopup->setItemDelegate(new SuggestionDelegate(this, suggestionPopup));
    suggestionPopup->hide();
    connect(suggestionPopup, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { chooseSuggestion(suggestionPopup->row(item)); });

    suggestionTimer = new QTimer(this);
    suggestionTimer->setSingleShot(true);
    suggestionTimer->setInterval(150);
    connect(suggestionTimer, &QTimer::timeout, this, &BrowserViewController::updateSuggestions);
}

void BrowserViewController::addressTextEdited(const QString &text)
{
    if (ignoreAddressEdits)
        return;
    typedText = text;
    inlineCompletionText.clear();
    inlineCompletionAddress.clear();
    suggestionTimer->start();
}

void BrowserViewController::updateSuggestions()
{
    if (typedText.isEmpty()) {
        currentSuggestions.clear();
        hideSuggestions();
        return;
    }
    currentSuggestions.clear();
    QSet<QString> seen;
    const QList<BrowserHistoryEntry> history =
        BrowserHistoryManager::instance()->suggestions(typedText, kMaxHistoryRows);
    for (const BrowserHistoryEntry &entry : history) {
        currentSuggestions.append({entry.url, entry.title, entry.domain, false});
        seen.insert(entry.url);
    }
    const QString q = typedText.toLower();
    for (const QVariantList *list : {&bookmarks, &barItems}) {
        for (const QVariant &candidate : *list) {
            if (currentSuggestions.size() >= kMaxRows)
                break;
            const QVariantMap record = candidate.toMap();
            const QString title = KTJson::stringValue(record, QStringLiteral("title"));
            const QString url = KTJson::stringValue(record, QStringLiteral("url"));
            if (!title.toLower().contains(q) && !url.toLower().contains(q))
                continue;
            if (url.isEmpty() || seen.contains(url))
                continue;
            currentSuggestions.append(
                {url, title, QUrl(url, QUrl::TolerantMode).host(QUrl::FullyDecoded), true});
            seen.insert(url);
        }
    }
    selectedSuggestion = -1;
    if (!currentSuggestions.isEmpty()) {
        showSuggestionPopup();
        applyInlineCompletion(typedText);
    } else {
        hideSuggestions();
    }
}

void BrowserViewController::showSuggestionPopup()
{
    if (currentSuggestions.isEmpty()) {
        hideSuggestions();
        return;
    }
    if (!addressBar->hasFocus())
        return;
    // The rows are updated in place: a keystroke changes texts, not the list's items.
    const int rows = int(currentSuggestions.size());
    while (suggestionPopup->count() > rows)
        delete suggestionPopup->takeItem(suggestionPopup->count() - 1);
    while (suggestionPopup->count() < rows) {
        auto *item = new QListWidgetItem;
        item->setSizeHint(QSize(0, kRowHeight));
        suggestionPopup->addItem(item);
    }
    suggestionPopup->clearSelection();
    suggestionPopup->setCurrentRow(-1);
    for (int i = 0; i < rows; ++i) {
        const BrowserSuggestion &row = currentSuggestions.at(i);
        QListWidgetItem *item = suggestionPopup->item(i);
        item->setText(row.title.isEmpty() ? row.domain : row.title);
        item->setData(kUrlRole, row.url);
        item->setData(kBookmarkRole, row.isBookmark);
    }
    positionSuggestionPopup();
    suggestionPopup->show();
    suggestionPopup->raise();
}

void BrowserViewController::positionSuggestionPopup()
{
    const int rows = std::min(int(currentSuggestions.size()), kMaxRows);
    const QPoint topLeft = addressBar->mapTo(this, QPoint(0, addressBar->height() + 2));
    suggestionPopup->setGeometry(topLeft.x(), topLeft.y(), addressBar->width(), kRowHeight * rows + 4);
    suggestionPopup->raise();
}

void BrowserViewController::applyInlineCompletion(const QString &typed)
{
    inlineCompletionText.clear();
    inlineCompletionAddress.clear();
    if (currentSuggestions.isEmpty() || typed.isEmpty() || !addressBar->hasFocus())
        return;
    const QString stored = currentSuggestions.first().url;
    QString a = stored;
    const int scheme = int(a.indexOf(QLatin1String("://")));
    if (scheme >= 0)
        a = a.mid(scheme + 3);
    const QString t = typed.toLower();
    QString completion;
    if (a.toLower().startsWith(t))
        completion = a;
    else if (a.toLower().startsWith(QLatin1String("www.")) && a.mid(4).toLower().startsWith(t))
        completion = a.mid(4);
    if (completion.isEmpty())
        return;
    setAddressTextSilently(completion);
    addressBar->setSelection(int(typed.size()), int(completion.size() - typed.size()));
    // Loaded as text, the completion would go over https: an http page from the history would
    // not load. Other schemes keep loading the text as it stands.
    const QString storedScheme = QUrl(stored).scheme().toLower();
    if (storedScheme == QLatin1String("http") || storedScheme == QLatin1String("https")) {
        inlineCompletionText = completion;
        inlineCompletionAddress = stored;
    }
}

void BrowserViewController::hideSuggestions()
{
    if (suggestionTimer)
        suggestionTimer->stop();
    if (suggestionPopup)
        suggestionPopup->hide();
    selectedSuggestion = -1;
}

void BrowserViewController::setAddressTextSilently(const QString &text)
{
    ignoreAddressEdits = true;
    addressBar->setText(text);
    ignoreAddressEdits = false;
}

void BrowserViewController::chooseSuggestion(int row)
{
    if (row < 0 || row >= currentSuggestions.size())
        return;
    const QString url = currentSuggestions.at(row).url;
    setAddressTextSilently(url);
    hideSuggestions();
    loadAddress(url);
    if (BrowserTab *tab = currentTab())
        tab->view->setFocus(Qt::OtherFocusReason);
}

void BrowserViewController::addressEditingFinished()
{
    QTimer::singleShot(100, this, [this] {
        if (!addressBar->hasFocus())
            hideSuggestions();
    });
}

bool BrowserViewController::addressBarKey(QKeyEvent *key)
{
    const int rows = int(currentSuggestions.size());
    const auto select = [this](int row) {
        selectedSuggestion = row;
        suggestionPopup->setCurrentRow(row);
        suggestionPopup->scrollToItem(suggestionPopup->item(row), QAbstractItemView::EnsureVisible);
        setAddressTextSilently(currentSuggestions.at(row).url);
    };
    switch (key->key()) {
    case Qt::Key_Escape:
        if (!suggestionPopup->isVisible())
            return false;
        hideSuggestions();
        if (!typedText.isNull())
            setAddressTextSilently(typedText);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const bool rowSelected = selectedSuggestion >= 0 && selectedSuggestion < rows;
        if (rowSelected)
            setAddressTextSilently(currentSuggestions.at(selectedSuggestion).url);
        // The inline completion as it was shown stands for its row's address, scheme and all;
        // the load still goes through the address bar's rules.
        const QString text = addressBar->text();
        const bool completionAsShown =
            !rowSelected && !inlineCompletionText.isEmpty() && text == inlineCompletionText;
        hideSuggestions();
        loadAddress(completionAsShown ? inlineCompletionAddress : text);
        if (BrowserTab *tab = currentTab())
            tab->view->setFocus(Qt::OtherFocusReason);
        return true;
    }
    case Qt::Key_Up:
        if (selectedSuggestion > 0 && selectedSuggestion < rows) {
            select(selectedSuggestion - 1);
            return true;
        }
        if (selectedSuggestion == 0) {
            selectedSuggestion = -1;
            suggestionPopup->clearSelection();
            if (!typedText.isNull())
                setAddressTextSilently(typedText);
            return true;
        }
        return false;
    case Qt::Key_Down:
        if (rows > 0 && suggestionPopup->isVisible()) {
            select(std::min(selectedSuggestion + 1, rows - 1));
            return true;
        }
        return false;
    default:
        return false;
    }
}
