#pragma once

#include "KTCommandPalette.h"
#include "KTSurfaceID.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class KTNavRailView;
class KTShellHeaderView;
class KTSideCarGutterView;
class KTSurfaceHost;
class QMenu;
class QSplitter;
class QTimer;

// The client's main window: header across the top, rail down the left, a splitter with the
// primary pane and an optional secondary pane, and the docked side car at the right. Laid out by
// hand. Created once by the application controller; closing only hides it.
class KTShellWindowController : public QWidget
{
    Q_OBJECT
public:
    explicit KTShellWindowController(QWidget *parent = nullptr);
    ~KTShellWindowController() override;

    // Filled by the application controller; each may stay empty.
    std::function<QList<KTPaletteWidgetEntry>()> paletteWidgetsProvider;
    std::function<QList<QStringList>()> paletteSettingsProvider;
    std::function<void(QMenu *)> accountMenuBuilder;

    // The window's parts. Read by the controller and tests; only the window changes them.
    KTShellHeaderView *header = nullptr;
    KTNavRailView *rail = nullptr;
    QSplitter *splitter = nullptr;
    KTSurfaceHost *primaryHost = nullptr;
    KTSurfaceHost *secondaryHost = nullptr;
    QPointer<KTCommandPalette> palette;
    QWidget *sideCarArea = nullptr;
    QPointer<QWidget> sideCarController;
    QWidget *sideCarColumn = nullptr;
    KTSideCarGutterView *gutter = nullptr;
    bool sideCarCollapsed = false;
    KTSurfaceID promotedSurfaceID;
    KTSurfaceID displacedSurfaceID;
    QTimer *frameSaveTimer = nullptr;

    // Forwarded to the rail and the header.
    void setRailBadge(int count, KTSurfaceID surfaceID);
    void setRailCallActive(bool active, KTSurfaceID surfaceID);
    void setNotificationCount(int count);
    void setCallPillText(QString text);
    void setAccountInitials(QString initials);
    void setAccountName(QString name);
    void setServiceNotice(QString text, QString toolTip);

    // Side car.
    void dockSideCarController(QWidget *controller);
    bool hasSideCar() const { return sideCarArea != nullptr; }
    void toggleSideCar();
    static int sideCarPaneWidth();
    static void setSideCarPaneWidth(int width);

    // Persistence.
    static QStringList layoutSettingsKeys();
    void savePaneModel();
    void applyDividerFraction();
    void ensureSecondaryPane();

    void relayout();
    void refreshRail();
    void showAccountMenu(QWidget *anchor);

    // Showing surfaces.
    void showSurface(KTSurfaceID surfaceID);
    void showSurfaceBeside(KTSurfaceID surfaceID);
    void showWidgetBeside(QWidget *widget, QString title);
    void dismissSecondaryPane();
    KTSurfaceID primarySurfaceID() const;
    KTSurfaceID secondarySurfaceID() const;
    static void bringWindowToFront(QWidget *window);
    void setPhoneEnabled(bool enabled);

    // The command palette.
    static QList<QStringList> paletteScreenEntries();
    void showCommandPalette();
    void handlePaletteResult(KTPaletteResult result);

Q_SIGNALS:
    void didRequestPopOutSurface(KTSurfaceID surfaceID);
    void willAdoptSurface(KTSurfaceID surfaceID);
    void didInvokeDial(QWidget *sender);
    void didInvokeNotifications(QWidget *sender);
    void didInvokeTestMenu(QWidget *rail, QRect itemFrame);
    void didInvokeCallPill();
    void didChoosePaletteResult(KTPaletteResult result);
    void didInvokeOnCallView();
    void didInvokeExtensionsPanel();

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setupUI();
    void installShortcuts();
    void connectPane(KTSurfaceHost *host);
    void showSecondarySurface(KTSurfaceID surfaceID, bool sidePane);
    void closeSecondaryPane();
    void restorePaneModel();
    void clearPromotion();
    void toggleHelpPane();
    void handlePromoteRequest(KTSurfaceHost *host, KTSurfaceID surfaceID);
    void handleDemoteRequest(KTSurfaceHost *host, KTSurfaceID surfaceID);
    void handleCloseRequest(KTSurfaceHost *host);
    void handlePaneEmpty(KTSurfaceHost *host);
    void handleRailSelection(KTSurfaceID surfaceID, bool secondary);
    void markPrimaryInRail();
    void restartFrameSave();
    int shownSideCarWidth(int windowWidth) const;
    int panesMinimumWidth() const;
    int availableWidth() const;
    void updateMinimumWidth();

    // The width the window had before it widened itself to a larger minimum, and the width it
    // widened to (both 0 when it has not).
    int widthBeforeWidening = 0;
    int widenedWidth = 0;
    bool placeWhenWidened = false;
};
