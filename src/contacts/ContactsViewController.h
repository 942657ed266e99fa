#pragma once

#include "Contact.h"
#include "ContactManager.h"
#include "KTEmbeddable.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class KTLoadStateView;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
struct KTServiceEntry;

// One row of the contact list: a section letter or a contact.
struct ContactRow
{
    bool isHeader = false;
    QString sectionLetter;
    Contact rowContact;
};

// Item data roles of the contact list.
namespace ContactListRole {
enum : int {
    IsHeader = Qt::UserRole + 1,
    Title = Qt::UserRole + 2,
    Organization = Qt::UserRole + 3,
    Initials = Qt::UserRole + 4,
    RowIndex = Qt::UserRole + 5,
};
}

// The contacts screen: a searchable list on the left; on the right a placeholder, the card of the
// current contact or the editor, whose edits of an existing contact save themselves. It calls no
// other screen: every action on a contact leaves through a signal.
class ContactsViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    explicit ContactsViewController(QWidget *parent = nullptr);
    ~ContactsViewController() override;

    void loadContacts();
    void searchForPhoneNumber(const QString &number, const QString &name);
    void searchForContactByName(const QString &name);
    void presentContact(const Contact &contact);
    void setCurrentContact(const std::optional<Contact> &contact);
    void postSurfaceTitleDidChange();
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *window);

    void setCompactTileMode(bool compact) override;
    QString surfaceTitle() const override;
    bool prefersOwnHeader() const override { return true; }

    // Scales the search delay, the notes delay and the status hide time; tests only.
    static void setTimeScale(double scale);

Q_SIGNALS:
    void didRequestCallToNumber(const QString &number);
    void didRequestTextToNumber(const QString &number);
    void didRequestSeeAllCallsForNumber(const QString &number);
    void didRequestAddNoteForNumber(const QString &number, const QString &contactName);
    void didRequestChatWithHandle(const QString &handle);
    void didRequestVideoWithHandle(const QString &handle);
    void didRequestWidget(const QString &widgetIdentifier, const QString &contactUUID, const QString &name);
    void didChangeSelectedContactUUID(const QString &contactUUID, const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend struct ContactsViewControllerTestAccess;
    using Entry = std::shared_ptr<KTServiceEntry>;

    // Frame.
    void setupUI();
    void buildDetailPane();
    void refreshContactWidgets();
    QLabel *makeAvatarLabel(const QString &initials, int size, QWidget *parent) const;
    void showBusy(bool shown);

    // List and search.
    void buildListPane();
    void rebuildRows();
    void reloadListWidget();
    void performSearch();
    void applyContacts(const QList<Contact> &list);

    // Card.
    void buildDetailViewForContact(const Contact &contact);
    QWidget *replaceScrollContent(QScrollArea *area, int width, int height);
    int addSectionHeader(const QString &title, int y, int x, int width);
    int addTextBlock(const QString &text, int y, int x, int width);
    int addPhoneRow(const QString &number, const QString &subLabel, int y, int x, int width);
    int addExtensionRow(const QString &extension, int y, int x, int width);
    int addEmailRow(const QString &address, int y, int x, int width);
    int addHandleRow(const QString &handle, int y, int x, int width);
    void layoutGroupPills(QWidget *content, QWidget *row, int width, const QList<QString> &names);
    void updateCardToolbar(const Contact &contact);
    void refreshWidgetRailIcons();
    void widgetRailClicked(const QString &entryID);
    void requestWidgetForContact(const Entry &entry, const Contact &contact);
    void rebuildCardIfShown();
    void styleEmptyPlaceholder();
    static QString addressText(const Contact &contact);

    // Showing, presenting, deleting.
    void showDetailForContact(const Contact &contact);
    void showEmptyDetail();
    void listSelectionChanged();
    void lookupFinished(const QList<Contact> &found, const QString &number, const QString &name, bool byNumber);
    void deleteContactClicked();
    void repairFromFreshCopy(const Contact &shown);

    // Editor.
    void showEditViewForContact(const Contact &contact, bool creating);
    void buildEditViewForContact(const Contact &contact);
    int addEditSectionHeader(const QString &title, int y, int x);
    QLineEdit *addEditField(const QString &placeholder, const QString &text, int y, int x, int width, int height);
    void updateEditHeader();
    Contact contactFromEditor();
    Contact formContact() const;
    void addContactClicked();
    void editContactClicked();
    void addPhoneClicked();
    void cancelEditClicked();
    void doneButtonClicked();
    void finishDone();
    void leaveEditor();

    // Change detection and saving.
    void takeEditSnapshot();
    bool hasUnsavedChanges() const;
    void autoSaveContact();
    void startSave();
    void saveAnswered(const Contact &sent, quint64 session, bool ok, const QString &error);
    static bool sameEdits(const Contact &a, const Contact &b);
    void setSaveStatus(const QString &text, const QColor &colour);
    void writeContact(const Contact &contact, bool clearGroups, ContactManager::StatusCompletion completion);
    void runNextWrite();
    void acceptedByService(const Contact &contact);

    // Groups.
    void addGroupClicked(QWidget *anchor);
    void showGroupsMenu(QWidget *anchor, const QHash<QString, QString> &groups);
    void addGroup(const QString &uuid, const QString &name);
    void removeGroup(const QString &uuid);
    void applyGroupChange();

    QSplitter *splitter = nullptr;
    bool compactTileMode = false;
    QWidget *listPane = nullptr;
    QLineEdit *searchField = nullptr;
    QToolButton *addContactButton = nullptr;
    QListWidget *listWidget = nullptr;
    QWidget *detailPane = nullptr;
    QList<Entry> contactWidgets;
    QList<QToolButton *> widgetRailButtons;
    QWidget *cardToolbar = nullptr;
    QLabel *cardToolbarLabel = nullptr;
    QHBoxLayout *cardToolbarButtons = nullptr;
    QPushButton *editButton = nullptr;
    QScrollArea *cardScrollArea = nullptr;
    QPointer<QWidget> cardContent;
    QWidget *emptyPlaceholder = nullptr;
    QLabel *emptyIcon = nullptr;
    QLabel *emptyText = nullptr;
    QScrollArea *editScrollArea = nullptr;
    QPointer<QWidget> editFormWidget;
    QWidget *deleteBar = nullptr;
    QPushButton *deleteButton = nullptr;
    QProgressBar *busyBar = nullptr;
    // Over the list while the first load runs or after a load failed.
    KTLoadStateView *loadState = nullptr;
    int lastDetailWidth = 0;
    QList<Contact> contacts;
    QList<ContactRow> rows;
    std::optional<Contact> currentContact;
    QString pendingTitle;

    bool isEditing = false;
    bool isCreating = false;
    QPointer<QLineEdit> firstNameField, lastNameField, organizationField, mobileField, emailField, streetField,
        cityField, stateField, zipField, countryField;
    QPointer<QPlainTextEdit> notesField;
    QList<QPointer<QLineEdit>> extraPhoneFields;
    QStringList editGroupIds;
    QPointer<QLabel> editAvatarLabel, editNameLabel, editOrganizationLabel, saveStatusLabel;
    QPointer<QPushButton> editDoneButton;
    bool saveInFlight = false;
    bool savePending = false;
    QTimer *autoSaveTimer = nullptr;
    QVariantMap editSnapshot;
    bool hasEditSnapshot = false;
    QTimer *searchTimer = nullptr;
    QString searchText;

    // What the service last accepted for the contact being edited (the editor's baseline): a
    // change counts as saved only once a save that carried it succeeded.
    std::optional<Contact> acceptedContact;
    // The record the running save carries.
    std::optional<Contact> inFlightContact;
    // Counts editor openings and leavings; a save answers into the session that sent it.
    quint64 editSession = 0;
    // Numbers beyond the form's four further phone fields, kept for the contact being edited.
    QStringList hiddenPhoneNumbers;
    // Done waits for the saves it needs; a create runs once.
    bool doneRequested = false;
    bool createInFlight = false;
    // Counts the full loads started by emptying the search field, so a later search drops them.
    quint64 loadSequence = 0;
    quint64 searchLoadSequence = 0;

    // Writes of contacts leave one at a time and in order, so two whole-record updates never
    // race each other on the service.
    struct PendingWrite
    {
        Contact contact;
        bool clearGroups = false;
        ContactManager::StatusCompletion completion;
    };
    QList<PendingWrite> writeQueue;
    bool writeRunning = false;
};
