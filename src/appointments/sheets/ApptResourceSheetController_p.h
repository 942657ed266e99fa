/*
 * Holds the settings sheet's widgets, the lists last received from the service and the flags that
 * track requests in progress. The linked-schedule and external-calendar sections share one cycle:
 * a build method creates the widgets once, a load method stores the reply in a list here, and a
 * render method empties the section's layout and fills it again from that list. A change goes to
 * the service first and then starts a new load, so the screen shows what the service returned.
 * Widget pointers are null until their section is built, so building must come before loading,
 * rendering or opening a panel.
 */
#pragma once

#include "ApptAccountUser.h"
#include "ApptBookingLink.h"
#include "ApptError.h"
#include "ApptResourceSheetController.h"

#include <QColor>
#include <QPointer>
#include <QSharedPointer>
#include <QVariantList>
#include <QVariantMap>

class ApptAppearsOnView;
class ApptFormView;
class ApptHoursGrid;
class ApptLabel;
class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class ApptResourceSheetController::Private
{
public:
    // Stores the back pointer and nothing else; no widget exists yet after construction.
    explicit Private(ApptResourceSheetController *q)
        : q(q)
    {
    }

    // The public sheet, whose resource and bootMap are read through this pointer and which parents
    // the alerts.
    ApptResourceSheetController *q;
    ApptFormView *form = nullptr;
    QLineEdit *nameEdit = nullptr;
    QComboBox *organizationCombo = nullptr;
    ApptAppearsOnView *appearsOnView = nullptr;
    QComboBox *ownerCombo = nullptr;
    QList<ApptAccountUser> accountUsers;
    QLineEdit *descriptionEdit = nullptr;
    QLineEdit *capacityEdit = nullptr;
    QComboBox *aiAccessCombo = nullptr;
    QComboBox *phoneScheduleCombo = nullptr;
    QVariantList phoneSchedules;
    ApptHoursGrid *hoursGrid = nullptr;
    bool hoursLoaded = false;
    bool hoursLoadFailed = false;
    ApptLabel *errorLabel = nullptr;
    // The phone-schedule list arrived as a list; until then a save keeps the stored choice.
    bool phoneSchedulesLoaded = false;
    // The id a create of this sheet got: later Saves update that schedule instead of making another.
    qint64 createdId = 0;
    // A Save is out: a booking-window reload finishing meanwhile must not enable Save again.
    bool saving = false;

    // Linked schedules.
    QVBoxLayout *refsLayout = nullptr;
    // The last list of links received; a failed load empties it, so the section then shows "None".
    QVariantList refs;
    QPushButton *addLinkButton = nullptr;
    QWidget *addLinkPanel = nullptr;
    QComboBox *scheduleChooser = nullptr;
    QLineEdit *slotsEdit = nullptr;
    ApptLabel *addLinkError = nullptr;
    // Set just before the add request goes out and cleared first thing in its reply, on failure
    // too, or the button would stay dead after an error.
    bool addLinkInFlight = false;
    // Raised by every loadRefs; a reply that carries an older number is dropped. With loads 4 and
    // 5 out, reply 4 is ignored even if it arrives last.
    quint64 refsGeneration = 0;

    // Booking windows.
    QVBoxLayout *windowsLayout = nullptr;
    QVariantList bookingWindows;
    QPushButton *openTimeButton = nullptr;
    // Turns null by itself when the dialog is destroyed, so test it before use.
    QPointer<QDialog> bookingDialog;
    quint64 hoursGeneration = 0;

    // Booking line.
    QVBoxLayout *bookingLineLayout = nullptr;
    QSharedPointer<ApptBookingLink> link;
    // Guarded like the error label below: both pointers turn null when their widget is deleted.
    QPointer<QLineEdit> horizonEdit;
    QPointer<ApptLabel> horizonError;

    // External calendars.
    QVariantList feeds;
    // renderFeeds empties this layout on each run, so a widget meant to last must not be put in
    // it.
    QVBoxLayout *feedsLayout = nullptr;
    QPushButton *addFeedButton = nullptr;
    // One form serves adding and editing. It is hidden between uses, not deleted, so showFeedForm
    // has to reset each field.
    QWidget *feedForm = nullptr;
    QLineEdit *feedNameEdit = nullptr;
    QLineEdit *feedUrlEdit = nullptr;
    QLineEdit *feedWebUrlEdit = nullptr;
    QComboBox *feedModeCombo = nullptr;
    QComboBox *feedBusyCombo = nullptr;
    // The whole row with its label, kept so that both disappear together when the chosen mode has
    // no use for them.
    QWidget *feedBusyRow = nullptr;
    QCheckBox *feedAllDayCheck = nullptr;
    QWidget *feedAllDayRow = nullptr;
    QComboBox *feedDetailCombo = nullptr;
    QComboBox *feedRefreshCombo = nullptr;
    ApptLabel *feedFormError = nullptr;
    QPushButton *feedSaveButton = nullptr;
    // A copy of the feed in the form; an update takes its "rid" from here. Empty while adding and
    // after the form closes.
    QVariantMap editingFeed;
    // Chooses between update and add on saving, and whether a blank address is accepted.
    bool editingExistingFeed = false;
    // Does for feed reloads what refsGeneration does for links.
    quint64 feedsGeneration = 0;

    // The frame.
    void buildForm();
    void buildCalendarViewsSections();
    void loadOrganizations();
    void loadAccountUsers();
    void loadPhoneSchedules();
    void loadHours();
    void autoPickOwner();
    void save();
    void saveAdmin(const QString &name, const QString &description, const QVariantList &hours);
    void saveOwner(const QString &name, const QString &description, const QVariantList &hours);
    void saveHoursThenFinish(qint64 id, const QVariantList &hours, bool ownerForm);
    qint64 resourceId() const;
    // Looks only at the sheet's resource map; createdId plays no part in the answer.
    bool isNew() const { return q->resource.isEmpty(); }
    bool isAdmin() const;
    void showError(const ApptError &error, const QString &title);
    void showMessage(const QString &text);
    void setErrorLine(ApptLabel *label, const QString &text);
    void relayout();

    // Builders every section shares.
    ApptLabel *hintLabel(const QString &text);
    ApptLabel *makeErrorLabel();
    QPushButton *makeButton(const QString &text, std::function<void()> action);
    QWidget *buttonRow(const QList<QWidget *> &widgets, int spacing);
    QWidget *labelledRow(const QString &text, QWidget *field);
    static QVBoxLayout *vbox(int spacing);
    static qint64 comboCurrentId(const QComboBox *combo);
    static void selectComboId(QComboBox *combo, qint64 id);

    // Linked schedules.
    void buildLinkedSchedulesSection();
    void loadRefs();
    void renderRefs();
    void openAddLinkPanel();
    void closeAddLinkPanel();
    void addLinkClicked();
    void removeRefClicked(qint64 refId);

    // Booking windows.
    void buildSelfServiceBookingSection();
    void renderBookingWindows();
    void presentBookingSheetEditing(const QVariantMap &window);
    void removeBookingClicked(qint64 windowId);

    // Booking line.
    void renderBookingLine();
    void applyLinkResponse(const QVariant &reply);
    void createLinkClicked(QPushButton *button);
    void rotateLinkClicked(QPushButton *button);
    void toggleLinkClicked(QPushButton *button);
    void commitHorizon();

    // External calendars.
    void buildExternalCalendarsSection();
    void loadFeeds();
    void renderFeeds();
    // Here isNew speaks of the feed, not of the schedule as the method of that name does.
    void showFeedForm(const QVariantMap &feed, bool isNew);
    void closeFeedForm();
    void applyFeedModeRows();
    void saveFeedClicked();
    void refreshFeedClicked(QPushButton *button, qint64 feedId);
    void removeFeedClicked(qint64 feedId);
    QString feedStatusText(const QVariantMap &feed) const;
};

// The value under the key when it holds a string; empty for any other type or a missing key.
QString apptResourceSheetMapString(const QVariantMap &map, const QString &key);
// The sheets' warning orange of the current appearance.
QColor apptResourceSheetWarningOrange();
