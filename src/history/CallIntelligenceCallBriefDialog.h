#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QTextBrowser;
class QWebEnginePage;

// The brief text without its leading comment lines and the blank lines after them.
QString stripLeadingCommentLines(const QString &text);

// Shows a call brief rendered from Markdown on a white page and saves it as PDF (printed by an
// off-screen web page) or as the Markdown text. Window-modal, non-blocking, deletes itself.
class CallIntelligenceCallBriefDialog : public QDialog
{
    Q_OBJECT
public:
    CallIntelligenceCallBriefDialog(const QString &markdown, const QString &baseName, QWidget *parent = nullptr);

    void savePdf();
    void saveMarkdown();

    QString html() const { return m_html; }
    QTextBrowser *browser() const { return m_browser; }

    // Asks where to save (parent, caption, proposed path, filter); an empty answer cancels. The
    // program uses the standard save-file dialog; tests answer with a path of their own.
    using SaveFileChooser = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;
    static void setSaveFileChooser(SaveFileChooser chooser);

private:
    QString proposedPath(const QString &extension) const;

    QString m_markdown;
    QString m_html;
    QString m_baseName;
    QPointer<QWebEnginePage> m_pdfPage;
    QString m_pdfPath;
    QTextBrowser *m_browser = nullptr;
};
