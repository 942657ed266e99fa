#pragma once

#include "ChatMessageLayout.h"

#include <QAbstractScrollArea>
#include <QDate>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QPoint>
#include <QSharedPointer>
#include <QTimer>

#include <functional>

class ChatViewController;
class QMimeData;
class QPainter;
class QTextDocument;

// The messages of the open conversation, painted row by row from their measured records.
class ChatMessageListView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    ChatMessageListView(ChatViewController *controller, QWidget *parent = nullptr);

    void rebuildLayout();
    void relayoutRow(int row);
    int layoutWidth() const;
    void recomputeRowOffsets();
    void updateScrollRange();
    void scrollToEnd();
    bool isNearBottom() const;
    // Forgets the built text documents and measured rows, so the next rebuild measures afresh.
    void dropLayoutCache();
    // Rows still waiting to be measured (a long conversation lays out what is on screen first).
    int unmeasuredRows() const { return m_unmeasured; }
    // Measures every row now (what the idle slices would do over time).
    void measureAllRows();
    // Conversations up to this many messages are measured whole at once; tests change it.
    static void setEagerRowLimit(int rows);

    const ChatMessageLayout *layoutAt(int row) const;
    QRect bubbleRectInViewport(int row) const;
    ChatMessageHit hitTest(const QPoint &point) const;
    // Documents are made on demand, also while painting and hit testing, and kept in documentCache.
    QSharedPointer<QTextDocument> textDocumentForMessage(const QSharedPointer<ChatMessage> &message, const QString &text,
                                                         int width, bool outgoing) const;
    // The laid-out text of a text row as it was measured, made again when it was dropped; null for
    // other rows and rows not measured.
    QSharedPointer<QTextDocument> rowTextDocument(const ChatMessageLayout &row) const;
    bool canAcceptDrop(const QMimeData *data) const;
    void paintRow(QPainter *painter, const ChatMessageLayout &row, int y) const;

    // Tests only: how many long-press hints this run has shown, and a fresh count.
    static int longPressHintCount();
    static void resetLongPressHintCountForTesting();
    // Tests only: how many laid-out message texts are alive in this process, wherever held.
    static int liveTextDocumentCount();

    ChatViewController *controller;
    QList<ChatMessageLayout> rows;
    QList<int> rowTops;
    int contentHeight = 0;
    int lastLayoutWidth = 0;
    int hoveredRow = -1;
    QTimer pressHighlightTimer;
    QTimer longPressTimer;
    int pressedRow = -1;
    QPoint pressPosition;
    bool longPressFired = false;
    int highlightedRow = -1;

    struct DocumentKey
    {
        const ChatMessage *message = nullptr;
        int width = 0;
        bool dark = false;
        bool outgoing = false;
        bool operator==(const DocumentKey &other) const
        {
            return message == other.message && width == other.width && dark == other.dark && outgoing == other.outgoing;
        }
        friend size_t qHash(const DocumentKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.message, key.width, key.dark, key.outgoing);
        }
    };
    struct DocumentEntry
    {
        QString text;
        QSharedPointer<QTextDocument> document;
    };
    // Holds documents of the rows on screen and near it only (dropDocumentsAwayFromView).
    mutable QHash<DocumentKey, DocumentEntry> documentCache;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void cancelPress();
    void hoverRow(int row);
    bool hoverAffordance() const;
    void acceptDrag(QDropEvent *event);
    int rowAtContentY(int y) const;
    bool canReuseRow(int index, const QList<ChatMessageLayout> &old, const ChatMessage *previousOld,
                     const QList<QSharedPointer<ChatMessage>> &messages, bool pending) const;
    ChatMessageLayout estimatedRow(int index, const QSharedPointer<ChatMessage> &message, bool pending) const;
    bool measureRow(int index);
    void measureAround(int anchor, bool downwards);
    void measureVisibleRows();
    void measureSlice();
    void keepAnchorWhile(const std::function<void()> &measure);
    void dropDocumentsAwayFromView() const;

    // What the last full layout was made for; rows of unchanged messages are reused when it holds.
    const void *m_layoutConversation = nullptr;
    qint64 m_layoutUserId = 0;
    bool m_layoutDark = false;
    int m_layoutParticipants = 0;
    QDate m_layoutDay;
    QString m_layoutTitle; // action cards name the conversation
    bool m_reusable = false;
    // Long conversations: rows not measured yet, measured a slice at a time while the program is
    // idle (nearest the end first); measured heights feed the estimate of the others.
    int m_unmeasured = 0;
    int m_measureCursor = -1;
    qint64 m_measuredHeightSum = 0;
    int m_measuredCount = 0;
    QTimer m_measureTimer;
    // Documents made while measuring are let go once the caller has placed the view.
    mutable QTimer m_documentTrimTimer;
};
