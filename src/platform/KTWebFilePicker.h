#pragma once

#include <QStringList>

class QWebEnginePage;
class QWidget;

// Answers a web page's request for files with the toolkit's file dialog.
// Modes as the web engine numbers them: 0 open one file, 1 open several, 2 upload a folder,
// 3 save (shown as open one file).
namespace KTWebFilePicker {

QStringList chooseFilesForPage(QWebEnginePage *page, int mode, const QStringList &oldFiles,
                               const QStringList &acceptedTypes);
QStringList chooseFiles(QWidget *parent, int mode, const QStringList &oldFiles,
                        const QStringList &acceptedTypes);
// Dialog name filters for a page's accepted types (".pdf", "application/pdf", "image/*"); empty
// when none of them is known.
QStringList nameFilters(const QStringList &acceptedTypes);

} // namespace KTWebFilePicker
