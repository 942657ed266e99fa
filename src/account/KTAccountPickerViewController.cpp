#include "KTAccountPickerViewController.h"

#include "KTAccountPanelStyle.h"
#include "KTAppearance.h"
#include "KTJson.h"
#include "KTPlainText.h"

#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace {
bool isActive(const QVariant &account)
{
    return KTJson::boolValue(account.toMap(), QStringLiteral("active"), false);
}
} // namespace

KTAccountPickerViewController *KTAccountPickerViewController::beginSheet(QWidget *parent, const QVariantList &accounts,
                                                                         QObject *context, Completion completion)
{
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    Completion wrapped = [guard, hasContext, completion = std::move(completion)](std::optional<qint64> accountId) {
        if (hasContext && !guard)
            return;
        if (completion)
            completion(accountId);
    };
    auto *dialog = new KTAccountPickerViewController(accounts, std::move(wrapped), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    } else {
        // QDialog::open() always makes the dialog window-modal, which without a parent blocks
        // nothing; show the application-modal dialog the same non-blocking way instead.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setResult(0);
        dialog->show();
    }
    return dialog;
}

KTAccountPickerViewController::KTAccountPickerViewController(const QList<QVariant> &accounts, Completion completion,
                                                             QWidget *parent)
    : QDialog(parent)
    , allAccounts(accounts)
    , completion(std::move(completion))
{
    setWindowTitle(QStringLiteral("Switch Account"));
    setFixedSize(420, 440);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->setSpacing(6);

    auto *titleLabel = new QLabel(QStringLiteral("Switch Account"), this);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);

    hintLabel = new QLabel(QStringLiteral("Switching moves all of your devices to the account you choose."), this);
    hintLabel->setWordWrap(true);
    QFont hintFont = hintLabel->font();
    hintFont.setPixelSize(11);
    hintLabel->setFont(hintFont);
    layout->addWidget(hintLabel);
    layout->addSpacing(4);

    searchField = new QLineEdit(this);
    searchField->setPlaceholderText(QStringLiteral("Search accounts"));
    searchField->setClearButtonEnabled(true);
    searchField->installEventFilter(this);
    connect(searchField, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    layout->addWidget(searchField);

    listWidget = new QListWidget(this);
    listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    listWidget->setUniformItemSizes(true);
    connect(listWidget, &QListWidget::currentRowChanged, this, [this] { updateSwitchButton(); });
    connect(listWidget, &QListWidget::itemDoubleClicked, this, [this] { switchButtonPressed(); });
    layout->addWidget(listWidget, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setFixedWidth(86);
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &KTAccountPickerViewController::reject);
    buttons->addWidget(cancelButton);
    switchButton = new QPushButton(QStringLiteral("Switch"), this);
    switchButton->setFixedWidth(86);
    switchButton->setDefault(true);
    connect(switchButton, &QPushButton::clicked, this, [this] { switchButtonPressed(); });
    buttons->addWidget(switchButton);
    layout->addLayout(buttons);

    applyAppearance();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { applyAppearance(); });

    shownAccounts = allAccounts;
    rebuildList();
    updateSwitchButton();
}

void KTAccountPickerViewController::applyAppearance()
{
    KTAccountPanelStyle::dim(this, hintLabel);
}

QString KTAccountPickerViewController::displayTitle(const QVariantMap &account)
{
    const QString company = KTJson::stringValue(account, QStringLiteral("company"));
    if (!company.isEmpty())
        return company;
    const QString name = KTJson::stringValue(account, QStringLiteral("name"));
    if (!name.isEmpty())
        return name;
    return QStringLiteral("Account");
}

QString KTAccountPickerViewController::foldForSearch(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        // Surrogate pairs carry their category on the full code point.
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            const char32_t ucs4 = QChar::surrogateToUcs4(c, decomposed.at(i + 1));
            if (QChar::category(ucs4) != QChar::Mark_NonSpacing) {
                kept.append(c);
                kept.append(decomposed.at(i + 1));
            }
            ++i;
            continue;
        }
        if (c.category() != QChar::Mark_NonSpacing)
            kept.append(c);
    }
    return kept.toCaseFolded();
}

void KTAccountPickerViewController::rebuildList()
{
    listWidget->clear();
    for (const QVariant &entry : std::as_const(shownAccounts)) {
        const QVariantMap account = entry.toMap();
        const QString title = displayTitle(account);
        const bool active = isActive(entry);
        auto *item = new QListWidgetItem(active ? QStringLiteral("✓  %1").arg(title) : title);
        QFont font = item->font();
        font.setPixelSize(13);
        if (active)
            font.setWeight(QFont::DemiBold);
        item->setFont(font);
        item->setSizeHint(QSize(0, 24));
        item->setToolTip(KTPlainText::toolTip(title));
        listWidget->addItem(item);
    }
}

void KTAccountPickerViewController::updateSwitchButton()
{
    const int row = listWidget->currentRow();
    const bool choosable = row >= 0 && row < shownAccounts.size() && !isActive(shownAccounts.at(row));
    switchButton->setEnabled(choosable);
}

void KTAccountPickerViewController::applyFilter()
{
    const QString query = searchField->text().trimmed();
    if (query.isEmpty()) {
        shownAccounts = allAccounts;
    } else {
        const QString folded = foldForSearch(query);
        shownAccounts.clear();
        for (const QVariant &entry : std::as_const(allAccounts)) {
            const QVariantMap account = entry.toMap();
            const QString searchText =
                displayTitle(account) + QLatin1Char(' ') + KTJson::stringValue(account, QStringLiteral("name"));
            if (foldForSearch(searchText).contains(folded))
                shownAccounts.append(entry);
        }
    }
    rebuildList();
    if (listWidget->count() > 0)
        listWidget->setCurrentRow(0);
    updateSwitchButton();
}

void KTAccountPickerViewController::switchButtonPressed()
{
    const int row = listWidget->currentRow();
    if (row < 0 || row >= shownAccounts.size())
        return;
    const QVariant &entry = shownAccounts.at(row);
    if (isActive(entry))
        return;
    const QVariant id = entry.toMap().value(QStringLiteral("id"));
    if (!id.isValid() || KTJson::isNull(id))
        return;
    finish(qlonglong(KTJson::toInt64(id, 0)));
}

void KTAccountPickerViewController::finish(std::optional<qint64> chosen)
{
    if (finished)
        return;
    finished = true;
    Completion taken = std::exchange(completion, {});
    if (chosen) {
        qInfo().noquote().nospace() << "[KTAccountPickerViewController] Chose account " << *chosen;
        accept();
        Q_EMIT accountChosen(qlonglong(*chosen));
    } else {
        QDialog::reject();
    }
    if (taken)
        taken(chosen);
}

void KTAccountPickerViewController::reject()
{
    if (finished)
        return;
    finished = true;
    Completion taken = std::exchange(completion, {});
    QDialog::reject();
    if (taken)
        taken(std::nullopt);
}

void KTAccountPickerViewController::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    searchField->setFocus(Qt::OtherFocusReason);
}

void KTAccountPickerViewController::closeEvent(QCloseEvent *event)
{
    if (finished) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    finish(std::nullopt);
}

bool KTAccountPickerViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != searchField || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    switch (keyEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        switchButtonPressed();
        return true;
    case Qt::Key_Escape:
        reject();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int row = listWidget->currentRow() + (keyEvent->key() == Qt::Key_Up ? -1 : 1);
        if (row >= 0 && row < listWidget->count()) {
            listWidget->setCurrentRow(row);
            listWidget->scrollToItem(listWidget->item(row));
        }
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}
