// The side car's extension list: directory and presence loading, the busy-only filter, the rows
// as a model painted by a delegate, the hover buttons over the row under the pointer and the row
// actions.
#include "SideCarViewController.h"

#include "DirectoryManager.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTSymbolButton.h"
#include "SideCarRowModel.h"

#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QToolButton>

namespace {
constexpr int kBusy = 1;
constexpr int kNoStatus = -1;
} // namespace

bool SideCarViewController::inCall() const
{
    return callInProgressProvider && callInProgressProvider();
}

int SideCarViewController::statusForNumber(const QString &number) const
{
    if (!statusByExtension)
        return kNoStatus;
    return statusByExtension->value(number, kNoStatus);
}

void SideCarViewController::refreshFromMenu()
{
    qInfo().noquote() << "[SideCarViewController] Menu action: Refresh";
    loadDirectories();
}

void SideCarViewController::refreshTimerFired()
{
    qInfo().noquote() << "[SideCarViewController] Refresh timer fired - reloading directories";
    loadDirectories();
}

void SideCarViewController::reloadExtensionList()
{
    rebuildRows();
}

void SideCarViewController::loadDirectories()
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    const quint64 serial = ++directoryLoadSerial;
    if (apiKey.isEmpty()) {
        appliedDirectoryLoad = serial;
        appliedHints = ++hintsSerial;
        qInfo().noquote() << "[SideCarViewController] No user API key (pairing token) available";
        allDirectories.clear();
        keptRevision = ~quint64(0);
        // Refiltered at once: rows of an earlier account must not stay clickable.
        applyFilters();
        rebuildRows();
        return;
    }
    qInfo().noquote() << "[SideCarViewController] Fetching directories with API key";
    DirectoryManager::instance()->fetchDirectoriesWithAPIKey(apiKey, this, [this, serial](const QString &error) {
        if (serial < appliedDirectoryLoad) {
            qInfo().noquote() << "[SideCarViewController] Dropped the late answer of an earlier directory load";
            return;
        }
        appliedDirectoryLoad = serial;
        if (!error.isEmpty()) {
            qInfo().noquote() << "[SideCarViewController] Error fetching directories:" << error;
            allDirectories.clear();
            keptRevision = ~quint64(0);
            applyFilters();
            rebuildRows();
            return;
        }
        DirectoryManager *manager = DirectoryManager::instance();
        const QList<Directory> &received = manager->directories();
        // The manager's list is the one already sifted: the entries kept stay as they are.
        if (keptRevision != manager->revision()) {
            QList<Directory> kept;
            kept.reserve(received.size());
            for (const Directory &entry : received) {
                if (!entry.displayName().toLower().contains(QLatin1String("my cell number")))
                    kept.append(entry);
            }
            allDirectories = kept;
            keptRevision = manager->revision();
        }
        qInfo().noquote().nospace() << "[SideCarViewController] Loaded " << allDirectories.size()
                                    << " directories (of " << received.size() << " received)";
        refreshExtensionHints();
    });
}

void SideCarViewController::refreshExtensionHints()
{
    qInfo().noquote() << "[SideCarViewController] Refreshing extension hints";
    const quint64 serial = ++hintsSerial;
    KTLoginManager::instance()->fetchExtensionHintsWithCompletion(
        this, [this, serial](const QVariantMap &hints, const QString &error) {
            if (serial < appliedHints) {
                qInfo().noquote() << "[SideCarViewController] Dropped the late answer of an earlier hints request";
                return;
            }
            appliedHints = serial;
            if (!error.isEmpty()) {
                qInfo().noquote() << "[SideCarViewController] Error fetching hints:" << error;
                statusByExtension.reset();
                applyFilters();
                rebuildRows();
                return;
            }
            QHash<QString, int> table;
            const QVariant extensions = hints.value(QStringLiteral("extensions"));
            if (KTJson::isList(extensions)) {
                for (const QVariant &element : extensions.toList()) {
                    if (!KTJson::isMap(element))
                        continue;
                    const QVariantMap hint = element.toMap();
                    const QString extension = KTJson::stringValue(hint, QStringLiteral("extension"), QString());
                    const QVariant status = hint.value(QStringLiteral("status"));
                    if (extension.isEmpty() || KTJson::isNull(status))
                        continue;
                    table.insert(extension, int(KTJson::toInt64(status, 0)));
                }
            }
            statusByExtension = table;
            qInfo().noquote().nospace() << "[SideCarViewController] Extension hints: " << table.size()
                                        << " extensions";
            applyFilters();
            rebuildRows();
        });
}

void SideCarViewController::applyFilters()
{
    QList<Directory> shown = allDirectories;
    if (showBusyOnly) {
        QList<Directory> busy;
        if (statusByExtension && !statusByExtension->isEmpty()) {
            for (const Directory &entry : std::as_const(allDirectories)) {
                if (entry.isExtension() && statusByExtension->value(entry.number(), kNoStatus) == kBusy)
                    busy.append(entry);
            }
        }
        qInfo().noquote().nospace() << "[SideCarViewController] Busy-only filter: " << busy.size() << " of "
                                    << allDirectories.size() << " extensions";
        shown = busy;
    }
    directories = shown;
    if (showBusyOnly)
        autoResizeForBusyExtensions();
}

void SideCarViewController::rebuildRows()
{
    if (!rowList)
        return;
    const bool transfer = inCall();
    QList<SideCarRowState> states;
    states.reserve(directories.size());
    for (const Directory &entry : std::as_const(directories))
        states.append(SideCarRowState{entry, statusForNumber(entry.number()), transfer, showExtensionNumbers});
    // Rows showing what they would be made with stay as they are; the list keeps its place.
    const int scroll = rowList->verticalScrollBar()->value();
    if (rowModel->setRows(states) == 0)
        return;
    rowList->verticalScrollBar()->setValue(scroll);
    if (hoveredRow >= rowModel->rowCount())
        hoveredRow = -1;
    placeHoverButtons();
}

SideCarRowLayout SideCarViewController::rowLayout(int row, const QSize &size) const
{
    return rowLayout(row, size, row == hoveredRow);
}

SideCarRowLayout SideCarViewController::rowLayout(int row, const QSize &size, bool hovered) const
{
    if (!rowModel || row < 0 || row >= rowModel->rowCount())
        return {};
    return SideCarRowLayout::compute(rowModel->rows().at(row), row, size, hovered);
}

int SideCarViewController::rowAt(const QPoint &viewportPoint) const
{
    return rowList->indexAt(viewportPoint).row();
}

// ---- pointer ----------------------------------------------------------------------------------

bool SideCarViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (!rowList || watched != rowList->viewport())
        return QWidget::eventFilter(watched, event);
    QWidget *viewport = rowList->viewport();
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint point = static_cast<QMouseEvent *>(event)->position().toPoint();
        const int row = rowAt(point);
        setHoveredRow(row);
        // The label is a link; the rest of the row is not.
        const QRect rect = rowList->visualRect(rowModel->index(row));
        const bool overLabel = row >= 0 && rowLayout(row, rect.size()).label.translated(rect.topLeft()).contains(point);
        if (overLabel)
            viewport->setCursor(Qt::PointingHandCursor);
        else
            viewport->unsetCursor();
        break;
    }
    case QEvent::Enter:
        hoverAtCursor();
        break;
    case QEvent::Leave:
        setHoveredRow(-1);
        viewport->unsetCursor();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A left press on a label is the label's own: the list neither selects nor sees it.
        const auto *press = static_cast<QMouseEvent *>(event);
        const QPoint point = press->position().toPoint();
        const int row = rowAt(point);
        pressedLabelRow = -1;
        if (row < 0 || press->button() != Qt::LeftButton)
            break;
        const QRect rect = rowList->visualRect(rowModel->index(row));
        if (!rowLayout(row, rect.size()).label.translated(rect.topLeft()).contains(point))
            break;
        pressedLabelRow = row;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto *release = static_cast<QMouseEvent *>(event);
        const int row = pressedLabelRow;
        pressedLabelRow = -1;
        if (row < 0 || release->button() != Qt::LeftButton)
            break;
        // Clicked when released over the label it went down on.
        const QPoint point = release->position().toPoint();
        const QRect rect = rowList->visualRect(rowModel->index(row));
        if (row < rowModel->rowCount() && rowLayout(row, rect.size()).label.translated(rect.topLeft()).contains(point))
            labelClicked(row);
        return true;
    }
    case QEvent::Resize:
        placeHoverButtons();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SideCarViewController::hoverAtCursor()
{
    QWidget *viewport = rowList->viewport();
    if (!viewport->isVisible() || !viewport->underMouse()) {
        setHoveredRow(-1);
        return;
    }
    setHoveredRow(rowAt(viewport->mapFromGlobal(QCursor::pos())));
}

void SideCarViewController::setHoveredRow(int row)
{
    if (row >= rowModel->rowCount())
        row = -1;
    if (row == hoveredRow)
        return;
    const int old = hoveredRow;
    hoveredRow = row;
    // A hovered label is narrower: both rows are painted again.
    if (old >= 0)
        rowList->update(rowModel->index(old));
    if (row >= 0)
        rowList->update(rowModel->index(row));
    placeHoverButtons();
}

// The hovered row's buttons: made for that row when the pointer comes to it (or its actions
// change), moved with it when the list scrolls or resizes.
void SideCarViewController::placeHoverButtons()
{
    if (!rowList)
        return;
    SideCarRowLayout row;
    QRect rect;
    if (hoveredRow >= 0) {
        rect = rowList->visualRect(rowModel->index(hoveredRow));
        row = rowLayout(hoveredRow, rect.size(), true);
    }
    if (row.row < 0) {
        dropHoverButtons();
        return;
    }
    if (hoverButtonsRow != hoveredRow || hoverButtonKinds != row.buttonKinds) {
        dropHoverButtons();
        hoverButtonsRow = hoveredRow;
        hoverButtonKinds = row.buttonKinds;
        for (int i = 0; i < row.buttonKinds.size(); ++i) {
            QToolButton *button = KTPhoneKit::makeSymbolButton(row.buttonSymbols.at(i), row.toolTips.at(i), QColor(),
                                                               rowList->viewport(), 14);
            const QString kind = row.buttonKinds.at(i);
            const int index = hoveredRow;
            const QPointer<QToolButton> guard(button);
            connect(button, &QToolButton::clicked, this, [this, kind, index, guard] {
                rowButtonClicked(kind, index, guard.data());
            });
            hoverButtons.append(button);
        }
    }
    for (int i = 0; i < hoverButtons.size(); ++i) {
        QToolButton *button = hoverButtons.at(i);
        button->setGeometry(row.buttons.at(i).translated(rect.topLeft()));
        button->show();
        button->raise();
    }
}

void SideCarViewController::dropHoverButtons()
{
    for (QToolButton *button : std::as_const(hoverButtons)) {
        button->hide();
        button->deleteLater();
    }
    hoverButtons.clear();
    hoverButtonKinds.clear();
    hoverButtonsRow = -1;
}

QList<QToolButton *> SideCarViewController::shownHoverButtons() const
{
    QList<QToolButton *> shown;
    for (QToolButton *button : hoverButtons)
        if (!button->isHidden())
            shown.append(button);
    return shown;
}

// ---- actions ----------------------------------------------------------------------------------

void SideCarViewController::rowButtonClicked(const QString &kind, int row, QToolButton *button)
{
    if (kind == QLatin1String("transfer")) {
        runRowAction(row, [this](const Directory &d) {
            if (d.number().isEmpty())
                return;
            qInfo().noquote() << "[SideCarViewController] Transfer button pressed:" << d.number();
            Q_EMIT didRequestTransferToExtension(d.number());
        });
    } else if (kind == QLatin1String("voicemail")) {
        const QPointer<QToolButton> guard(button);
        runRowAction(row, [this, guard](const Directory &d) {
            if (d.number().isEmpty()) {
                qInfo().noquote() << "[SideCarViewController] Cannot access voicemail - no extension for directory:"
                                  << d.displayName();
                return;
            }
            const QString target = QStringLiteral("99") + d.number();
            if (inCall()) {
                qInfo().noquote().nospace() << "[SideCarViewController] Voicemail button pressed (transfer): "
                                            << d.displayName() << " -> " << target;
                Q_EMIT didRequestVoicemailForExtension(target);
                if (guard)
                    blinkButton(guard);
            } else {
                qInfo().noquote().nospace() << "[SideCarViewController] Voicemail button pressed (call): "
                                            << d.displayName() << " -> " << target;
                Q_EMIT didRequestCallToExtension(target);
            }
        });
    } else if (kind == QLatin1String("video")) {
        runRowAction(row, [this](const Directory &d) {
            if (d.ownerHandle.isEmpty())
                return;
            qInfo().noquote().nospace() << "[SideCarViewController] Video button pressed: " << d.nameOnly()
                                        << " (handle: " << d.ownerHandle << ")";
            Q_EMIT didRequestVideoCallToHandle(d.ownerHandle, d.nameOnly());
        });
    } else if (kind == QLatin1String("chat")) {
        runRowAction(row, [this](const Directory &d) {
            if (d.ownerHandle.isEmpty())
                return;
            qInfo().noquote().nospace() << "[SideCarViewController] Chat button pressed: " << d.nameOnly()
                                        << " (handle: " << d.ownerHandle << ")";
            Q_EMIT didRequestChatWithHandle(d.ownerHandle, d.nameOnly());
        });
    } else if (kind == QLatin1String("call")) {
        runRowAction(row, [this](const Directory &d) {
            if (d.number().isEmpty())
                return;
            qInfo().noquote() << "[SideCarViewController] Phone button pressed (call):" << d.number();
            Q_EMIT didRequestCallToExtension(d.number());
        });
    }
}

void SideCarViewController::runRowAction(int row, const std::function<void(const Directory &)> &action)
{
    if (row < 0 || row >= directories.size())
        return;
    const Directory entry = directories.at(row);
    action(entry);
}

void SideCarViewController::labelClicked(int row)
{
    runRowAction(row, [this](const Directory &d) {
        const QString number = d.number();
        if (number.isEmpty()) {
            qInfo().noquote() << "[SideCarViewController] Cannot perform action - no number for directory:"
                              << d.displayName();
            return;
        }
        if (inCall()) {
            qInfo().noquote().nospace() << "[SideCarViewController] Extension button pressed (transfer): "
                                        << d.displayName() << " (number: " << number << ")";
            Q_EMIT didRequestTransferToExtension(number);
        } else {
            qInfo().noquote().nospace() << "[SideCarViewController] Extension button pressed (call): "
                                        << d.displayName() << " (number: " << number << ")";
            Q_EMIT didRequestCallToExtension(number);
        }
    });
}

void SideCarViewController::blinkButton(QWidget *button)
{
    auto *effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(1.0);
    button->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", button);
    animation->setDuration(1500);
    for (int step = 0; step <= 6; ++step)
        animation->setKeyValueAt(step / 6.0, step % 2 == 0 ? 1.0 : 0.1);
    QPointer<QWidget> guard(button);
    connect(animation, &QPropertyAnimation::finished, button, [guard] {
        if (guard)
            guard->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
