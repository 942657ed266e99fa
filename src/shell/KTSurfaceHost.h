#pragma once

#include "KTSurfaceHosting.h"
#include "KTSurfaceID.h"

#include <QPointer>
#include <QWidget>

class KTPaneHeaderView;
class QLabel;
class QToolButton;
class QVBoxLayout;

// A pane: a 28-pixel header (title and up to six buttons) above a body that shows one widget,
// either a registry surface's controller or a widget handed in directly. It reports the user's
// requests (close, promote, demote, pop out) and its own emptiness; it carries none of them out.
class KTSurfaceHost : public QWidget, public KTSurfaceHosting
{
    Q_OBJECT
public:
    explicit KTSurfaceHost(QWidget *parent = nullptr);
    ~KTSurfaceHost() override;

    static int headerHeight() { return 28; }

    void setPrimary(bool primary);
    void setPrimaryClosable(bool closable);
    void setClosable(bool closable);
    void setPromoted(bool promoted);
    void setHeaderVisible(bool visible);
    void setPromotable(bool promotable);
    void setPoppable(bool poppable);
    void setForceCompact(bool force);

    void showSurface(const KTSurfaceID &id);
    void setContentWidget(QWidget *widget, const QString &title);
    void clearContentWidget();
    void setPlaceholderText(const QString &text);

    // The registry surface shown; empty while the pane is empty or shows a direct widget.
    KTSurfaceID surfaceID() const { return m_surfaceID; }
    QWidget *hostedWidget() const { return m_hosted; }
    QString titleText() const;
    QString titleForSurface(const KTSurfaceID &id) const;
    static QString defaultTitleForSurface(const KTSurfaceID &id);

    // Runs the AI button's action when the button is shown; false when it is not.
    bool triggerAssistantButton();

    void scheduleHeaderUpdate();
    void updateHeader();

    // KTSurfaceHosting
    void surfaceWillLeave(const KTSurfaceID &id) override;
    void adoptSurface(const KTSurfaceID &id, QWidget *controller) override;
    QWidget *hostWidget() override { return this; }

Q_SIGNALS:
    void didRequestClose(KTSurfaceHost *host);
    void didRequestPopOut(KTSurfaceHost *host, KTSurfaceID surfaceID);
    void didRequestPromote(KTSurfaceHost *host, KTSurfaceID surfaceID);
    void didRequestDemote(KTSurfaceHost *host, KTSurfaceID surfaceID);
    void didBecomeEmpty(KTSurfaceHost *host);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QToolButton *makeHeaderButton(const QString &symbol, const QString &toolTip);
    void applyAppearance();
    void updateCompactForWidth(int width);
    void refreshTitle();
    void setTitle(const QString &title);
    void releaseHosted();
    bool acceptsNotificationFrom(QObject *sender) const;

    KTSurfaceID m_surfaceID;
    QPointer<QWidget> m_hosted;
    bool m_direct = false;
    bool m_compactSent = false;
    bool m_primary = false;
    bool m_primaryClosable = false;
    bool m_closable = true;
    bool m_promoted = false;
    bool m_headerVisible = true;
    bool m_forceCompact = false;
    bool m_promotable = false;
    bool m_poppable = true;
    bool m_headerUpdatePending = false;
    QVBoxLayout *m_outerLayout = nullptr;
    KTPaneHeaderView *m_header = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_popOutButton = nullptr;
    QToolButton *m_promoteButton = nullptr;
    QToolButton *m_demoteButton = nullptr;
    QToolButton *m_closeButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_aiButton = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QLabel *m_placeholder = nullptr;
};
