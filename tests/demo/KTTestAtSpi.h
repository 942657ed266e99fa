#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QObject;

// The desktop's accessibility bus launcher (org.a11y.Bus on the session bus), saying the
// accessibility bus is the session bus itself and a screen reader is on: a Qt program started
// afterwards exports its accessibility tree there. Answered by this process's event loop.
class KTTestAtSpiBus
{
public:
    ~KTTestAtSpiBus();
    bool start();
    void stop();

private:
    QString m_connectionName;
    QObject *m_object = nullptr;
};

// A client of that tree (AT-SPI over D-Bus): it reads what a screen reader reads and presses
// buttons as one does, so a test of a separate program can see its windows' text.
class KTTestAtSpi
{
public:
    struct Node
    {
        QString service;
        QString path;
        QString role;        // AT-SPI role name: "push button", "label", "frame"…
        QString name;        // a label's text, a button's text, a window's title
        QString description; // a widget's tool tip
    };

    // Finds the program's tree among the bus's connections: the application root named `name`.
    bool findApplication(const QString &name);

    // Every node that is showing on screen, depth first, in the windows whose title contains
    // `window` (all windows when empty); hidden subtrees are not entered.
    QList<Node> showingNodes(const QString &window = {}) const;
    // The showing nodes whose name or description contains `text`.
    QList<Node> find(const QString &text, const QString &window = {}) const;
    // The titles of the program's windows, showing or not (for failure messages).
    QStringList windows() const;
    // Runs the node's first action (a button's "Press").
    bool press(const Node &node) const;
    // Gives the node the keyboard focus, as a click into a field does.
    bool focus(const Node &node) const;
    // Where the node is on the screen (empty when the program does not say), for a click on what
    // offers no action of its own (a painted tile).
    QRect extents(const Node &node) const;
    // The part of those extents that its ancestors leave in view (empty when scrolled out);
    // `clip`, when given, receives the area the ancestors leave (a scroll area's viewport).
    QRect visibleExtents(const Node &node, QRect *clip = nullptr) const;

private:
    QString m_service;
};
