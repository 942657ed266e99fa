/*
 * Searches the current tab's page for typed text, and builds the menu that copies, mails or opens
 * that tab's address. Typing, Return and the arrow buttons all lead to findNext, which reads the
 * field afresh and starts a search in the page. The match count comes back later through a
 * callback that touches the result label alone. buildFindBar has to run before the other find
 * methods, since they use its widgets without a check.
 */
#include "BrowserViewController.h"

#include "BrowserPage.h"
#include "KTDesktop.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
#include <QWebEngineView>

// Find in page (the bar above the pages) and the Share menu of the current tab's address.

void BrowserViewController::buildFindBar()
{
    findBar = new QWidget(this);
    auto *row = new QHBoxLayout(findBar);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    findField = new QLineEdit(findBar);
    findField->setPlaceholderText(QStringLiteral("Find in page"));
    findField->setClearButtonEnabled(true);
    findField->setMaximumWidth(260);
    // The filter lets this object see a key before the field does. A Return that is consumed there
    // does not reach the returnPressed connection below.
    findField->installEventFilter(this);
    findResultLabel = new QLabel(findBar);
    findResultLabel->setTextFormat(Qt::PlainText);
    const auto toolButton = [this](const QString &symbol, const QString &tip) {
        auto *button = new QToolButton(findBar);
        button->setAutoRaise(true);
        button->setProperty("ktSymbol", symbol);
        button->setToolTip(tip);
        return button;
    };
    QToolButton *previous = toolButton(QStringLiteral("chevron.up"), QStringLiteral("Previous"));
    QToolButton *next = toolButton(QStringLiteral("chevron.down"), QStringLiteral("Next"));
    auto *done = new QPushButton(QStringLiteral("Done"), findBar);
    row->addWidget(findField);
    row->addWidget(findResultLabel);
    row->addWidget(previous);
    row->addWidget(next);
    row->addStretch(1);
    row->addWidget(done);
    // Each edit searches at once. Emptying the field with its clear button comes this way too and
    // ends in the empty-text branch of findNext.
    connect(findField, &QLineEdit::textChanged, this, [this] { findNext(false); });
    connect(findField, &QLineEdit::returnPressed, this, [this] { findNext(false); });
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(done, &QPushButton::clicked, this, &BrowserViewController::closeFindBar);
    findBar->hide();
    mainLayout->addWidget(findBar);
}

void BrowserViewController::showFindBar()
{
    findBar->show();
    findField->setFocus(Qt::OtherFocusReason);
    findField->selectAll();
    // closeFindBar leaves the text in the field but drops the page's highlights, so reopening the
    // bar has to search again to bring them back.
    if (!findField->text().isEmpty())
        findNext(false);
}

void BrowserViewController::findNext(bool backward)
{
    BrowserTab *tab = currentTab();
    if (!tab)
        return;
    const QString text = findField->text();
    if (text.isEmpty()) {
        // Searching for an empty string ends the engine's search and removes the highlights. No
        // callback is passed, so the label is cleared by hand.
        tab->page->findText(QString());
        findResultLabel->clear();
        return;
    }
    // The result arrives after this call has returned, when the window and its label may be gone.
    // The QPointer then reads as null.
    QPointer<QLabel> label(findResultLabel);
    tab->page->findText(text, backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags(),
                        [label](const QWebEngineFindTextResult &result) {
                            if (!label)
                                return;
                            // With 12 matches and the third one active the label reads "3 of 12".
                            label->setText(result.numberOfMatches() == 0
                                               ? QStringLiteral("Not found")
                                               : QStringLiteral("%1 of %2")
                                                     .arg(result.activeMatch())
                                                     .arg(result.numberOfMatches()));
                        });
}

void BrowserViewController::closeFindBar()
{
    findBar->hide();
    findResultLabel->clear();
    if (BrowserTab *tab = currentTab()) {
        tab->page->findText(QString());
        // The keyboard goes back to the page, otherwise it would stay without a visible target
        // once the bar is hidden.
        tab->view->setFocus(Qt::OtherFocusReason);
    }
}

// Returns true when the key has been dealt with. Return without Shift gives false and so goes on
// to the field, whose returnPressed searches forward; with Shift the search goes backward here.
bool BrowserViewController::findFieldKey(QKeyEvent *key)
{
    if (key->key() == Qt::Key_Escape) {
        closeFindBar();
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ShiftModifier)) {
        findNext(true);
        return true;
    }
    return false;
}

void BrowserViewController::showShareMenu()
{
    BrowserTab *tab = currentTab();
    if (!tab || tab->url.isEmpty()) {
        QApplication::beep();
        return;
    }
    // The actions work on copies, because the menu runs its own event loop and the tab may load
    // another address or close while it is open.
    const QUrl url = tab->url;
    const QString title = tab->title;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy Link"), this, [url] { KTDesktop::copyToClipboard(url.toString()); });
    menu.addAction(QStringLiteral("Email Link\u2026"), this, [url, title] { emailLink(url, title); });
    // Only a web address goes to the desktop's browser: another scheme (file, data, about...) would
    // reach whatever handler the desktop has for it.
    menu.addAction(QStringLiteral("Open in Default Browser"), this, [url] {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
            KTDesktop::openUrl(url);
        else
            QApplication::beep();
    });
    // exec returns only when the menu has closed, so the menu can live on the stack. It opens at
    // the button's lower left corner.
    menu.exec(shareButton->mapToGlobal(QPoint(0, shareButton->height())));
}

void BrowserViewController::emailLink(const QUrl &url, const QString &title)
{
    const QString subject = title.isEmpty() ? url.host(QUrl::FullyDecoded) : title;
    const QString body = url.toString();
    QUrlQuery query;
    // Encoding by hand keeps the separators of a query out of the values: a title "A & B" becomes
    // "A%20%26%20B", so its ampersand does not begin a new mail field. The same holds for an
    // address in the body that has a query of its own.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
    QUrl mail(QStringLiteral("mailto:"));
    mail.setQuery(query);
    KTDesktop::openUrl(mail);
}
