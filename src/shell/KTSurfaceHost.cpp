/*
 * Shows one widget at a time under a header and keeps the header, title and compact state in step
 * with it. A registry surface is requested through showSurface and arrives in adoptSurface, then
 * leaves through surfaceWillLeave; a direct widget is put in and taken out without the registry,
 * and m_direct tells the two cases apart. Abilities such as refreshing or an assistant are found
 * by casting the hosted widget to optional interfaces. Flag changes are gathered into one deferred
 * updateHeader, which decides what the header shows.
 */
#include "KTSurfaceHost.h"

#include "KTAppearance.h"
#include "KTAssistantSurface.h"
#include "KTEmbeddable.h"
#include "KTImages.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTPaneHeaderView.h"
#include "KTRefreshableSurface.h"
#include "KTShellTheme.h"
#include "KTSurfaceRegistry.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Each button carries its symbol name under this property, so applyAppearance can redraw the icon
// in new colours.
const char *kSymbolProperty = "ktSymbol";

void setLabelColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, colour);
    label->setPalette(palette);
}
} // namespace

KTSurfaceHost::KTSurfaceHost(QWidget *parent)
    : QWidget(parent)
{
    resize(640, 480);
    m_outerLayout = new QVBoxLayout(this);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    m_outerLayout->setSpacing(0);

    m_header = new KTPaneHeaderView(this);
    m_header->setFixedHeight(headerHeight());
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, m_header, qOverload<>(&QWidget::update));
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(10, 0, 6, 1);
    headerLayout->setSpacing(4);

    m_titleLabel = new QLabel(m_header);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(11);
    titleFont.setWeight(QFont::Medium);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setMinimumWidth(20);
    // An ignored width hint keeps a long title from widening the pane; the label takes whatever
    // room the buttons leave.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerLayout->addWidget(m_titleLabel, 1);

    m_aiButton = makeHeaderButton(QStringLiteral("sparkles"), QStringLiteral("AI (Ctrl+J)"));
    m_refreshButton = makeHeaderButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"));
    m_demoteButton = makeHeaderButton(QStringLiteral("arrow.down.right.and.arrow.up.left"),
                                      QStringLiteral("Shrink back to a side pane"));
    m_promoteButton = makeHeaderButton(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                       QStringLiteral("Open in the main pane"));
    m_popOutButton = makeHeaderButton(QStringLiteral("macwindow.on.rectangle"), QStringLiteral("Open in its own window"));
    m_closeButton = makeHeaderButton(QStringLiteral("xmark"), QStringLiteral("Close this pane"));
    for (QToolButton *button : {m_aiButton, m_refreshButton, m_demoteButton, m_promoteButton, m_popOutButton, m_closeButton})
        headerLayout->addWidget(button);

    // The hosted widget is looked up at click time, since it changes over the pane's life. Casting
    // a null pointer gives null, so a click on an empty pane does nothing.
    connect(m_aiButton, &QToolButton::clicked, this, [this] {
        if (auto *assistant = dynamic_cast<KTAssistantSurface *>(m_hosted.data()))
            assistant->toggleAssistant();
    });
    connect(m_refreshButton, &QToolButton::clicked, this, [this] {
        if (auto *refreshable = dynamic_cast<KTRefreshableSurface *>(m_hosted.data()))
            refreshable->refresh();
    });
    // These requests name a surface id, so a pane that is empty or shows a direct widget sends
    // none.
    connect(m_demoteButton, &QToolButton::clicked, this, [this] {
        if (!m_surfaceID.isEmpty())
            Q_EMIT didRequestDemote(this, m_surfaceID);
    });
    connect(m_promoteButton, &QToolButton::clicked, this, [this] {
        if (!m_surfaceID.isEmpty())
            Q_EMIT didRequestPromote(this, m_surfaceID);
    });
    connect(m_popOutButton, &QToolButton::clicked, this, [this] {
        if (!m_surfaceID.isEmpty())
            Q_EMIT didRequestPopOut(this, m_surfaceID);
    });
    connect(m_closeButton, &QToolButton::clicked, this, [this] { Q_EMIT didRequestClose(this); });

    m_outerLayout->addWidget(m_header, 0);
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_outerLayout->addWidget(m_body, 1);

    m_placeholder = new QLabel(m_body);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    m_placeholder->setTextFormat(Qt::PlainText);
    QFont placeholderFont = m_placeholder->font();
    placeholderFont.setPixelSize(13);
    m_placeholder->setFont(placeholderFont);
    m_placeholder->setContentsMargins(20, 0, 20, 0);
    m_placeholder->hide();
    m_bodyLayout->addWidget(m_placeholder, 1);

    // Needs the buttons and both labels to exist, so it comes after all of them are made.
    applyAppearance();
    // The order counts: applyAppearance gives every icon the plain colour, then updateHeader puts
    // the accent colour back on the AI button if the assistant is open.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] {
        applyAppearance();
        updateHeader();
    });

    KTNotificationCenter::instance()->addObserver(KTSurfaceTitleDidChange, this, [this](const KTNotification &n) {
        if (acceptsNotificationFrom(n.sender))
            refreshTitle();
    });
    KTNotificationCenter::instance()->addObserver(KTSurfaceAssistantDidChange, this, [this](const KTNotification &n) {
        if (acceptsNotificationFrom(n.sender))
            scheduleHeaderUpdate();
    });
    updateHeader();
}

// The registry surface is handed back first. A direct widget is unparented because Qt would
// otherwise delete it along with the pane's children.
KTSurfaceHost::~KTSurfaceHost()
{
    if (!m_surfaceID.isEmpty())
        KTSurfaceRegistry::instance()->hostSurface(m_surfaceID, nullptr);
    if (m_direct && m_hosted) {
        m_hosted->hide();
        m_hosted->setParent(nullptr);
    }
}

// A notification without a sender is taken as meant for every pane; otherwise only the widget
// hosted here counts.
bool KTSurfaceHost::acceptsNotificationFrom(QObject *sender) const
{
    return !sender || (m_hosted && sender == m_hosted.data());
}

QToolButton *KTSurfaceHost::makeHeaderButton(const QString &symbol, const QString &toolTip)
{
    auto *button = new QToolButton(m_header);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(toolTip);
    button->setFixedSize(20, 20);
    button->setIconSize(QSize(14, 14));
    button->setProperty(kSymbolProperty, symbol);
    // Without an icon the button shows a character instead: a cross for closing, an arrow for the
    // others.
    if (!KTImages::hasSymbol(symbol))
        button->setText(symbol == QLatin1String("xmark") ? QStringLiteral("✕") : QStringLiteral("↗"));
    return button;
}

void KTSurfaceHost::applyAppearance()
{
    for (QToolButton *button : {m_aiButton, m_refreshButton, m_demoteButton, m_promoteButton, m_popOutButton, m_closeButton}) {
        const QString symbol = button->property(kSymbolProperty).toString();
        if (KTImages::hasSymbol(symbol))
            button->setIcon(KTImages::symbolIcon(symbol, KTShellTheme::iconColor(), 14));
    }
    setLabelColour(m_titleLabel, KTShellTheme::secondaryTextColor());
    setLabelColour(m_placeholder, KTShellTheme::tertiaryTextColor());
}

// Each generated setter ignores an unchanged value and otherwise leaves the header work to the
// deferred update, so callers can set several flags in a row cheaply.
#define KT_HOST_FLAG_SETTER(name, member)                                                                              \
    void KTSurfaceHost::name(bool value)                                                                               \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        scheduleHeaderUpdate();                                                                                        \
    }
KT_HOST_FLAG_SETTER(setPrimary, m_primary)
KT_HOST_FLAG_SETTER(setPrimaryClosable, m_primaryClosable)
KT_HOST_FLAG_SETTER(setClosable, m_closable)
KT_HOST_FLAG_SETTER(setPromoted, m_promoted)
KT_HOST_FLAG_SETTER(setHeaderVisible, m_headerVisible)
KT_HOST_FLAG_SETTER(setPromotable, m_promotable)
KT_HOST_FLAG_SETTER(setPoppable, m_poppable)
#undef KT_HOST_FLAG_SETTER

void KTSurfaceHost::setForceCompact(bool force)
{
    if (m_forceCompact == force)
        return;
    m_forceCompact = force;
    // Takes effect at once instead of waiting for the header update. A direct widget has no
    // surface id and is not told.
    if (!m_surfaceID.isEmpty())
        updateCompactForWidth(m_body->width());
}

// Folds many changes into one update: a promotion sets promoted, closable and header visibility
// together, and the header is worked out once, after all three.
void KTSurfaceHost::scheduleHeaderUpdate()
{
    if (m_headerUpdatePending)
        return;
    m_headerUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before the update runs, so a change made during it can schedule another.
        m_headerUpdatePending = false;
        updateHeader();
    });
}

void KTSurfaceHost::updateHeader()
{
    auto *assistant = dynamic_cast<KTAssistantSurface *>(m_hosted.data());
    bool showHeader = m_headerVisible;
    // In the main pane a surface that prefers to draw its own header suppresses this one;
    // elsewhere the preference is not asked for.
    if (showHeader && m_primary) {
        if (auto *embeddable = dynamic_cast<KTEmbeddable *>(m_hosted.data()); embeddable && embeddable->prefersOwnHeader())
            showHeader = false;
    }
    if (!showHeader) {
        m_header->hide();
        // With the header hidden there is no AI button here, and the surface is told so.
        if (assistant)
            assistant->setHostShowsAssistantButton(false);
    } else {
        m_header->show();
        const bool live = !m_hosted.isNull();
        // Closing needs m_closable everywhere, and in the main pane m_primaryClosable as well.
        m_closeButton->setVisible(m_closable && (!m_primary || m_primaryClosable));
        // At most one of these three shows: shrink when promoted, otherwise promote when allowed,
        // otherwise pop out when allowed. A direct widget gets none of them.
        m_demoteButton->setVisible(!m_direct && m_promoted);
        m_promoteButton->setVisible(!m_direct && !m_promoted && m_promotable);
        m_popOutButton->setVisible(!m_direct && !m_promoted && !m_promotable && m_poppable);
        m_refreshButton->setVisible(live && dynamic_cast<KTRefreshableSurface *>(m_hosted.data()) != nullptr);
        // The AI button belongs to the main pane only. The surface is told each time whether the
        // host shows it, so that the two can agree.
        if (m_primary && assistant) {
            const bool has = assistant->hasAssistant();
            m_aiButton->setVisible(has);
            assistant->setHostShowsAssistantButton(has);
            if (has) {
                const QColor colour = assistant->isAssistantOpen() ? KTAppearance::accentColor() : KTShellTheme::iconColor();
                m_aiButton->setIcon(KTImages::symbolIcon(QStringLiteral("sparkles"), colour, 14));
            }
        } else {
            m_aiButton->setVisible(false);
            if (assistant)
                assistant->setHostShowsAssistantButton(false);
        }
    }
    if (m_hosted) {
        if (auto *embeddable = dynamic_cast<KTEmbeddable *>(m_hosted.data()))
            embeddable->setHostShowsHeader(showHeader);
        if (!m_direct)
            updateCompactForWidth(m_body->width());
        refreshTitle();
    }
}

// Clicks the real button, so a key press and the mouse take the same path. isHidden() reports the
// button's own state, so the answer does not depend on whether the window is currently on screen.
bool KTSurfaceHost::triggerAssistantButton()
{
    if (m_header->isHidden() || m_aiButton->isHidden())
        return false;
    m_aiButton->click();
    return true;
}

void KTSurfaceHost::updateCompactForWidth(int width)
{
    auto *embeddable = dynamic_cast<KTEmbeddable *>(m_hosted.data());
    if (!embeddable)
        return;
    // Widths from 1 to 519 are compact and 520 is not. A width of 0 does not count as narrow,
    // because the pane may not have been laid out yet.
    const bool compact = m_forceCompact || (width >= 1 && width <= 519);
    // m_compactSent holds the last mode sent, so the widget hears only about changes. It starts
    // false, which requires a newly hosted surface to be in its full form.
    if (compact == m_compactSent)
        return;
    m_compactSent = compact;
    embeddable->setCompactTileMode(compact);
}

void KTSurfaceHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout has no margins, so the pane's width stands for the body's.
    if (m_hosted && !m_direct)
        updateCompactForWidth(event->size().width());
}

QString KTSurfaceHost::defaultTitleForSurface(const KTSurfaceID &id)
{
    static const QHash<QString, QString> titles = {
        {QStringLiteral("browser"), QStringLiteral("Browser")},
        {QStringLiteral("chat"), QStringLiteral("Chat")},
        {QStringLiteral("videohub"), QStringLiteral("Video")},
        {QStringLiteral("voicemail"), QStringLiteral("Voicemail")},
        {QStringLiteral("contacts"), QStringLiteral("Contacts")},
        {QStringLiteral("callhistory"), QStringLiteral("Call History")},
        {QStringLiteral("phone"), QStringLiteral("Phone")},
        {QStringLiteral("intel"), QStringLiteral("Call Intelligence")},
        {QStringLiteral("calendar"), QStringLiteral("Appointments")},
        {QStringLiteral("help"), QStringLiteral("Support")},
        {QStringLiteral("settings"), QStringLiteral("Settings")},
    };
    // Asked of the registry rather than the table, so that every id it counts as a browser gets
    // this title. An id known to neither gives an empty string.
    if (KTSurfaceRegistry::isBrowserSurfaceID(id))
        return QStringLiteral("Browser");
    return titles.value(id);
}

// Tries the widget's own surface title, then its window title, then the built-in name for the id.
QString KTSurfaceHost::titleForSurface(const KTSurfaceID &id) const
{
    QString title;
    if (m_hosted) {
        if (auto *embeddable = dynamic_cast<KTEmbeddable *>(m_hosted.data()))
            title = embeddable->surfaceTitle();
        if (title.isEmpty())
            title = m_hosted->windowTitle();
    }
    return title.isEmpty() ? defaultTitleForSurface(id) : title;
}

QString KTSurfaceHost::titleText() const
{
    return m_titleLabel->text();
}

void KTSurfaceHost::setTitle(const QString &title)
{
    if (m_titleLabel->text() != title)
        m_titleLabel->setText(title);
}

void KTSurfaceHost::refreshTitle()
{
    if (!m_hosted)
        return;
    if (!m_direct) {
        setTitle(titleForSurface(m_surfaceID));
        return;
    }
    // A direct widget keeps the title it was handed in with unless it reports a non-empty one
    // itself; window title and built-in names are not consulted.
    if (auto *embeddable = dynamic_cast<KTEmbeddable *>(m_hosted.data())) {
        const QString title = embeddable->surfaceTitle();
        if (!title.isEmpty())
            setTitle(title);
    }
}

void KTSurfaceHost::setPlaceholderText(const QString &text)
{
    m_placeholder->setText(text);
    // The text is kept even while something is hosted, and appears once the surface leaves.
    m_placeholder->setVisible(!text.isEmpty() && !m_hosted);
    scheduleHeaderUpdate();
}

void KTSurfaceHost::showSurface(const KTSurfaceID &id)
{
    // A direct widget is unknown to the registry, so it has to be taken out here before a surface
    // moves in.
    if (m_direct)
        clearContentWidget();
    KTSurfaceRegistry::instance()->hostSurface(id, this);
}

void KTSurfaceHost::adoptSurface(const KTSurfaceID &id, QWidget *controller)
{
    // With no widget to show, the pane keeps its present state.
    if (!controller)
        return;
    if (controller->parent() != m_body)
        controller->setParent(m_body);
    m_bodyLayout->addWidget(controller, 1);
    controller->show();
    // Both members are set before the title and compact state are worked out, because those steps
    // read the hosted widget.
    m_hosted = controller;
    m_surfaceID = id;
    m_placeholder->hide();
    setTitle(titleForSurface(id));
    if (!m_direct)
        updateCompactForWidth(m_body->width() > 0 ? m_body->width() : width());
    scheduleHeaderUpdate();
}

// Detaches without deleting, so the widget lives on for whoever owns it. Callers check first that
// m_hosted is not null.
void KTSurfaceHost::releaseHosted()
{
    m_bodyLayout->removeWidget(m_hosted);
    m_hosted->hide();
    m_hosted->setParent(nullptr);
}

void KTSurfaceHost::surfaceWillLeave(const KTSurfaceID &id)
{
    // A notice about a surface this pane no longer shows must not empty it.
    if (id.isEmpty() || id != m_surfaceID)
        return;
    if (m_hosted) {
        // Compact mode is undone before the surface goes, so the next host receives it in its full
        // form, as its own m_compactSent expects.
        if (m_compactSent) {
            if (auto *embeddable = dynamic_cast<KTEmbeddable *>(m_hosted.data()))
                embeddable->setCompactTileMode(false);
            m_compactSent = false;
        }
        releaseHosted();
    }
    m_hosted = nullptr;
    m_surfaceID.clear();
    m_titleLabel->clear();
    m_placeholder->setVisible(!m_placeholder->text().isEmpty());
    // Emptiness is checked again when this runs, so a pane that has been filled in the meantime
    // does not report itself empty.
    performOnMainThreadGuarded(this, [this] {
        if (m_surfaceID.isEmpty() && !m_hosted)
            Q_EMIT didBecomeEmpty(this);
    });
}

void KTSurfaceHost::setContentWidget(QWidget *widget, const QString &title)
{
    if (!widget)
        return;
    // Done before m_hosted is replaced, because surfaceWillLeave releases whatever m_hosted points
    // to at that moment.
    if (!m_surfaceID.isEmpty())
        KTSurfaceRegistry::instance()->hostSurface(m_surfaceID, nullptr);
    // The earlier direct widget is released, not deleted. Handing in the same widget twice
    // therefore works: it is detached here and attached again below.
    if (m_direct)
        clearContentWidget();
    if (widget->parent() != m_body)
        widget->setParent(m_body);
    m_bodyLayout->addWidget(widget, 1);
    widget->show();
    m_hosted = widget;
    m_direct = true;
    m_placeholder->hide();
    setTitle(title);
    scheduleHeaderUpdate();
}

void KTSurfaceHost::clearContentWidget()
{
    if (!m_direct)
        return;
    if (m_hosted)
        releaseHosted();
    // Cleared together with m_direct, so the pane never counts as direct while holding a registry
    // surface.
    m_hosted = nullptr;
    m_direct = false;
}
