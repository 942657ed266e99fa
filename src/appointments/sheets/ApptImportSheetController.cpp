/*
 * Imports calendar events in two steps from a chosen .ics file or a URL. The first request returns
 * a preview, whose rows the user can check or uncheck; the second sends the same source again with
 * the refs of the checked rows and commits. previewMode decides which of the two the primary
 * button sends, and rows is the model behind the tree. File reading runs on a worker thread and
 * the requests are asynchronous, so results come back later through callbacks. load must run
 * before anything else touches the widgets, and the outcome is reported through completion.
 */
#include "ApptImportSheetController.h"

#include "AppointmentManager.h"
#include "ApptImportIntake.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTMainThread.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

class ApptImportSheetController::Private
{
public:
    explicit Private(ApptImportSheetController *q)
        : q(q)
    {
    }

    ApptImportSheetController *q;
    bool loaded = false;
    // Content of the last file that was read without error. It is kept after the preview, because
    // the commit sends it again.
    QString icsText;
    QString fileName;
    // Row i belongs to top-level item i of the tree; rowChanged relies on this order.
    QList<ApptImportRow> rows;
    // False on the source page, where the primary button asks for a preview; true on the preview
    // page, where it commits.
    bool previewMode = false;
    // True while renderRows fills the tree, so that its own changes are not taken for clicks of
    // the user.
    bool populating = false;
    // Counts file reads so that only the newest one's result is taken.
    int readGeneration = 0;
    QStackedWidget *stack = nullptr;
    QWidget *sourcePage = nullptr;
    QWidget *previewPage = nullptr;
    QPushButton *fileButton = nullptr;
    ApptLabel *fileLabel = nullptr;
    QLineEdit *urlEdit = nullptr;
    QComboBox *resourceCombo = nullptr;
    QComboBox *typeCombo = nullptr;
    QComboBox *windowCombo = nullptr;
    ApptLabel *summaryLabel = nullptr;
    QTreeWidget *list = nullptr;
    ApptLabel *errorLabel = nullptr;
    QPushButton *backButton = nullptr;
    QPushButton *primaryButton = nullptr;

    void build();
    QWidget *buildSourcePage();
    QWidget *buildPreviewPage();
    void chooseFile();
    void fileChosen(const QString &path);
    void fileRead(const QString &path, const ApptIcsIntake &intake);
    bool makeBody(bool commit, QVariantMap *body) const;
    void primaryClicked();
    void handlePreviewResult(const QVariant &reply);
    void renderRows();
    void rowChanged(QTreeWidgetItem *item, int column);
    void updateImportCount();
    void setPreviewMode(bool on);
    void handleCommitResult(const QVariant &reply);
    void finish(bool imported)
    {
        // The callback is optional. Its argument tells the owner whether at least one appointment
        // was booked.
        if (q->completion)
            q->completion(imported);
    }
};

ApptImportSheetController::ApptImportSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptImportSheetController::~ApptImportSheetController()
{
    // Callbacks that may outlive the sheet hold a QPointer to it and test that before they reach
    // d, which is gone from here on.
    delete d;
}

// Builds the widgets on the first call only. A second build would create all children again and
// try to set another layout on the sheet.
void ApptImportSheetController::load()
{
    if (d->loaded)
        return;
    d->loaded = true;
    d->build();
}

// Takes the same way as a file from the dialog. The result is written to labels later, so load
// must have run by then.
void ApptImportSheetController::chooseFilePath(const QString &path)
{
    d->fileChosen(path);
}

namespace {
ApptLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new ApptLabel(text, 12, 400, ApptColorRole::SecondaryText, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(90);
    label->setWordWrap(true);
    return label;
}
} // namespace

void ApptImportSheetController::Private::build()
{
    q->setFixedSize(560, 480);
    auto *layout = new QVBoxLayout(q);
    layout->setContentsMargins(20, 14, 20, 12);
    layout->setSpacing(8);
    layout->addWidget(new ApptLabel(QStringLiteral("Import Appointments"), 16, 300, ApptColorRole::PrimaryText, q));
    stack = new QStackedWidget(q);
    sourcePage = buildSourcePage();
    previewPage = buildPreviewPage();
    stack->addWidget(sourcePage);
    stack->addWidget(previewPage);
    layout->addWidget(stack, 1);
    errorLabel = new ApptLabel(QString(), 12, 400, ApptColorRole::Red, q);
    errorLabel->setWordWrap(true);
    errorLabel->setMinimumHeight(30);
    errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(errorLabel);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    backButton = new QPushButton(QStringLiteral("Back"), q);
    backButton->setFixedWidth(76);
    backButton->setAutoDefault(false);
    backButton->hide();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), q);
    cancel->setFixedWidth(80);
    cancel->setAutoDefault(false);
    primaryButton = new QPushButton(QStringLiteral("Preview"), q);
    primaryButton->setDefault(true);
    primaryButton->setFixedWidth(140);
    buttons->addWidget(backButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(primaryButton);
    layout->addLayout(buttons);

    QObject::connect(cancel, &QPushButton::clicked, q, [this] { finish(false); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), q);
    // Escape closes the sheet only while the focus is in it or one of its children, and leaves
    // other parts of the window alone.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, q, [this] { finish(false); });
    QObject::connect(backButton, &QPushButton::clicked, q, [this] { setPreviewMode(false); });
    QObject::connect(primaryButton, &QPushButton::clicked, q, [this] { primaryClicked(); });
    // Has to come last, since it uses the stack, both pages and both buttons.
    setPreviewMode(false);
}

QWidget *ApptImportSheetController::Private::buildSourcePage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(0, 20, 4, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);

    grid->addWidget(caption(QStringLiteral("File:"), page), 0, 0);
    auto *fileRow = new QHBoxLayout;
    fileRow->setSpacing(8);
    fileButton = new QPushButton(QStringLiteral("Choose .ics File…"), page);
    fileButton->setFixedWidth(150);
    fileButton->setAutoDefault(false);
    QObject::connect(fileButton, &QPushButton::clicked, q, [this] { chooseFile(); });
    fileLabel = new ApptLabel(QString(), 11.5, 400, ApptColorRole::SecondaryText, page);
    // A long file name is shortened in the middle, which keeps its start and its extension
    // readable. With the ignored width policy below, the name can't push the fixed-size page
    // wider.
    fileLabel->elideMode = Qt::ElideMiddle;
    fileLabel->setMinimumWidth(1);
    fileLabel->setSizePolicy(QSizePolicy::Ignored, fileLabel->sizePolicy().verticalPolicy());
    fileRow->addWidget(fileButton);
    fileRow->addWidget(fileLabel, 1);
    grid->addLayout(fileRow, 0, 1);

    grid->addWidget(caption(QStringLiteral("or URL:"), page), 1, 0);
    urlEdit = new QLineEdit(page);
    urlEdit->setPlaceholderText(QStringLiteral("https://… or webcal://… (Google secret iCal / Outlook publish link)"));
    urlEdit->setFont(apptFont(12, 400));
    grid->addWidget(urlEdit, 1, 1);

    grid->addWidget(caption(QStringLiteral("Appointment Resource:"), page), 2, 0);
    resourceCombo = new QComboBox(page);
    resourceCombo->setFixedWidth(260);
    // Without a bundle the box stays empty, and makeBody sends 0 as the resource id. Inactive and
    // unlisted schedules and names that start with "__" are left out.
    if (q->bundle)
        for (const auto &r : q->bundle->resources)
            if (r && r->active && r->isListed() && !r->name.startsWith(QLatin1String("__")))
                resourceCombo->addItem(r->name, r->rid);
    grid->addWidget(resourceCombo, 2, 1, Qt::AlignLeft);

    grid->addWidget(caption(QStringLiteral("Import as:"), page), 3, 0);
    typeCombo = new QComboBox(page);
    typeCombo->setFixedWidth(260);
    // The value 0 stands for the automatic choice; makeBody then leaves the type out of the
    // request.
    typeCombo->addItem(QStringLiteral("General Appointment (automatic)"), qint64(0));
    if (q->bundle)
        for (const ApptType &t : q->bundle->appt_types)
            if (t.active)
                typeCombo->addItem(t.name, t.rid);
    grid->addWidget(typeCombo, 3, 1, Qt::AlignLeft);

    grid->addWidget(caption(QStringLiteral("Window:"), page), 4, 0);
    windowCombo = new QComboBox(page);
    windowCombo->setFixedWidth(160);
    // The item data is the number of months that is sent; the text is for display only. The
    // initial index 1 below is the entry for 6 months.
    windowCombo->addItem(QStringLiteral("3 months"), 3);
    windowCombo->addItem(QStringLiteral("6 months"), 6);
    windowCombo->addItem(QStringLiteral("12 months"), 12);
    windowCombo->setCurrentIndex(1);
    grid->addWidget(windowCombo, 4, 1, Qt::AlignLeft);
    return page;
}

QWidget *ApptImportSheetController::Private::buildPreviewPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    summaryLabel = new ApptLabel(QString(), 12, 400, ApptColorRole::PrimaryText, page);
    summaryLabel->setWordWrap(true);
    summaryLabel->setMinimumHeight(40);
    summaryLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(summaryLabel);
    list = new QTreeWidget(page);
    list->setColumnCount(2);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setUniformRowHeights(true);
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(0, 140);
    // itemChanged is emitted for changes made by code as well as for clicks, and for both columns;
    // rowChanged sorts out which ones count.
    QObject::connect(list, &QTreeWidget::itemChanged, q, [this](QTreeWidgetItem *item, int column) {
        rowChanged(item, column);
    });
    layout->addWidget(list, 1);
    return page;
}

// Opens the dialog without blocking, so the function returns before a file is chosen. The dialog
// belongs to the window, not to the sheet, and deletes itself when closed.
void ApptImportSheetController::Private::chooseFile()
{
    auto *dialog = new QFileDialog(q->window(), QStringLiteral("Choose .ics File"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Calendar files (*.ics)"), QStringLiteral("All files (*)")});
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ApptImportSheetController> sheet(q);
    QObject::connect(dialog, &QFileDialog::fileSelected, q, [sheet](const QString &path) {
        if (sheet)
            sheet->d->fileChosen(path);
    });
    dialog->open();
}

void ApptImportSheetController::Private::fileChosen(const QString &path)
{
    if (path.isEmpty())
        return;
    // Read and checked on a worker: a slow disk or a huge file never stalls the window.
    const int generation = ++readGeneration;
    // The worker only gets copies and this guarded pointer, and doesn't look into the sheet, which
    // may be destroyed while the file is read.
    QPointer<ApptImportSheetController> sheet(q);
    QThreadPool::globalInstance()->start([sheet, path, generation] {
        ApptIcsIntake intake = apptReadIcsFile(path);
        // Widgets may be used on the main thread only, so both the test of the pointer and the
        // update happen there. If file A is read as 1 and file B as 2, a late result for A no
        // longer matches readGeneration and is dropped.
        performOnMainThread([sheet, path, generation, intake = std::move(intake)] {
            if (sheet && sheet->d->readGeneration == generation)
                sheet->d->fileRead(path, intake);
        });
    });
}

void ApptImportSheetController::Private::fileRead(const QString &path, const ApptIcsIntake &intake)
{
    // A failed read shows its error and changes nothing else, so a file that was read before
    // remains the source.
    if (!intake.error.isEmpty()) {
        errorLabel->setText(intake.error);
        return;
    }
    icsText = intake.text;
    fileName = QFileInfo(path).fileName();
    fileLabel->setText(fileName);
    // makeBody prefers a URL over the file text. An old URL left in the field would win over the
    // file just chosen.
    urlEdit->clear();
    errorLabel->clear();
}

// Fills the request for either step. It returns false, with nothing added to the body, when there
// is neither a URL nor a file text.
bool ApptImportSheetController::Private::makeBody(bool commit, QVariantMap *body) const
{
    // A non-empty URL wins even if a file was read before, so typing one after choosing a file
    // switches the source.
    const QString url = urlEdit->text().trimmed();
    if (!url.isEmpty())
        body->insert(QStringLiteral("url"), url);
    else if (!icsText.isEmpty())
        body->insert(QStringLiteral("ics"), icsText);
    else
        return false;
    body->insert(QStringLiteral("resource_id"),
                 resourceCombo->currentIndex() >= 0 ? resourceCombo->currentData().toLongLong() : qint64(0));
    const qint64 type = typeCombo->currentData().toLongLong();
    if (type != 0)
        body->insert(QStringLiteral("appt_type_id"), type);
    body->insert(QStringLiteral("horizon_months"), windowCombo->currentData().toInt());
    // The source, schedule, type and window are sent in both steps; the commit adds the user's
    // selection to them.
    if (commit) {
        body->insert(QStringLiteral("commit"), true);
        QVariantList selected;
        for (const ApptImportRow &row : rows) {
            if (!row.checked)
                continue;
            // Refs that are missing or null are left out. The null test covers a JSON null, which
            // arrives as a valid variant of type Nullptr.
            const QVariant ref = row.event.value(QStringLiteral("ref"));
            if (ref.isValid() && !ref.isNull() && ref.typeId() != QMetaType::Nullptr)
                selected << ref;
        }
        body->insert(QStringLiteral("selected"), selected);
        body->insert(QStringLiteral("link_contacts"), true);
    }
    return true;
}

// Sends the step that belongs to the page on view. Without a source it only shows a message and
// leaves the buttons as they are.
void ApptImportSheetController::Private::primaryClicked()
{
    errorLabel->clear();
    QVariantMap body;
    if (!makeBody(previewMode, &body)) {
        errorLabel->setText(QStringLiteral("Choose an .ics file or enter a calendar URL."));
        return;
    }
    // Each reply is read as what its request asked for; Back waits for a commit, so the user
    // cannot leave a commit whose outcome is still open.
    const bool commit = previewMode;
    // Disabled until the reply arrives, so that a second click doesn't send the same import again.
    primaryButton->setEnabled(false);
    backButton->setEnabled(!commit);
    AppointmentManager::instance()->importICS(body, q, [this, commit](const QVariant &reply, const ApptError &error) {
        primaryButton->setEnabled(true);
        backButton->setEnabled(true);
        if (error.isError) {
            errorLabel->setText(error.text(QStringLiteral("Import failed.")));
            // The button was enabled above without looking at the rows. Counting again restores
            // its label and disables it if no row is checked any more.
            if (commit && previewMode)
                updateImportCount();
            return;
        }
        if (commit)
            handleCommitResult(reply);
        else
            handlePreviewResult(reply);
    });
}

// rows must be replaced first: renderRows draws from it, and setPreviewMode counts its checked
// entries for the button.
void ApptImportSheetController::Private::handlePreviewResult(const QVariant &reply)
{
    ApptImportPreview preview = apptReadImportPreview(reply);
    rows = std::move(preview.rows);
    summaryLabel->setText(preview.summary);
    renderRows();
    setPreviewMode(true);
}

void ApptImportSheetController::Private::renderRows()
{
    // Each setter below can emit itemChanged. Without this flag, rowChanged would write
    // half-filled items back into rows.
    populating = true;
    list->clear();
    const QColor primary = apptColor(ApptColorRole::PrimaryText);
    const QColor secondary = apptColor(ApptColorRole::SecondaryText);
    const QColor tertiary = apptColor(ApptColorRole::TertiaryText);
    const QFont font = apptFont(11.5, 400);
    for (const ApptImportRow &row : rows) {
        // Creating the item with the tree as its parent appends it, which gives the items the same
        // order as rows.
        auto *item = new QTreeWidgetItem(list);
        item->setText(0, apptImportRowDate(row.event));
        const QString title = apptImportRowTitle(row);
        item->setText(1, title);
        item->setToolTip(1, title);
        item->setFont(0, font);
        item->setFont(1, font);
        item->setForeground(0, secondary);
        item->setForeground(1, row.duplicate ? tertiary : primary);
        // A duplicate keeps its check box but is not enabled, so the user sees it greyed out and
        // can't change its state.
        item->setFlags(row.duplicate ? Qt::ItemIsUserCheckable : (Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    }
    populating = false;
}

// Copies a click on a check box into rows. Column 0 alone carries the box, so changes in column 1
// are ignored.
void ApptImportSheetController::Private::rowChanged(QTreeWidgetItem *item, int column)
{
    if (populating || column != 0)
        return;
    const int index = list->indexOfTopLevelItem(item);
    if (index < 0 || index >= rows.size())
        return;
    rows[index].checked = item->checkState(0) == Qt::Checked;
    updateImportCount();
}

// With 5 rows of which 3 are checked, the button reads "Import 3". With none checked it reads
// "Import 0" and is disabled, so an empty selection can't be committed.
void ApptImportSheetController::Private::updateImportCount()
{
    int count = 0;
    for (const ApptImportRow &row : rows)
        count += row.checked ? 1 : 0;
    primaryButton->setText(QStringLiteral("Import %1").arg(count));
    primaryButton->setEnabled(count != 0);
}

// Switches the page together with the meaning of the primary button. Going back keeps rows and the
// source fields, and the next preview replaces the rows.
void ApptImportSheetController::Private::setPreviewMode(bool on)
{
    previewMode = on;
    if (on) {
        stack->setCurrentWidget(previewPage);
        backButton->show();
        updateImportCount();
    } else {
        // The source page has its button enabled at all times here; whether there is a source is
        // checked only on the click.
        stack->setCurrentWidget(sourcePage);
        backButton->hide();
        primaryButton->setText(QStringLiteral("Preview"));
        primaryButton->setEnabled(true);
    }
}

// Without failures the sheet finishes at once. Otherwise it first lists them, and completion is
// called when the alert is answered.
void ApptImportSheetController::Private::handleCommitResult(const QVariant &reply)
{
    const ApptImportCommit result = apptReadImportCommit(reply);
    // One booked appointment is enough. With 3 booked and 2 failed, the alert says 3, and
    // completion still gets true.
    const bool imported = result.imported > 0;
    if (result.failures.isEmpty()) {
        finish(imported);
        return;
    }
    // The alert belongs to the window and may outlast the sheet, hence the guarded pointer. At
    // most six failures are listed, which keeps the alert short.
    QPointer<ApptImportSheetController> sheet(q);
    apptShowAlert(q->window(), QStringLiteral("Imported %1 appointment(s).").arg(result.imported),
                  QStringLiteral("Some could not be booked:") + QLatin1Char('\n')
                      + result.failures.mid(0, 6).join(QLatin1Char('\n')),
                  {QStringLiteral("OK")}, [sheet, imported](int) {
                      if (sheet)
                          sheet->d->finish(imported);
                  });
}
