#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

// A section of the settings view is named by its id; ids compare exactly.
using KTSettingsSectionID = QString;

namespace KTSettingsSectionIDs {
extern const KTSettingsSectionID General;    // "general"
extern const KTSettingsSectionID AudioVideo; // "audiovideo"
extern const KTSettingsSectionID Calendar;   // "calendar"
extern const KTSettingsSectionID Test;       // "test": the apps page
extern const KTSettingsSectionID AI;         // "ai"
} // namespace KTSettingsSectionIDs

// One searchable settings row: section id, item id (empty: the row only opens its section),
// title, keywords separated by blanks, description.
using KTSettingsSearchItem = QStringList;

// A page that refreshes itself each time its section comes into view.
class KTSettingsSectionAppearance
{
public:
    virtual ~KTSettingsSectionAppearance() = default;
    virtual void settingsSectionWillAppear() = 0;
};

// A page that can point at the widget standing for one of its items. It must neither scroll nor
// highlight: the settings view does both.
class KTSettingsSectionReveal
{
public:
    virtual ~KTSettingsSectionReveal() = default;
    virtual QWidget *revealSettingsItem(const QString &itemID) = 0;
};

Q_DECLARE_INTERFACE(KTSettingsSectionAppearance, "KTSettingsSectionAppearance")
Q_DECLARE_INTERFACE(KTSettingsSectionReveal, "KTSettingsSectionReveal")
