#pragma once

#include "KTSettingsSection.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QComboBox;
class QFrame;
class QScrollArea;
class QVBoxLayout;

// The settings view: one page ("section") at a time under a centred row of section tabs (a
// drop-down when the view is too narrow). Pages are built by their section's factory the first
// time the section is shown and kept afterwards. The last section shown is remembered.
class KTSettingsViewController : public QWidget
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *()>;

    explicit KTSettingsViewController(QWidget *parent = nullptr);
    ~KTSettingsViewController() override;

    void addSection(const KTSettingsSectionID &id, const QString &title, const QString &symbol, Factory factory,
                    bool fillsArea);
    bool hasSection(const KTSettingsSectionID &id) const;
    void removeSection(const KTSettingsSectionID &id);
    void showSectionWithID(const KTSettingsSectionID &sectionID, const QString &itemID);
    void showSection(const KTSettingsSectionID &sectionID);

    KTSettingsSectionID currentSectionID() const { return m_currentSectionID; }
    QWidget *currentPage() const { return m_displayedPage; }

    static QList<KTSettingsSearchItem> searchableItems();

Q_SIGNALS:
    void sectionChanged(const KTSettingsSectionID &sectionID);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Section
    {
        KTSettingsSectionID id;
        QString title;
        QString symbol;
        Factory factory;
        QPointer<QWidget> widget;
        bool fillsArea = false;
    };

    int indexOfSection(const KTSettingsSectionID &id) const;
    void rebuildSectionButtons();
    void updateSectionSwitcher();
    int tabsWidth() const;
    void attachSectionWidget(QWidget *page, bool fillsArea);
    void detachSectionWidget(QWidget *page);
    void notifySectionWillAppear(QWidget *page);
    void revealItem(QPointer<QWidget> page, const QString &itemID);
    void flashSettingsItem(QWidget *item);
    void sectionPicked(int index);

    QList<Section> m_sections;
    KTSettingsSectionID m_currentSectionID;
    QPointer<QWidget> m_displayedPage;
    QWidget *m_topBar = nullptr;
    QWidget *m_tabContainer = nullptr;
    QButtonGroup *m_buttonGroup = nullptr;
    QComboBox *m_sectionPopup = nullptr;
    QFrame *m_divider = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
};
