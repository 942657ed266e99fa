#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QVariantMap>
#include <QWebEnginePage>

class QScreen;

// Answers the engine page's requests to capture the screen, and describes what is being shared.
// Qt 6.4's web engine grants display capture as a whole: the X screen, with no list of windows to
// choose from. So the user is asked to confirm sharing the entire screen first, and a cancel
// refuses the capture. Child of the call manager; GUI thread only.
class KTVideoScreenCapturer : public QObject
{
    Q_OBJECT
public:
    explicit KTVideoScreenCapturer(QObject *parent = nullptr);

    // Routes the page's desktop-capture permission requests here.
    void attachToPage(QWebEnginePage *page);
    void setHostWidget(QWidget *widget);
    void handleDesktopCaptureRequest(const QUrl &origin, QWebEnginePage::Feature feature);
    // The page's "screenShare" message once a share started.
    void describeShare(const QVariantMap &message);
    void resetShare();

    // The open confirmation, if any (tests answer it).
    QDialog *pickerDialog() const;

    QPointer<QWidget> hostWidget;
    bool sharing = false;
    bool fullDisplay = false;
    QRect displayRect;
    int pickedScreenIndex = -1;
    QString pickedWindowTitle;
    bool pickedWindow = false;

Q_SIGNALS:
    void contentChanged();

private:
    void finishPick(int result, const QUrl &origin, QWebEnginePage::Feature feature, int screenIndex);
    void grant(const QUrl &origin, QWebEnginePage::Feature feature);

    QPointer<QWebEnginePage> page;
    QPointer<QDialog> dialog;
};

// The screen's geometry in device pixels (each edge times the device pixel ratio, rounded).
QRect nativeScreenGeometry(QScreen *screen);
