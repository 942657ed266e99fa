/*
 * Turns key presses, drops and pastes into either plain text or signals. Dropped and pasted data
 * goes through localFilePathsFromMimeData, so files are recognised by the same rule in both cases.
 * The widget sends nothing itself and does not clear its text: whoever handles sendRequested has
 * to do that.
 */
#include "ChatInputTextEdit.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QUrl>

ChatInputTextEdit::ChatInputTextEdit(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptDrops(true);
    document()->setDocumentMargin(6);
    // Adds to the document margin above, so text starts 8 pixels from the left and right edges but
    // 6 from the top and bottom.
    setViewportMargins(2, 0, 2, 0);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
}

void ChatInputTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Other modifiers, such as Control, still count as a send.
        if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
            insertPlainText(QStringLiteral("\n"));
        } else {
            Q_EMIT sendRequested();
        }
        event->accept();
        // Returning before the base class keeps a sending Return from also adding a line break.
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ChatInputTextEdit::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFilePathsFromMimeData(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void ChatInputTextEdit::dragMoveEvent(QDragMoveEvent *event)
{
    // Drag moves are answered by the same test as the drag entry, so the file drag stays accepted
    // while it crosses the field.
    if (!localFilePathsFromMimeData(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void ChatInputTextEdit::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFilePathsFromMimeData(event->mimeData());
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        Q_EMIT receivedFilePaths(paths);
        return;
    }
    QTextEdit::dropEvent(event);
}

bool ChatInputTextEdit::canInsertFromMimeData(const QMimeData *source) const
{
    // In plain-text mode the base class accepts only text, so images and URLs have to be admitted
    // here.
    if (source->hasImage() || source->hasUrls() || source->hasText())
        return true;
    return QTextEdit::canInsertFromMimeData(source);
}

void ChatInputTextEdit::insertFromMimeData(const QMimeData *source)
{
    // The order decides what wins when the source offers several forms: image, then local files,
    // then text. A copied picture that also carries text is therefore pasted as a picture.
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            // An image that is null or yields no PNG bytes falls through to the file and text
            // cases.
            if (!png.isEmpty()) {
                Q_EMIT pastedImage(png);
                return;
            }
        }
    }
    const QStringList paths = localFilePathsFromMimeData(source);
    if (!paths.isEmpty()) {
        Q_EMIT receivedFilePaths(paths);
        return;
    }
    if (source->hasText() && !source->text().isEmpty()) {
        // Reached for web addresses too, since they yield no local path; they are inserted as
        // text.
        insertPlainText(source->text());
        return;
    }
    QTextEdit::insertFromMimeData(source);
}

QStringList localFilePathsFromMimeData(const QMimeData *data)
{
    QStringList out;
    if (!data || !data->hasUrls())
        return out;
    for (const QUrl &url : data->urls()) {
        // Non-local URLs are skipped, so a mix of a file and a web address gives just the file. An
        // empty result means there are no files to handle.
        if (url.isLocalFile())
            out << url.toLocalFile();
    }
    return out;
}

void setTextAndMoveCursorToEnd(QTextEdit *edit, const QString &text)
{
    if (!edit)
        return;
    edit->setPlainText(text);
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    // textCursor() returns a copy, so moving it has no effect on the editor until it is set back.
    edit->setTextCursor(cursor);
}
