/*
 * Lists the targets a call can be transferred to and emits the number, or the voicemail dial
 * string, of the row that is clicked. Each time it is shown it fetches the directories, keeps the
 * extensions, puts the user's own phones in front and draws the rows; it then fetches the
 * extension status and draws them again. rebuildRows() makes the widgets from two members, the
 * target list and the status map keyed by extension. Rows refer to their entry by index alone, so
 * a change of the list must be followed by a rebuild before the next click.
 */
#include "TransferViewController.h"

#include "DirectoryManager.h"
#include "KTAppearance.h"
#include "KTCallFlowControls.h"
#include "KTCircleButton.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTLoginManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

namespace {
// Draws a coloured dot when a colour is set, otherwise the symbol; with neither it stays empty.
// The fields are plain data, so changing them after the first paint needs an update() call.
class StatusCell : public QWidget
{
public:
    using QWidget::QWidget;
    QColor color;
    QString symbol;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (color.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(10, (height() - 10) / 2, 10, 10));
        } else if (!symbol.isEmpty()) {
            QColor tint = palette().color(QPalette::WindowText);
            tint.setAlphaF(0.55f);
            const QPixmap pm = KTImages::symbolPixmap(symbol, 12, tint);
            // The pixmap's size is in device pixels; dividing by its ratio gives the size it takes
            // up on screen, which the centring below needs on high-density displays.
            const QSizeF size = QSizeF(pm.size()) / pm.devicePixelRatio();
            // A symbol 12 wide starts at (16 - 12) / 2 + 7 = 9 and so is centred on x = 15, the
            // same axis as the dot, which runs from 10 to 20.
            p.drawPixmap(QPointF((16 - size.width()) / 2 + 7, (height() - size.height()) / 2), pm);
        }
    }
};

// Makes an entry for one of the user's own phones, which does not come from the directory as an
// extension. loadDirectories() puts these at the top of the list.
Directory phoneRow(const QString &name, const QString &number, const QString &account)
{
    Directory d;
    d.type = QStringLiteral("dial");
    d.rawNumber = number;
    d.value = name;
    d.account = account;
    return d;
}
} // namespace

TransferViewController::TransferViewController(QWidget *parent)
    : QWidget(parent)
{
    resize(340, 555);
    setupUI();
    // Icon and text colours are fixed when a row is made, so a new appearance needs new rows and
    // not just a repaint.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] {
        applyAppearance();
        rebuildRows();
    });
}

TransferViewController::~TransferViewController() = default;

QSize TransferViewController::sizeHint() const
{
    return {340, 555};
}

// Much smaller than the preferred size, because the list can scroll.
QSize TransferViewController::minimumSizeHint() const
{
    return {260, 240};
}

void TransferViewController::setupUI()
{
    titleLabel = KTCallFlowControls::makeTitleLabel(QStringLiteral("Transfer Call"), this);
    backButton = KTCallFlowControls::makeBackButton(this);
    connect(backButton, &QPushButton::clicked, this, &TransferViewController::backButtonPressed);

    listWidget = new QListWidget(this);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setAlternatingRowColors(true);
    listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows share one height, so the view may measure a single row instead of each of them.
    listWidget->setUniformItemSizes(true);
    listWidget->setFrameShape(QFrame::StyledPanel);
    connect(listWidget, &QListWidget::itemClicked, this, &TransferViewController::rowClicked);

    directories.clear();
    extensionStatus.clear();
    applyAppearance();
    layoutControls();
}

void TransferViewController::applyAppearance()
{
    KTCallFlowControls::applyAppearance(backButton, titleLabel, this);
}

void TransferViewController::layoutControls()
{
    const int w = width();
    const int h = height();
    titleLabel->setGeometry(0, 20, w, 40);
    backButton->move(20, 16);
    // The list keeps 20 pixels free at the sides and at the bottom, below a header of 80: at 340
    // by 555 it measures 300 by 455. The lower bound avoids negative sizes in a very small window.
    listWidget->setGeometry(20, 80, qMax(0, w - 40), qMax(0, h - 100));
}

void TransferViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void TransferViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    qInfo().noquote().nospace() << "[TransferViewController] viewDidAppear";
    applyAppearance();
    // Fetched anew at every showing; until the reply arrives, the rows of the previous showing
    // remain.
    loadDirectories();
}

void TransferViewController::backButtonPressed()
{
    qInfo().noquote().nospace() << "[TransferViewController] ===== BACK BUTTON PRESSED =====";
    emit didGoBack();
}

// Replaces the target list in one step when the reply arrives, then asks for the status. An error
// leaves an empty list instead of the old one.
void TransferViewController::loadDirectories()
{
    const QString key = KTLoginManager::instance()->apiKey();
    // Without a key nothing can be fetched, and entries from an earlier login must not stay
    // clickable.
    if (key.isEmpty()) {
        qInfo().noquote().nospace() << "[TransferViewController] No user API key (pairing token) available";
        directories.clear();
        rebuildRows();
        return;
    }
    qInfo().noquote().nospace() << "[TransferViewController] Fetching directories with API key";
    DirectoryManager::instance()->fetchDirectoriesWithAPIKey(key, this, [this](const QString &error) {
        if (!error.isEmpty()) {
            qInfo().noquote().nospace() << "[TransferViewController] Error fetching directories: " << error;
            directories.clear();
            rebuildRows();
            return;
        }
        const QList<Directory> &all = DirectoryManager::instance()->directories();
        QList<Directory> targets;
        // Points into the manager's own list, so it is good only as long as that list is
        // unchanged; it is used up within this callback. The first matching "dial" entry wins, and
        // "My Cell Phone" matches because the value is lowered before the search.
        const Directory *cell = nullptr;
        for (const Directory &entry : all) {
            if (entry.isExtension())
                targets << entry;
            else if (!cell && entry.type == QLatin1String("dial")
                     && entry.value.toLower().contains(QLatin1String("my cell")))
                cell = &entry;
        }
        const QVariantMap credentials = KTLoginManager::instance()->cachedSIPCredentials();
        // Read from the nested map: credentials, then "extension", then "ext". An empty result
        // just leaves out the row for the other phone.
        const QString ownExtension =
            KTJson::stringValue(KTJson::mapValue(credentials, QStringLiteral("extension")), QStringLiteral("ext"));
        // Counts the rows already placed in front. With an own extension that row gets index 0 and
        // the cell number index 1; without one the cell number moves up to 0.
        int at = 0;
        if (!ownExtension.isEmpty())
            targets.insert(at++, phoneRow(QStringLiteral("My other phone"), ownExtension, QString()));
        if (cell && !cell->number().isEmpty())
            targets.insert(at, phoneRow(QStringLiteral("My cell number"), cell->number(), cell->account));
        directories = targets;
        qInfo().noquote().nospace() << "[TransferViewController] Loaded " << directories.size()
                                    << " directories (filtered from " << all.size() << ")";
        // The rows must show what a click addresses: rebuilt now, and again with the status.
        rebuildRows();
        // Asked for after the rows are up, so a slow or failed status reply does not keep the user
        // from transferring. Until it arrives, the rows use the status map of the previous fetch.
        refreshExtensionHints();
    });
}

void TransferViewController::refreshExtensionHints()
{
    qInfo().noquote().nospace() << "[TransferViewController] Refreshing extension hints";
    KTLoginManager::instance()->fetchExtensionHintsWithCompletion(
        this, [this](const QVariantMap &reply, const QString &error) {
            if (!error.isEmpty()) {
                qInfo().noquote().nospace() << "[TransferViewController] Error fetching hints: " << error;
                // Old marks are dropped because they may no longer be true; the targets themselves
                // stay usable.
                extensionStatus.clear();
                rebuildRows();
                return;
            }
            // Filled aside and then put in place as a whole, so an extension missing from the new
            // reply loses its earlier status.
            QHash<QString, int> status;
            const QVariantList list = KTJson::listValue(reply, QStringLiteral("extensions"));
            for (const QVariant &element : list) {
                // Elements that are not maps, or that lack an extension or a status, are skipped
                // one by one and do not spoil the rest. If an extension appears twice, the later
                // status replaces the earlier.
                if (!KTJson::isMap(element))
                    continue;
                const QVariantMap map = element.toMap();
                const QString ext = KTJson::stringValue(map, QStringLiteral("extension"));
                const QVariant value = map.value(QStringLiteral("status"));
                if (ext.isEmpty() || KTJson::isNull(value))
                    continue;
                status.insert(ext, int(KTJson::toInt64(value, 0)));
            }
            extensionStatus = status;
            qInfo().noquote().nospace() << "[TransferViewController] Loaded status for " << extensionStatus.size()
                                        << " extensions";
            rebuildRows();
        });
}

// Makes list row i from entry i of directories, the match that the click handlers depend on.
// Clearing the list also deletes the old row widgets, and with them the buttons that hold old
// indexes.
void TransferViewController::rebuildRows()
{
    listWidget->clear();
    for (int i = 0; i < directories.size(); ++i) {
        auto *item = new QListWidgetItem(listWidget);
        // As high as the status cell in rowWidgetForRow(); the two values have to be changed
        // together.
        item->setSizeHint(QSize(0, 44));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // The list takes ownership of the widget, which is why it is created without a parent.
        listWidget->setItemWidget(item, rowWidgetForRow(i));
    }
}

// The colour is drawn into the icon here, so the button does not follow later palette changes. The
// style sheet removes the frame and padding, so that just the symbol shows.
QToolButton *TransferViewController::makeRowButton(const QString &symbol, const QColor &color,
                                                   const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(20, 20));
    button->setIcon(KTImages::symbolIcon(symbol, color, 20));
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    return button;
}

// Expects a valid index, as rebuildRows() passes it; unlike the click handlers it does not check
// the range.
QWidget *TransferViewController::rowWidgetForRow(int row)
{
    const Directory &entry = directories.at(row);
    const bool dark = KTAppearance::instance()->isDark();
    const QColor text = palette().color(QPalette::WindowText);

    auto *container = new QWidget;
    // Lets the list's alternating row colours and its selection show through.
    container->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(0);

    auto *cell = new StatusCell(container);
    cell->setObjectName(QStringLiteral("statusCell"));
    cell->setFixedSize(30, 44);
    // Clicks on the cell, and on the label below, fall through to the list and count as a click on
    // the row.
    cell->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (entry.isExtension()) {
        // With status 1 for "101" and nothing for "102", the first dot is red and the second
        // green: an extension of unknown status is shown as not busy.
        const auto it = extensionStatus.constFind(entry.number());
        const bool busy = it != extensionStatus.cend() && it.value() == 1;
        cell->color = busy ? (dark ? QColor(255, 69, 58) : QColor(255, 59, 48))
                           : QColor::fromRgbF(0.498f, 0.722f, 0.137f);
    } else {
        cell->symbol = QStringLiteral("phone.fill");
    }
    layout->addWidget(cell);
    layout->addSpacing(10);

    auto *label = new QLabel(container);
    label->setObjectName(QStringLiteral("rowLabel"));
    // Names come from directory data, so one containing markup is shown literally instead of being
    // rendered.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setMinimumWidth(40);
    // The text's own width is ignored and the label takes what the buttons leave, so a long name
    // is cut off instead of pushing them out of the row. The tooltip holds the whole caption.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont lf = label->font();
    lf.setPixelSize(13);
    const QString caption = entry.isExtension() ? entry.displayLabel() : entry.displayName();
    label->setText(caption);
    // Tooltips guess whether a text is rich text; converting it keeps a name with markup literal
    // there too.
    label->setToolTip(Qt::convertFromPlainText(caption));
    QPalette pal = label->palette();
    if (entry.highlighted) {
        lf.setWeight(QFont::DemiBold);
        pal.setBrush(QPalette::All, QPalette::WindowText, KTAppearance::accentColor());
    } else {
        pal.setBrush(QPalette::All, QPalette::WindowText, text);
    }
    label->setFont(lf);
    label->setPalette(pal);
    layout->addWidget(label, 1);

    if (entry.isExtension()) {
        QToolButton *voicemail =
            makeRowButton(QStringLiteral("envelope.fill"), dark ? QColor(10, 132, 255) : QColor(0, 122, 255),
                          QStringLiteral("Transfer to Voicemail"), container);
        voicemail->setObjectName(QStringLiteral("voicemailButton"));
        // The captured index stays right for as long as the button exists, because a rebuild
        // replaces both.
        connect(voicemail, &QToolButton::clicked, this, [this, row] { voicemailButtonPressed(row); });
        layout->addWidget(voicemail);
        layout->addSpacing(8);
    }
    QToolButton *transfer = makeRowButton(QStringLiteral("arrow.forward"), text, QStringLiteral("Transfer"), container);
    transfer->setObjectName(QStringLiteral("transferButton"));
    connect(transfer, &QToolButton::clicked, this, [this, row] { extensionButtonPressed(row); });
    layout->addWidget(transfer);
    return container;
}

// A click anywhere on a row outside its buttons does the same as the transfer button.
void TransferViewController::rowClicked(QListWidgetItem *item)
{
    const int row = listWidget->row(item);
    qInfo().noquote().nospace() << "[TransferViewController] Row clicked: " << row;
    extensionButtonPressed(row);
}

void TransferViewController::extensionButtonPressed(int row)
{
    // Also catches the -1 that QListWidget::row() returns for an item it does not hold.
    if (row < 0 || row >= directories.size())
        return;
    const Directory &entry = directories.at(row);
    // Copies, so what is emitted does not depend on the entry should a receiver cause the list to
    // be reloaded.
    const QString number = entry.number();
    const QString name = entry.displayName();
    if (number.isEmpty()) {
        qInfo().noquote().nospace() << "[TransferViewController] Cannot transfer - no number for directory: " << name;
        return;
    }
    qInfo().noquote().nospace() << "[TransferViewController] Extension button pressed: " << name
                                << " (transfer number: " << number << ")";
    emit didRequestTransferToExtension(number);
}

void TransferViewController::voicemailButtonPressed(int row)
{
    if (row < 0 || row >= directories.size())
        return;
    const Directory &entry = directories.at(row);
    const QString target = entry.voicemailDialString();
    const QString name = entry.displayName();
    // An entry can have a number and still no voicemail target, so this is checked apart from the
    // number; without a target nothing is emitted.
    if (target.isEmpty()) {
        qInfo().noquote().nospace()
            << "[TransferViewController] Cannot transfer to voicemail - no voicemail extension for directory: " << name;
        return;
    }
    qInfo().noquote().nospace() << "[TransferViewController] Voicemail button pressed for: " << name
                                << " (voicemail number: " << target << ")";
    emit didRequestVoicemailForExtension(target);
}
