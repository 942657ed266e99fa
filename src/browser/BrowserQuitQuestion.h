#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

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
    // or once they were stored. A second request while asking brings the question forward.
    void requestQuit(QWidget *parent, std::function<void()> quit);
    // A quit waits for the user's answer or for the keyring.
    bool isAsking() const;
    // While asking: quits now, as "Quit without saving them" does (the log names what is lost).
    void quitWithoutWaitingLogins();
    // The question's text for that many waiting logins.
    static QString waitingText(int count);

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
