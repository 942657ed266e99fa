#pragma once

#include "KTServiceEntry.h"
#include "KTSettingsSection.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QWidget>
#include <memory>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// The settings window's own "Apps" page: every entry of the service catalog in an editable table
// (name, address, whether it has a place on the sidebar), with a details panel showing what the
// selected entry reports about itself and the result of its last check. It changes entries only
// through the catalog.
class KTTestSettingsViewController : public QWidget, public KTSettingsSectionAppearance
{
    Q_OBJECT
    Q_INTERFACES(KTSettingsSectionAppearance)
public:
    explicit KTTestSettingsViewController(QWidget *parent = nullptr);

    void settingsSectionWillAppear() override;

    void itemChanged(QTableWidgetItem *item);
    void checkEntry(const std::shared_ptr<KTServiceEntry> &entry);
    void reloadTable();
    void refreshDetails();
    std::shared_ptr<KTServiceEntry> currentEntry() const;
    static QString relativeCheckTime(const QDateTime &time);
    void addApp();
    void removeSelectedApp();
    void checkSelectedApp();

    QLabel *titleLabel = nullptr;
    QFrame *topSeparator = nullptr;
    QLabel *infoLabel = nullptr;
    QTableWidget *table = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *removeButton = nullptr;
    QList<std::shared_ptr<KTServiceEntry>> rows;
    bool populating = false;
    QFrame *detailsSeparator = nullptr;
    QLabel *iconLabel = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *descriptionLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *checkButton = nullptr;
    QProgressBar *progressBar = nullptr;
    QHash<QString, QString> statusByID;
    QString checkingID;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyLabelColours();
    void postReload();
    QColor windowText(double alpha) const;
};
