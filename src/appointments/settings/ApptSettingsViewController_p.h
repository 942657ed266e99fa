#pragma once

#include "ApptCalendarInfo.h"
#include "ApptError.h"
#include "ApptSettingsViewController.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class ApptFormView;
class ApptLabel;
class QCheckBox;
class QFrame;
class QPushButton;
class QScrollArea;
class QShortcut;
class QTimer;
class QVBoxLayout;
class QWidget;

// The painted card of the settings column: a rounded panel in the Base colour with a separator
// outline; its title, rows and button are children laid out by makeCard.
class KTApptCardView : public QWidget
{
public:
    explicit KTApptCardView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A row of a card: its width is fixed, so the height its wrapped text needs is known from its
// layout, and the row asks for that height instead of passing height-for-width up the column. A
// column of such rows lets its scroll area follow it at once, and lays out hundreds of rows without
// measuring each at every width the scroll area tries.
class KTApptSettingsRow : public QWidget
{
public:
    using QWidget::QWidget;
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize atOwnWidth(QSize size) const;
};

// The state of the settings screen. The cards keep nothing but record ids: every action looks its
// record up again when it runs, so a rebuilt column never acts on stale data.
struct ApptSettingsViewController::Private
{
    using Result = std::function<void(const QVariant &, const ApptError &)>;
    using Op = std::function<void(Result)>;

    explicit Private(ApptSettingsViewController *screen) : q(screen) {}

    ApptSettingsViewController *q;
    QScrollArea *cardScroll = nullptr;
    QWidget *cardColumn = nullptr;
    QVBoxLayout *cardLayout = nullptr;
    QVariantMap boot;
    bool bootLoaded = false;
    QVariantList settingsCalendars;
    bool settingsCalendarsLoaded = false;
    QString settingsCalendarsError;
    QPointer<QWidget> editor;
    QWidget *editorHeader = nullptr;
    ApptLabel *editorTitleLabel = nullptr;
    QPushButton *editorSaveButton = nullptr;
    QPushButton *editorCancelButton = nullptr;
    QFrame *editorRule = nullptr;
    QScrollArea *editorScroll = nullptr;
    QWidget *editorHolder = nullptr;
    QShortcut *editorEscape = nullptr;
    QTimer *editorTitleTimer = nullptr;
    // Requests out for "Add to my menu", by calendar id: a second click waits for the first.
    QList<qint64> addToMenuPending;

    // Data and the frame (ApptSettingsViewController.cpp).
    void loadSettingsCalendars();
    void rebuildCards();
    bool isAdmin() const;
    bool hasMyCalendar() const;
    QVariantMap bootRowById(const QString &listKey, qint64 id) const;
    QVariantMap settingsCalendarById(qint64 id) const;
    KTApptCardView *makeCard(const QString &title, const QString &description, const QList<QWidget *> &rows,
                             const QString &emptyText, const QString &buttonText, std::function<void()> action);
    KTApptCardView *makeCard(const QString &title, const QList<QWidget *> &rows, const QString &buttonText,
                             std::function<void()> action);
    QWidget *makeRow(const QString &richText, const QList<QWidget *> &actions);
    static QString rowTitleHtml(const QString &title, const QString &subtitle, const QStringList &badges);
    static QWidget *padded(QWidget *widget, int top, int bottom);
    QPushButton *cardButton(const QString &text, std::function<void()> action);
    QPushButton *removeButton(std::function<void()> action);
    QCheckBox *activeToggle(bool state, std::function<void(bool)> action);
    ApptFormView *editorForm() const;
    static QString editorTitle(QWidget *editorWidget);
    void refreshEditorTitle();
    void layoutEditor();
    void closeEditor();
    void editorSaveClicked();

    // Cards (ApptSettingsViewControllerCards.cpp).
    KTApptCardView *calendarsCard();
    KTApptCardView *sharedCalendarsCard();
    KTApptCardView *myCalendarsCard();
    KTApptCardView *mySchedulesCard();
    KTApptCardView *resourcesCard();
    KTApptCardView *typesCard();
    static QString aiAccessBadge(const QString &aiAccess);
    QString calendarNamesForResource(const QVariantMap &schedule) const;

    // Deletes, toggles and the discard guard (ApptSettingsViewControllerEdits.cpp).
    void confirmDelete(const QString &kind, const QString &name, Op deleteOp, Op deactivateOp);
    void calDelete(qint64 id);
    void resDelete(qint64 id);
    void typeDelete(qint64 id);
    void calendarViewDelete(qint64 id);
    void toggleActive(std::function<void(bool, Result)> op, bool value);
    void showSaveError(const ApptError &error);
    void confirmDiscardIfNeededThen(std::function<void()> then);
    void editorCancelClicked();
    // The end of most changes: the screen's data again, then the hosts are told.
    void reloadAndAnnounce();

    // Editors (ApptSettingsViewControllerEdits.cpp).
    void showEditor(QWidget *editorWidget);
    void openResourceEditor(const QVariantMap &schedule);
    void openOwnerScheduleEditor(long long id);
    void resCopy(long long id);
    void openTypeEditor(const QVariantMap &type);
    void openNewSchedule();
    void openCalendarEditor(const QVariantMap &calendar);
    void openCalendarDetails(const QVariantMap &calendar, bool shared);
    void openCalendarViewEditor(const ApptCalendarInfo &calendar, bool manage, bool startAdding);
    void openUsersEditor(const QString &usersPath, const QString &title);
    void sharedCalViewers(long long id);
    void sharedCalAddToMenu(long long id);
    void openAppearsOn(long long id);
    void openSharing(long long id);
    // A follow-up opening the new calendar's editor: skipped while another editor holds unsaved
    // edits, so a late reply never throws them away.
    void openFollowUpEditor(const ApptCalendarInfo &calendar, bool manage);
    std::function<void(bool)> completionHandler();
    std::function<void()> changeHandler();
};
