/*
 * Declares the state and helpers behind the sheet that creates or edits one appointment;
 * q->appointment decides which of the two it is. The pickers write typeId, resourceId and date,
 * and loadSlots turns these into a request whose reply fills availableSlots and slotButtons. The
 * start time is held either as selectedSlot or as a custom time described by flags, and choosing
 * one drops the other. Rows are shown and hidden through setRowHidden, followed by relayout, so
 * both have to be called for a change to take effect on screen.
 */
#pragma once

#include "ApptEditSheetController.h"
#include "ApptError.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>

class ApptLabel;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
struct ApptResource;
struct ApptType;

// One further person of the form: its widgets (children of peopleBox) and the linked contact.
struct ApptEditPersonRow
{
    QWidget *row = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *phone = nullptr;
    QLineEdit *email = nullptr;
    QPushButton *remove = nullptr;
    QString uuid;
};

// The sheet's whole state. Widget pointers are children of the sheet, freed by Qt.
class ApptEditSheetController::Private
{
public:
    explicit Private(ApptEditSheetController *sheet) : q(sheet) {}

    // Back pointer to the sheet, which supplies the inputs read here: boot, appointment, prefill,
    // prefillZone and windowsProvider. boot may be null, so check it before use.
    ApptEditSheetController *q;
    bool loaded = false;

    ApptLabel *titleLabel = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *headerSaveButton = nullptr;
    QScrollArea *scrollArea = nullptr;
    // Null until the form is built; refreshOtherTime returns early on that, so it can be called
    // before then.
    QWidget *form = nullptr;
    QComboBox *resourceCombo = nullptr;
    QComboBox *typeCombo = nullptr;
    QDateEdit *dateEdit = nullptr;
    QWidget *timeRow = nullptr;
    // Shares the "Time:" row with slotScroll. setStatusText shows exactly one of the two.
    ApptLabel *statusLabel = nullptr;
    QScrollArea *slotScroll = nullptr;
    // Parent of the slot buttons, resized by fillSlotList to the rows it has placed.
    QWidget *slotContent = nullptr;
    QHash<QString, ApptLabel *> captionLabels;
    QHash<QString, ApptLabel *> requiredMarks;
    QWidget *repeatRow = nullptr;
    QComboBox *repeatCombo = nullptr;
    ApptLabel *untilLabel = nullptr;
    QDateEdit *untilEdit = nullptr;
    ApptLabel *seriesLabel = nullptr;
    QLineEdit *topicEdit = nullptr;
    QLineEdit *contactNameEdit = nullptr;
    ApptLabel *linkedLabel = nullptr;
    QPushButton *unlinkButton = nullptr;
    QLineEdit *contactPhoneEdit = nullptr;
    QLineEdit *contactEmailEdit = nullptr;
    QWidget *peopleBox = nullptr;
    QPushButton *addPersonButton = nullptr;
    QPlainTextEdit *notesEdit = nullptr;
    QWidget *reminderRow = nullptr;
    QCheckBox *reminderCheck = nullptr;
    QWidget *consentRow = nullptr;
    QCheckBox *consentCheck = nullptr;
    ApptLabel *consentLabel = nullptr;
    ApptLabel *noSmsLabel = nullptr;
    QWidget *videoRow = nullptr;
    QCheckBox *videoCheck = nullptr;
    ApptLabel *videoNote = nullptr;
    QPushButton *addVideoButton = nullptr;
    bool videoOffered = false;
    bool videoTouched = false;
    bool videoOn = false;
    QWidget *statusRow = nullptr;
    QComboBox *statusCombo = nullptr;
    ApptLabel *errorLabel = nullptr;
    QWidget *otherTimeRow = nullptr;
    QPushButton *otherTimeButton = nullptr;
    QComboBox *customTimeCombo = nullptr;
    ApptLabel *customTimeNote = nullptr;
    // The custom time row is open. This alone doesn't make the time usable; see the next two
    // flags.
    bool customTimeMode = false;
    // The custom time lies outside the open hours, but the schedule lets this user book it anyway.
    bool overrideAllowed = false;
    // The custom time fits the open hours, or the hours are not known.
    bool customTimeInHours = false;
    // Set once the presenter's outside time has been handled, so that later reloads don't apply it
    // again.
    bool outsideRestored = false;
    QPushButton *primaryButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *cancelApptButton = nullptr;
    QListWidget *typeaheadList = nullptr;
    QList<QVariant> typeaheadResults;
    // A guarded pointer: it turns null by itself if the field is destroyed, for example with a
    // removed person row.
    QPointer<QLineEdit> typeaheadTarget;
    int typeaheadGeneration = 0;
    // 0 means that no type is chosen; loadSlots then sends no request.
    long long typeId = 0;
    // 0 means "any" schedule. There are no open hours to check then, so the custom time row is
    // hidden.
    long long resourceId = 0;
    // ISO form such as 2024-03-09, in the schedule's zone. The conversions rely on its ten
    // characters and do nothing with a shorter text.
    QString date;
    // New appointment: the presenter's time ("09:00") in the schedule's zone; empty without one.
    QString prefillTime;
    // Copy of the chosen entry of availableSlots; empty while no slot is chosen or a custom time
    // is in use.
    QVariantMap selectedSlot;
    QString linkedContactUuid;
    bool peopleEdited = false;
    QList<ApptEditPersonRow *> personRows;
    int seriesOkCount = 0;
    bool seriesPreviewed = false;
    // Runs parallel to availableSlots: after fillSlotList, button i stands for slot i. Change the
    // order of one only together with the other.
    QList<QAbstractButton *> slotButtons;
    QList<QVariant> availableSlots;
    // Raised for each availability request; a reply that carries an older number is ignored.
    int slotsGeneration = 0;
    // Height of the button rows in pixels, set by fillSlotList: one row gives 28, two give 54.
    int slotListHeight = 0;
    // Set as soon as the user picks something, but not by the automatic choice of a slot in
    // fillSlotList.
    bool dirty = false;
    // The wanted state of each row. A widget without an entry counts as shown.
    QHash<QWidget *, bool> hiddenRows;

    // Frame, form and dismissal.
    void start();
    void buildChrome();
    void buildForm();
    QLineEdit *makeLineEdit(const QString &placeholder, QWidget *parent, double pixelSize);
    void setRowHidden(QWidget *widget, bool hidden);
    // Answers from hiddenRows and not from QWidget::isVisible, which is also false for each child
    // while the sheet itself is not on screen.
    bool isShown(QWidget *widget) const { return !hiddenRows.value(widget, false); }
    bool isEditing() const { return !q->appointment.isNull(); }
    void updateNameHighlight();
    void dismissPanel();
    void cancelAppointmentClicked();
    void retintChrome();

    // Layout.
    void relayout();
    ApptLabel *captionLabel(const QString &text);
    // Depends on what the row shows, so fillSlotList or setStatusText should have run before it is
    // asked.
    int timeRowHeight() const;

    // Pickers.
    const ApptType *typeById(long long id) const;
    long long defaultTypeId() const;
    void fillTypeCombo();
    void fillResourceCombo();
    void resourceActivated();
    void typeActivated();
    void dateChanged();

    // Availability and custom time.
    void loadSlots();
    void setStatusText(const QString &text);
    void fillSlotList();
    void chooseSlot(QAbstractButton *button);
    void refreshOtherTime();
    void chooseCustomTime();
    void toggleOtherTime();
    void closeCustomTime();
    // minute counts from midnight in the schedule's zone, on the sheet's current date.
    bool isWithinOpenHours(const QSharedPointer<ApptResource> &resource, int minute) const;
    QString localTimeNote(int minute) const;
    QSharedPointer<ApptResource> currentResource() const;
    QTimeZone sheetTimeZone() const;
    // Meant to run once, before the pickers take over date; each further call would convert again.
    void prefillInSheetZone();
    bool customTimeCounts() const;
    // Minutes from midnight. 0 is midnight but is also returned without the box, so ask
    // customTimeCounts first.
    int customTimeMinutes() const;

    // People, reminders, meeting.
    void prefillForm();
    void addPersonRow(const QString &name, const QString &phone, const QString &email, const QString &uuid,
                      bool markDirty);
    void removePersonRow(QAbstractButton *removeButton);
    void layoutPersonRows();
    void onTextEdited(QLineEdit *field);
    void refreshAfterPeopleEdit();
    QString topicPlaceholder() const;
    void updateTopicPlaceholder();
    QStringList textOnlyPeople() const;
    bool someoneLacksEmail() const;
    void updateReminderRow();
    static QString reminderLeadText(int minutes);
    void updateConsentRow();
    void updateVideoSection();
    ApptEditPersonRow *rowOfNameField(const QLineEdit *field) const;

    // Contact search.
    void startTypeahead(QLineEdit *field);
    void runTypeaheadSearch(const QString &text);
    void showTypeaheadResults(const QVariant &reply, bool failed);
    QString typeaheadDisplayName(int row, bool withPhone) const;
    void positionTypeahead();
    void hideTypeahead();
    void chooseTypeaheadResult(int row);
    void setLinkedContact(const QString &uuid, const QString &name);
    bool typeaheadFilter(QLineEdit *field, QEvent *event);

    // Saving and series.
    void save();
    void saveCreate();
    void saveEdit();
    void setErrorText(const QString &text);
    QVariantList participantsPayload() const;
    void addCommonFields(QVariantMap &payload) const;
    static QVariant trimmedOrNull(const QString &text);
    void finishMutation(const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &error,
                        const QString &conflictCode, const QString &conflictText);
    void setBusy(bool busy);
    void updatePrimaryButton();
    void updateRepeatRow();
    void resetSeriesPreview();
    bool isRepeating() const;
    void runSeriesPreview(const QVariantMap &payload);
    void seriesPreviewFinished(const QVariant &reply, const ApptError &error);
};
