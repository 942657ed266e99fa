#pragma once

#include "ApptNotesTileController.h"

#include <QList>
#include <QVariant>
#include <QVariantMap>

class ApptLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
struct ApptError;

class ApptNotesTileController::Private
{
public:
    explicit Private(ApptNotesTileController *q)
        : q(q)
    {
    }
    void buildFrame();
    // Loads the number's customer notes and lists them.
    void fetchNotes();
    void showNotes(const QVariant &reply, const ApptError &error);
    void buildCards();

    // A note's meta line: the author, with the date and time of the first 19 characters of
    // "dateTime" when they read as one.
    static QString metaLine(const QVariantMap &note);
    // Newest first by the "dateTime" text; equal ones keep their order, notes without one last.
    static void sortNewestFirst(QList<QVariantMap> &notes);

    ApptNotesTileController *q;
    ApptLabel *titleLabel = nullptr;
    QPushButton *closeButton = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *page = nullptr;
    QVBoxLayout *contentLayout = nullptr;
    ApptLabel *statusLabel = nullptr;
    QList<QVariantMap> notes;
};
