#pragma once

#include "Contact.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

// Display form of a typed number: digits grouped as (555) 123-4567 while typed, a feature code
// with "*" or "#" and a number with a leading "+" kept as typed, an extension after "x" kept apart.
QString formatDialNumber(const QString &text);
// What a typed text dials: ASCII digits, "*", "#" and a leading "+", without an extension given
// after an "x"; empty when the text holds no digit.
QString dialStringForText(const QString &text);

// The small panel in which the user types a number (or a name) and asks for a call, with a popup
// of matching extensions and contacts. It never places a call: it emits didRequestCall and the
// application controller calls the number.
class DialViewController : public QWidget
{
    Q_OBJECT

public:
    explicit DialViewController(QWidget *parent = nullptr);
    ~DialViewController() override;

    void setNameAndExtension(const QString &name, const QString &extension);
    // The registration line under the number field.
    void setStatusText(const QString &text, const QColor &color);

    QSize sizeHint() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Tests shorten the pause in typing after which a search runs.
    static void setSearchDelay(int msec);

public Q_SLOTS:
    void callButtonPressed();
    void numberFieldAction();
    void quitButtonPressed();

Q_SIGNALS:
    void didRequestCall(const QString &number);
    void didRequestQuit();
    void didRequestStart();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setupUI();
    void makeCall();
    void numberFieldTextEdited(const QString &text);
    void applyAppearance();

    void setupAutocompletePopover();
    void scheduleSearch(const QString &text);
    void performSearchWithQuery(const QString &query);
    QList<Contact> searchDirectoriesWithQuery(const QString &query) const;
    void setAutocompleteResults(const QList<Contact> &results);
    void showAutocompletePopover();
    void populateAutocompleteList();
    void selectAutocompleteRow(int index, bool andCall);
    bool isAutocompleteVisible() const;
    void hideAutocompletePopover();
    int selectedAutocompleteIndex() const;
    void highlightAutocompleteRow(int index);
    void moveCursorToEnd();
    void forwardToField(QEvent *event);

    QLabel *titleLabel = nullptr;
    QLineEdit *numberField = nullptr;
    QPushButton *callButton = nullptr;
    QLabel *statusLabel = nullptr;
    QFrame *autocompletePopover = nullptr;
    QTreeWidget *autocompleteList = nullptr;
    QList<Contact> autocompleteResults;
    QTimer *searchTimer = nullptr;
    QString pendingSearchQuery;
    quint64 searchGeneration = 0;
    QTimer *clickTimer = nullptr;
    int clickedRow = -1;
};
