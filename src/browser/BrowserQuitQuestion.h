#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

// Before the program quits, no login the user chose to save is lost without a word: save
// questions held until the keyring is unlocked are asked first, then logins still waiting for
// the keyring are named in a question that lets the user unlock it or quit without them. Where
// nothing waits, the quit goes on at once.
class BrowserQuitQuestion : public QObject
{
    Q_OBJECT
public:
    static BrowserQuitQuestion *instance();

    // Calls quit now when nothing waits; otherwise asks (in parent's window, or in a window of
    // its own without one) and calls quit once the user chose to quit without the waiting logins,
    // or once they were stored. A second request while asking brings the question forward; one
    // while the quit waits for the keyring after "Unlock" asks again.
    void requestQuit(QWidget *parent, std::function<void()> quit);
    // For a quit that nobody can be asked about (a session's logout): calls quit now, or the
    // quit that waits; the logins that wait are named in the log and, by their sites, at the
    // next start.
    void quitWithoutAsking(std::function<void()> quit);
    // While asking: quits now, as "Quit without saving them" does (the log names what is lost).
    void quitWithoutWaitingLogins();
    // The question's text for that many waiting logins.
    static QString waitingText(int count);
    // Tells the user (in parent's window, or in a window of its own without one) which sites'
    // logins an earlier run ended without storing; nullptr when there are none.
    static QMessageBox *showSitesNotStored(QWidget *parent, const QStringList &sites);

private:
    using QObject::QObject;
    void proceed();
    void keyringAnswered();
    void askAboutWaitingLogins(int count);
    void finish();

    std::function<void()> m_quit;
    QPointer<QWidget> m_parent;
    QPointer<QMessageBox> m_box;
    QList<QPointer<QMessageBox>> m_saveQuestions;
    // The user chose "Unlock": the keyring is asked again, and the quit waits for its answer.
    bool m_unlockChosen = false;
};
