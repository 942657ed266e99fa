#pragma once

#include <QStringList>
#include <QTextEdit>

class QMimeData;

// The message input: Return sends, Shift or Alt with Return breaks the line; pasted or dropped
// images and files become signals instead of text.
class ChatInputTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit ChatInputTextEdit(QWidget *parent = nullptr);

Q_SIGNALS:
    void sendRequested();
    void pastedImage(const QByteArray &pngData);
    void receivedFilePaths(const QStringList &paths);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
};

QStringList localFilePathsFromMimeData(const QMimeData *data);
void setTextAndMoveCursorToEnd(QTextEdit *edit, const QString &text);
