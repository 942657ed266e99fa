#include "BrowserViewController.h"

#include "BrowserPage.h"
#include "BrowserTabBar.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPlainText.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineView>

// The toolbar and the tab strip of a browser window, and the state of their controls.

QToolButton *BrowserViewController::makeToolButton(const QString &symbol, const QString &tooltip)
{
    auto *button = new QToolButton(toolbar);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setFixedSize(28, 28);
    button->setIconSize(QSize(16, 16));
    button->setProperty("ktSymbol", symbol);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void BrowserViewController::buildToolbar()
{
    toolbar = new QWidget(this);
    toolbar->setFixedHeight(36);
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    mainLayout->addWidget(toolbar);

    backButton = makeToolButton(QStringLiteral("chevron.left"), QStringLiteral("Back"));
    forwardButton = makeToolButton(QStringLiteral("chevron.right"), QStringLiteral("Forward"));
    reloadButton = makeToolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reload"));
    connect(backButton, &QToolButton::clicked, this, &BrowserViewController::goBack);
    connect(forwardButton, &QToolButton::clicked, this, &BrowserViewController::goForward);
    connect(reloadButton, &QToolButton::clicked, this, &BrowserViewController::reloadOrStop);
    row->addWidget(backButton);
    row->addWidget(forwardButton);
    row->addWidget(reloadButton);
    row->addSpacing(4);

    securityIcon = new QLabel(toolbar);
    securityIcon->setFixedSize(16, 16);
    securityIcon->setToolTip(QStringLiteral("Not Secure"));
    row->addWidget(securityIcon);
    row->addSpacing(2);

    addressBar = new QLineEdit(toolbar);
    addressBar->setPlaceholderText(QStringLiteral("Search DuckDuckGo or enter URL..."));
    QFont font = addressBar->font();
    font.setPixelSize(13);
    addressBar->setFont(font);
    addressBar->setFixedHeight(26);
    addressBar->installEventFilter(this);
    row->addWidget(addressBar, 1);
    row->addSpacing(4);

    addBookmarkButton = makeToolButton(QStringLiteral("star"), QStringLiteral("Add Bookmark"));
    pdfDownloadButton = makeToolButton(QStringLiteral("arrow.down.to.line"), QStringLiteral("Download"));
    pdfDownloadButton->hide();
    bookmarksButton = makeToolButton(QStringLiteral("book.fill"), QStringLiteral("Bookmarks"));
    downloadsButton = makeToolButton(QStringLiteral("arrow.down.to.line"), QStringLiteral("Downloads"));
    newWindowButton = makeToolButton(QStringLiteral("macwindow.badge.plus"), QStringLiteral("Open a new browser window"));
    shareButton = makeToolButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Share"));
    connect(addBookmarkButton, &QToolButton::clicked, this, &BrowserViewController::showAddBookmarkMenu);
    connect(pdfDownloadButton, &QToolButton::clicked, this, &BrowserViewController::downloadCurrentPdf);
    connect(bookmarksButton, &QToolButton::clicked, this, &BrowserViewController::showBookmarksMenu);
    connect(downloadsButton, &QToolButton::clicked, this, &BrowserViewController::showDownloadsMenu);
    connect(shareButton, &QToolButton::clicked, this, &BrowserViewController::showShareMenu);
    connect(newWindowButton, &QToolButton::clicked, this, &BrowserViewController::didRequestNewWindow);
    for (QToolButton *button :
         {addBookmarkButton, pdfDownloadButton, bookmarksButton, downloadsButton, newWindowButton, shareButton})
        row->addWidget(button);
}

void BrowserViewController::buildTabStrip()
{
    tabStrip = new QWidget(this);
    tabStrip->setFixedHeight(28);
    auto *row = new QHBoxLayout(tabStrip);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    mainLayout->addWidget(tabStrip);

    tabBar = new BrowserTabBar(tabStrip);
    tabBar->setDocumentMode(true);
    tabBar->setTabsClosable(true);
    tabBar->setExpanding(false);
    tabBar->setElideMode(Qt::ElideRight);
    tabBar->setUsesScrollButtons(true);
    tabBar->setDrawBase(false);
    tabBar->setFocusPolicy(Qt::NoFocus);
    QFont font = tabBar->font();
    font.setPixelSize(11);
    tabBar->setFont(font);
    row->addWidget(tabBar, 0);
    connect(tabBar, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != currentTabIndex && index < tabs.size())
            switchToTab(index);
    });
    connect(tabBar, &QTabBar::tabCloseRequested, this, &BrowserViewController::closeTab);

    const auto stripButton = [this](const QString &tooltip) {
        auto *button = new QToolButton(tabStrip);
        button->setAutoRaise(true);
        button->setFixedSize(24, 24);
        button->setToolTip(tooltip);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    newTabButton = stripButton(QStringLiteral("New Tab"));
    tabStripWindowButton = stripButton(QStringLiteral("New Browser Window"));
    connect(newTabButton, &QToolButton::clicked, this, &BrowserViewController::addNewTab);
    connect(tabStripWindowButton, &QToolButton::clicked, this, &BrowserViewController::didRequestNewWindow);
    row->addWidget(newTabButton);
    row->addWidget(tabStripWindowButton);
    row->addStretch(1);
}

QColor BrowserViewController::secondaryTextColor() const
{
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

void BrowserViewController::refreshSymbolIcons()
{
    const QColor secondary = secondaryTextColor();
    const QList<QToolButton *> buttons = findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        const QString symbol = button->property("ktSymbol").toString();
        if (!symbol.isEmpty())
            button->setIcon(KTImages::symbolIcon(symbol, secondary, 16));
    }
    const bool dark = KTAppearance::instance()->isDark();
    const QColor accent = dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    downloadsButton->setIcon(
        KTImages::symbolIcon(QStringLiteral("arrow.down.to.line"), downloadIndicatorActive ? accent : secondary, 16));
    newTabButton->setIcon(KTImages::symbolIcon(QStringLiteral("plus"), secondary, 14));
    tabStripWindowButton->setIcon(KTImages::symbolIcon(QStringLiteral("macwindow.badge.plus"), secondary, 14));
    updateSecurityIcon(displayedUrl);
    updateReloadButton();
    // The bar's button text takes the palette's colour.
    rebuildBookmarksBar();
}

void BrowserViewController::updateSecurityIcon(const QUrl &url)
{
    displayedUrl = url;
    const bool dark = KTAppearance::instance()->isDark();
    const bool https = url.isValid() && url.scheme() == QLatin1String("https");
    // An https address is secure only once its page came over a verified connection: not while it
    // loads, and not for the error page of a refused certificate or an unreachable host.
    const BrowserTab *tab = currentTab();
    const bool shown = tab && tab->url == url;
    if (https && shown && tab->verified) {
        securityIcon->setPixmap(KTImages::symbolPixmap(QStringLiteral("lock.fill"), 14,
                                                       dark ? QColor(48, 209, 88) : QColor(40, 205, 65)));
        securityIcon->setToolTip(QStringLiteral("Secure Connection (HTTPS)"));
    } else if (url.isValid() && !url.scheme().isEmpty() && !(https && shown && tab->loading)) {
        securityIcon->setPixmap(KTImages::symbolPixmap(QStringLiteral("lock.open.fill"), 14,
                                                       dark ? QColor(255, 69, 58) : QColor(255, 59, 48)));
        securityIcon->setToolTip(https ? QStringLiteral("Not Secure") : QStringLiteral("Not Secure (HTTP)"));
    } else {
        QColor faint = palette().color(QPalette::WindowText);
        faint.setAlphaF(0.3f);
        securityIcon->setPixmap(KTImages::symbolPixmap(QStringLiteral("globe"), 14, faint));
        securityIcon->setToolTip(QString());
    }
}

void BrowserViewController::updateReloadButton()
{
    BrowserTab *tab = currentTab();
    const bool stop = tab && tab->loading;
    reloadButton->setProperty("ktSymbol", stop ? QStringLiteral("xmark") : QStringLiteral("arrow.clockwise"));
    reloadButton->setToolTip(stop ? QStringLiteral("Stop") : QStringLiteral("Reload"));
    reloadButton->setIcon(KTImages::symbolIcon(stop ? QStringLiteral("xmark") : QStringLiteral("arrow.clockwise"),
                                               secondaryTextColor(), 16));
}

void BrowserViewController::updateNavigationButtons()
{
    BrowserTab *tab = currentTab();
    backButton->setEnabled(tab && tab->page->history()->canGoBack());
    forwardButton->setEnabled(tab && tab->page->history()->canGoForward());
}

void BrowserViewController::updatePdfDownloadButton(BrowserTab *tab)
{
    BrowserTab *current = currentTab();
    if (tab != current && !(tab == nullptr && current == nullptr))
        return;
    const bool visible =
        tab && tab->url.path(QUrl::FullyDecoded).toLower().endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    pdfDownloadButton->setVisible(visible);
}

void BrowserViewController::syncTabBar()
{
    const QSignalBlocker blocker(tabBar);
    while (tabBar->count() > tabs.size())
        tabBar->removeTab(tabBar->count() - 1);
    while (tabBar->count() < tabs.size())
        tabBar->addTab(QString());
    for (int i = 0; i < tabs.size(); ++i) {
        const QString text = tabs.at(i)->title.isEmpty() ? QStringLiteral("New Tab") : tabs.at(i)->title;
        // Page titles are the page's text: a literal "&" stays an "&", markup stays text.
        tabBar->setTabText(i, KTPlainText::menuText(text));
        tabBar->setTabToolTip(i, KTPlainText::toolTip(text));
        // A quiet × in the toolbar's colour instead of the style's filled close box.
        auto *close = qobject_cast<QToolButton *>(tabBar->tabButton(i, QTabBar::RightSide));
        if (!close || close->objectName() != QLatin1String("tabCloseButton")) {
            close = new QToolButton(tabBar);
            close->setObjectName(QStringLiteral("tabCloseButton"));
            close->setAutoRaise(true);
            close->setFixedSize(16, 16);
            close->setIconSize(QSize(10, 10));
            close->setFocusPolicy(Qt::NoFocus);
            close->setToolTip(QStringLiteral("Close Tab"));
            close->setProperty("ktSymbol", QStringLiteral("xmark"));
            close->setIcon(KTImages::symbolIcon(QStringLiteral("xmark"), secondaryTextColor(), 16));
            connect(close, &QToolButton::clicked, this, [this, close] {
                for (int k = 0; k < tabBar->count(); ++k) {
                    if (tabBar->tabButton(k, QTabBar::RightSide) == close) {
                        closeTab(k);
                        return;
                    }
                }
            });
            if (QWidget *old = tabBar->tabButton(i, QTabBar::RightSide))
                old->deleteLater();
            tabBar->setTabButton(i, QTabBar::RightSide, close);
        }
    }
    if (currentTabIndex >= 0 && currentTabIndex < tabBar->count())
        tabBar->setCurrentIndex(currentTabIndex);
    updateTabWidths();
}

void BrowserViewController::updateTabWidths()
{
    if (!tabBar || !tabStrip)
        return;
    tabBar->availableWidth = std::max(0, tabStrip->width() - 60);
    tabBar->setElideMode(Qt::ElideRight);
    tabBar->updateGeometry();
}

void BrowserViewController::focusAddressBar()
{
    addressBar->setFocus(Qt::OtherFocusReason);
    addressBar->selectAll();
}

void BrowserViewController::goBack()
{
    BrowserTab *tab = currentTab();
    if (tab && tab->page->history()->canGoBack())
        tab->page->triggerAction(QWebEnginePage::Back);
}

void BrowserViewController::goForward()
{
    BrowserTab *tab = currentTab();
    if (tab && tab->page->history()->canGoForward())
        tab->page->triggerAction(QWebEnginePage::Forward);
}

void BrowserViewController::reloadOrStop()
{
    BrowserTab *tab = currentTab();
    if (!tab)
        return;
    tab->page->triggerAction(tab->loading ? QWebEnginePage::Stop : QWebEnginePage::Reload);
}
