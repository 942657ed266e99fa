#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
struct _XDisplay;

// Injects a controlling peer's pointer, wheel and keys into this X server through XTEST,
// confined to the shared display, and watches for the local user taking over. Wire values: the
// positions are normalised with a top-left origin, keys are macOS virtual key codes with macOS
// modifier flags (peers on every platform speak the same). Only on X11; isAvailable() says why not.
// Owned by the call manager while a peer controls this screen. GUI thread only.
class KTRemoteInputInjector
{
public:
    static bool isAvailable(QString *why = nullptr);

    explicit KTRemoteInputInjector(QRect sharedGeometry);
    ~KTRemoteInputInjector();
    KTRemoteInputInjector(const KTRemoteInputInjector &) = delete;
    KTRemoteInputInjector &operator=(const KTRemoteInputInjector &) = delete;

    void startWatchingLocalInput(std::function<void()> onLocalInput);
    void stopWatchingLocalInput();

    void injectMouseEvent(QPointF normalised, const QString &event, int button);
    void injectScroll(QPointF normalised, double dx, double dy);
    void injectKey(quint16 keyCode, bool down, quint64 flags);

    // Releases every key, modifier and button held for the peer (also used when control pauses,
    // so that the local user does not type with the peer's Ctrl held).
    void releaseAll();

private:
    // The X position a normalised point lands on; (-1, -1) without a valid geometry.
    QPoint mapPoint(QPointF normalised) const;
    bool movePointer(QPointF normalised);
    void syncModifiers(quint64 flags);
    void checkLocalInput();
    void markRecent();

    QRect m_sharedGeometry;
    _XDisplay *m_display = nullptr;
    QSet<unsigned int> m_heldModifiers;
    QSet<unsigned int> m_heldKeys;
    QSet<unsigned int> m_heldButtons;
    QSet<unsigned int> m_recentKeys;
    QSet<unsigned int> m_recentButtons;
    qint64 m_recentUntil = 0;
    QByteArray m_lastKeymap;
    quint32 m_lastPointerMask = 0;
    std::unique_ptr<QTimer> m_watchTimer;
    std::function<void()> m_onLocalInput;
};
