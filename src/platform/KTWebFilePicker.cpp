/*
 * Shows a modal file dialog for a page's file request and returns the chosen paths, or an empty
 * list when the user cancels. chooseFilesForPage only finds the window to attach to and hands over
 * to chooseFiles, which sets up the dialog from the mode, the earlier selection and the filters
 * that nameFilters derives from the accepted types.
 */
#include "KTWebFilePicker.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace KTWebFilePicker {

namespace {

constexpr int kModeOpenMultiple = 1;
constexpr int kModeUploadFolder = 2;

// Patterns in first-seen order, each once.
class PatternList
{
public:
    void add(const QString &pattern)
    {
        if (seen_.contains(pattern))
            return;
        seen_.insert(pattern);
        list_.append(pattern);
    }
    void addAll(const QStringList &patterns)
    {
        for (const QString &p : patterns)
            add(p);
    }
    const QStringList &list() const { return list_; }

private:
    QStringList list_;
    QSet<QString> seen_;
};

// Only the first earlier file counts: "/a/b/c.pdf" opens the dialog in "/a/b". If that folder no
// longer exists, the home folder is used.
QString startFolder(const QStringList &oldFiles)
{
    if (!oldFiles.isEmpty()) {
        const QString folder = QFileInfo(oldFiles.first()).absolutePath();
        if (!folder.isEmpty() && QDir(folder).exists())
            return folder;
    }
    return QDir::homePath();
}

} // namespace

QStringList chooseFilesForPage(QWebEnginePage *page, int mode, const QStringList &oldFiles,
                               const QStringList &acceptedTypes)
{
    QWidget *parent = nullptr;
    if (page) {
        // A page that no view shows leaves parent null, and the dialog then opens without an
        // owner.
        if (QWebEngineView *view = QWebEngineView::forPage(page))
            parent = view->window();
    }
    return chooseFiles(parent, mode, oldFiles, acceptedTypes);
}

QStringList chooseFiles(QWidget *parent, int mode, const QStringList &oldFiles,
                        const QStringList &acceptedTypes)
{
    QFileDialog dialog(parent, QString(), QString(), QString());
    if (mode == kModeUploadFolder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setWindowTitle(QStringLiteral("Choose the file or folder to send to this page."));
    } else {
        dialog.setFileMode(mode == kModeOpenMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setWindowTitle(QStringLiteral("Choose the file to send to this page."));
        const QStringList filters = nameFilters(acceptedTypes);
        // Without a known type no filter is set, so the dialog does not hide files because of
        // their names.
        if (!filters.isEmpty())
            dialog.setNameFilters(filters);
    }
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(startFolder(oldFiles));
    // Window modality blocks only the parent's window while exec runs its nested event loop; other
    // windows stay usable.
    if (parent)
        dialog.setWindowModality(Qt::WindowModal);

    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    qInfo().noquote().nospace() << "[KTWebFilePicker] " << chosen.size() << " item(s) chosen";
    return chosen;
}

QStringList nameFilters(const QStringList &acceptedTypes)
{
    QMimeDatabase db;
    PatternList patterns;
    for (const QString &accepted : acceptedTypes) {
        const QString entry = accepted.trimmed().toLower();
        if (entry.isEmpty())
            continue;
        if (entry.startsWith(u'.')) {
            patterns.add(QLatin1Char('*') + entry);
        } else if (entry.endsWith(QLatin1String("/*"))) {
            const QString prefix = entry.chopped(1);
            const QList<QMimeType> all = db.allMimeTypes();
            for (const QMimeType &type : all) {
                if (type.name().startsWith(prefix))
                    patterns.addAll(type.globPatterns());
            }
        } else {
            const QMimeType type = db.mimeTypeForName(entry);
            if (type.isValid())
                patterns.addAll(type.globPatterns());
        }
    }
    if (patterns.list().isEmpty())
        return {};
    // The first filter is the one preselected, and the second lets the user pick any file, so
    // accepted types guide the choice without enforcing it. ".pdf" and ".PDF" together give
    // "Accepted files (*.pdf)", as entries are lowercased and repeats dropped.
    return {QStringLiteral("Accepted files (%1)").arg(patterns.list().join(u' ')),
            QStringLiteral("All files (*)")};
}

} // namespace KTWebFilePicker
