#pragma once

#include "Directory.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

// The picker opened from a running call to hand the call over: the user's other phone and cell
// number, then every extension with its busy or free dot and a voicemail button. It transfers
// nothing itself: it emits the number and the application controller transfers the call.
class TransferViewController : public QWidget
{
    Q_OBJECT

public:
    explicit TransferViewController(QWidget *parent = nullptr);
    ~TransferViewController() override;

    void loadDirectories();
    void refreshExtensionHints();

    const QList<Directory> &targets() const { return directories; }
    QHash<QString, int> statusByExtension() const { return extensionStatus; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void backButtonPressed();

Q_SIGNALS:
    void didGoBack();
    void didRequestTransferToExtension(const QString &extension);
    void didRequestVoicemailForExtension(const QString &extension);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupUI();
    void applyAppearance();
    void layoutControls();
    void rebuildRows();
    QWidget *rowWidgetForRow(int row);
    QToolButton *makeRowButton(const QString &symbol, const QColor &color, const QString &toolTip, QWidget *parent);
    void rowClicked(QListWidgetItem *item);
    void extensionButtonPressed(int row);
    void voicemailButtonPressed(int row);

    QPushButton *backButton = nullptr;
    QLabel *titleLabel = nullptr;
    QListWidget *listWidget = nullptr;
    QList<Directory> directories;
    QHash<QString, int> extensionStatus;
};
