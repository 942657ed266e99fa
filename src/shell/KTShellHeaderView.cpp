/*
 * Draws the application's top bar and offers the account switching behind its account menu. The
 * setters store a value, restyle the child widget concerned and, where widths or visibility may
 * change, call relayout(), which places the children by hand from right to left. The title, the
 * search frame and the "Ctrl+K" hint are not widgets: paintEvent() draws them from rectangles that
 * relayout() and updateSearchText() leave behind. Switching accounts is static and rests on two
 * file-wide variables, so one switch runs at a time whichever header or menu started it.
 */
#include "KTShellHeaderView.h"

#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPhoneKitColors.h"
#include "KTLoginManager.h"
#include "KTPlainText.h"
#include "KTShellTheme.h"
#include "SIPManager.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

namespace {
// True from just before a switch is requested until its callback arrives or a logout drops it.
// While it is set, switchToAccountID() ignores further requests.
bool s_switchInFlight = false;
// Bumped by a logout, which drops a pending switch without completing it.
int s_switchGeneration = 0;

const QString kProductTitle = QStringLiteral("Keltrano Desktop");

// Formats a colour for a style sheet, with alpha as a fraction to three decimals: opaque
// QColor(255, 59, 48) becomes "rgba(255,59,48,1.000)".
QString rgbaString(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// Works on a copy, so the widget's own font stays as it is. The sizes and weights passed in repeat
// those in the style sheets, because widths measured here decide how large the styled widgets are
// made.
QFont pixelFont(QFont font, int pixelSize, int weight)
{
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// Falls back from company to name to a translated "Account", so the result is a usable label even
// for an empty map. Titles are not unique, so an account must be identified by its id.
QString accountTitle(const QVariantMap &account)
{
    const QString company = account.value(QStringLiteral("company")).toString();
    if (!company.isEmpty())
        return company;
    const QString name = account.value(QStringLiteral("name")).toString();
    if (!name.isEmpty())
        return name;
    return QCoreApplication::translate("KTShellHeaderView", "Account");
}

// Connects once per process, however often a switch is started. The login manager is both sender
// and context, so the connection does not depend on any header being alive.
void watchLogout()
{
    static bool connected = false;
    if (connected)
        return;
    connected = true;
    QObject::connect(KTLoginManager::instance(), &KTLoginManager::didLogout, KTLoginManager::instance(), [] {
        s_switchInFlight = false;
        // A callback still on its way holds the old number and so recognises that it is out of
        // date.
        ++s_switchGeneration;
    });
}
} // namespace

KTShellHeaderView::KTShellHeaderView(QWidget *parent)
    : QWidget(parent)
{
    // relayout() uses fixed vertical positions that count on this height: a 26 px button at y 13
    // leaves 13 px below it.
    setFixedHeight(52);
    // Qt no longer clears the background, so paintEvent() has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);

    searchButton = new QPushButton(this);
    searchButton->setObjectName(QStringLiteral("searchButton"));
    searchButton->setFlat(true);
    searchButton->setCursor(Qt::IBeamCursor);
    searchButton->setFocusPolicy(Qt::NoFocus);

    sideCarButton = makeIconButton(QStringLiteral("sidebar.right"), tr("Hide Extensions"), QStringLiteral("sideCarButton"));
    helpButton = makeIconButton(QStringLiteral("questionmark.circle"), tr("Help"), QStringLiteral("helpButton"));
    notificationsButton = makeIconButton(QStringLiteral("bell.fill"), tr("Notifications"), QStringLiteral("notificationsButton"));

    badge = new QLabel(this);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setAlignment(Qt::AlignCenter);
    // The badge overlaps the bell button; without this it would swallow clicks meant for the bell.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->hide();

    callPill = new QPushButton(this);
    callPill->setObjectName(QStringLiteral("callPill"));
    callPill->setFlat(true);
    callPill->setCursor(Qt::PointingHandCursor);
    callPill->setFocusPolicy(Qt::NoFocus);
    callPill->setToolTip(tr("Return to your call"));
    callPill->hide();

    serviceNotice = new QLabel(this);
    serviceNotice->setObjectName(QStringLiteral("serviceNotice"));
    serviceNotice->setTextFormat(Qt::PlainText);
    serviceNotice->setAlignment(Qt::AlignCenter);
    serviceNotice->hide();

    accountButton = new QToolButton(this);
    accountButton->setObjectName(QStringLiteral("accountButton"));
    accountButton->setAutoRaise(true);
    accountButton->setFocusPolicy(Qt::NoFocus);
    accountButton->setToolTip(tr("Account"));
    accountButton->setCursor(Qt::PointingHandCursor);

    connect(searchButton, &QPushButton::clicked, this, &KTShellHeaderView::didInvokeSearch);
    connect(helpButton, &QToolButton::clicked, this, [this] { Q_EMIT didInvokeHelp(helpButton); });
    connect(sideCarButton, &QToolButton::clicked, this, &KTShellHeaderView::didToggleSideCar);
    connect(notificationsButton, &QToolButton::clicked, this, [this] { Q_EMIT didInvokeNotifications(notificationsButton); });
    connect(accountButton, &QToolButton::clicked, this, [this] { Q_EMIT didInvokeAccount(accountButton); });
    connect(callPill, &QPushButton::clicked, this, &KTShellHeaderView::didInvokeCallPill);

    // Gives the icons and styles their first values. It touches nearly every child, so it has to
    // come after all of them are created.
    refreshTheme();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, &KTShellHeaderView::refreshTheme);
}

// Leaves the icon unset and stores the symbol name in the "ktSymbol" property. refreshTheme() and
// updateSideCarButton() read it back to draw the icon again in the current colour.
QToolButton *KTShellHeaderView::makeIconButton(const QString &symbol, const QString &toolTip, const QString &objectName)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(17, 17));
    button->setFixedSize(26, 26);
    button->setToolTip(toolTip);
    button->setProperty("ktSymbol", symbol);
    return button;
}

QString KTShellHeaderView::titleText() const
{
    // Both values go into one arg() call, so a "%1" inside an account name is left as text.
    // relayout() measures this whole string, while paintEvent() draws product title and name
    // separately.
    return accountName.isEmpty() ? kProductTitle : tr("%1 — %2").arg(kProductTitle, accountName);
}

void KTShellHeaderView::setNotificationCount(int count)
{
    if (count == notificationCount)
        return;
    notificationCount = count;
    // The badge is updated before relayout(), which positions it only if it is not hidden.
    updateNotificationBadge();
    relayout();
}

void KTShellHeaderView::setCallPillText(const QString &text)
{
    callPillText = text;
    updateCallPill();
    relayout();
}

void KTShellHeaderView::setPhoneButtonsVisible(bool visible)
{
    // The bell's visibility must be set before the badge is updated, since the badge is shown only
    // along with the bell. relayout() then closes the gaps left by hidden buttons.
    phoneButtonsVisible = visible;
    sideCarButton->setVisible(visible);
    notificationsButton->setVisible(visible);
    updateNotificationBadge();
    relayout();
}

void KTShellHeaderView::setAccountName(const QString &name)
{
    accountName = name;
    // The name changes the title's width and so the search field's room. relayout() also schedules
    // the repaint that shows the new name.
    relayout();
}

void KTShellHeaderView::setAccountInitials(const QString &initials)
{
    accountInitials = initials;
    updateAccountButton();
}

void KTShellHeaderView::setSideCarVisible(bool visible)
{
    if (visible == sideCarVisible)
        return;
    sideCarVisible = visible;
    updateSideCarButton();
}

void KTShellHeaderView::refreshTheme()
{
    // The side car button is left out because its colour depends on its state;
    // updateSideCarButton() sets it.
    for (QToolButton *button : {helpButton, notificationsButton})
        button->setIcon(KTImages::symbolIcon(button->property("ktSymbol").toString(), KTShellTheme::iconColor(), 17));
    updateSideCarButton();
    styleSearchButton();
    updateAccountButton();
    updateCallPill();
    updateServiceNotice();
    updateNotificationBadge();
    update();
}

void KTShellHeaderView::updateSideCarButton()
{
    const QColor colour = sideCarVisible ? KTShellTheme::accentColor() : KTShellTheme::iconColor();
    sideCarButton->setIcon(KTImages::symbolIcon(sideCarButton->property("ktSymbol").toString(), colour, 17));
    sideCarButton->setToolTip(sideCarVisible ? tr("Hide Extensions (Ctrl+E)") : tr("Show Extensions (Ctrl+E)"));
}

void KTShellHeaderView::styleSearchButton()
{
    const QColor tertiary = KTShellTheme::tertiaryTextColor();
    searchButton->setIcon(KTImages::symbolIcon(QStringLiteral("magnifyingglass"), tertiary, 13));
    searchButton->setIconSize(QSize(13, 13));
    updateSearchText();
    // The background is transparent because paintEvent() draws the field's frame and fill
    // underneath the button. The 10 px padding and 13 px icon are counted again in
    // updateSearchText() and searchTextRect(), so all three must change together.
    searchButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 10px; border: none; "
                                               "background: transparent; color: %1; font-size: 12px; }")
                                    .arg(rgbaString(tertiary)));
}

void KTShellHeaderView::updateAccountButton()
{
    accountButton->setText(accountInitials.isEmpty() ? QStringLiteral("KT") : accountInitials);
    const QColor accent = KTAppearance::accentColor();
    // A radius of 13 px on the 26 px button makes it a circle.
    accountButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border: none; "
                                                "border-radius: 13px; font-size: 11px; font-weight: 600; }"
                                                "QToolButton:pressed { background: %2; }")
                                     .arg(rgbaString(accent), rgbaString(accent.darker(120))));
}

void KTShellHeaderView::updateCallPill()
{
    callPill->setVisible(!callPillText.isEmpty());
    // A caller's name is shown as written (no mnemonic) and kept short enough for the header.
    QString shown = callPillText;
    // A 40-character text becomes 31 characters plus "…", 32 in all; one of exactly 32 is kept
    // whole.
    if (shown.size() > 32)
        shown = shown.left(31) + QStringLiteral("…");
    // Ampersands are doubled after the cut, so the cut cannot split a pair: "A&B" is stored as
    // "A&&B" and shown as "A&B".
    callPill->setText(QStringLiteral("●  %1").arg(shown.replace(QLatin1Char('&'), QStringLiteral("&&"))));
    QColor green = KTAppearance::greenColor();
    green.setAlphaF(0.9f);
    callPill->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px; "
                                           "font-size: 11px; font-weight: 500; padding: 0 11px; }")
                                .arg(rgbaString(green)));
}

void KTShellHeaderView::setServiceNotice(const QString &text, const QString &toolTip)
{
    serviceNotice->setText(text);
    serviceNotice->setToolTip(toolTip);
    // An empty text hides the notice. Visibility is settled before relayout(), which reserves room
    // only for a notice that is not hidden.
    serviceNotice->setVisible(!text.isEmpty());
    updateServiceNotice();
    relayout();
}

QString KTShellHeaderView::serviceNoticeText() const
{
    // isHidden() reports the explicit hide, so a notice that has been set is returned even while
    // the window itself is not on screen.
    return serviceNotice->isHidden() ? QString() : serviceNotice->text();
}

void KTShellHeaderView::updateServiceNotice()
{
    const QColor orange = KTPhoneKit::orangeColor();
    serviceNotice->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 11px; "
                                                "font-size: 11px; font-weight: 500; padding: 0 9px; }")
                                     .arg(rgbaString(orange)));
}

void KTShellHeaderView::updateNotificationBadge()
{
    if (notificationCount < 1) {
        badge->hide();
        return;
    }
    // The badge follows the bell's own hidden flag rather than isVisible(), which would be false
    // until the window is shown.
    badge->setVisible(!notificationsButton->isHidden());
    if (notificationsButton->isHidden())
        return;
    // 99 is shown as "99" and 100 as "99+", which keeps the badge narrow.
    const QString text = notificationCount > 99 ? QStringLiteral("99+") : QString::number(notificationCount);
    badge->setText(text);
    QColor red = KTAppearance::color(QStringLiteral("Red"));
    if (!red.isValid())
        red = QColor(QStringLiteral("#FF3B30"));
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 7px; font-size: 9px; "
                                        "font-weight: 600; padding: 0 3px; }")
                             .arg(rgbaString(red)));
    const QFontMetrics metrics(pixelFont(font(), 9, 600));
    // A text 5 px wide gives the minimum of 15 px, one 16 px wide gives 23 px. The height of 14
    // with a radius of 7 rounds the ends.
    badge->setFixedSize(qMax(15, metrics.horizontalAdvance(text) + 7), 14);
    badge->raise();
}

// R is the right limit for whatever is placed next and moves left with each visible item. With a
// width of 1000 and all buttons shown, account is at x 962, the bell at 928, help at 898 and the
// side car at 868, leaving R at 864. Hidden items take no room.
void KTShellHeaderView::relayout()
{
    const int W = width();
    accountButton->setGeometry(W - 38, 13, 26, 26);
    int R = W - 46;
    if (!notificationsButton->isHidden()) {
        notificationsButton->setGeometry(W - 72, 13, 26, 26);
        R = W - 76;
    }
    for (QToolButton *button : {helpButton, sideCarButton}) {
        if (button->isHidden())
            continue;
        button->setGeometry(R - 26, 13, 26, 26);
        R -= 30;
    }
    if (!badge->isHidden()) {
        badge->move(notificationsButton->x() + 18, notificationsButton->y() - 1);
        badge->raise();
    }
    if (!callPill->isHidden()) {
        const QFontMetrics metrics(pixelFont(font(), 11, 500));
        // The 22 px are the style's 11 px padding on both sides. A text of 60 px gives the minimum
        // of 90, one of 150 gives 172, and one of 300 is held at 220.
        const int P = qBound(90, metrics.horizontalAdvance(callPill->text()) + 22, 220);
        const int x = R - 8 - P;
        callPill->setGeometry(x, 14, P, 24);
        R = x;
    }
    if (!serviceNotice->isHidden()) {
        const QFontMetrics metrics(pixelFont(font(), 11, 500));
        // The 22 px cover 9 px padding and a 1 px border on each side, plus 2 px to spare.
        const int N = metrics.horizontalAdvance(serviceNotice->text()) + 22;
        const int x = R - 8 - N;
        serviceNotice->setGeometry(x, 15, N, 22);
        R = x;
    }
    const QFontMetrics titleMetrics(pixelFont(font(), 14, 600));
    // The title gets its natural width plus 4 px, up to a cap that shrinks with the free room: R
    // at 864 gives a cap of 420, R at 500 gives 252, and it does not drop below 140.
    const int T = qMin(titleMetrics.horizontalAdvance(titleText()) + 4, qBound(140, R - 248, 420));
    m_titleRect = QRect(16, 17, T, 18);

    // The field may start no further left than 16 px after the title, which itself starts at 16,
    // hence T + 32.
    const int L = qMax(T + 32, 187);
    const int S = qBound(120, R - L - 16, 460);
    // The field is centred in the window, but pushed right to clear the title.
    int x = qMax((W - S) / 2, L);
    // If the centred field comes too close to the items on the right, it moves left to end 12 px
    // before R, though not past L. For W 1000, R 600 and L 187, S is 397 and x starts at 301; the
    // end at 698 is too far, so x becomes 191.
    if (x + S >= R - 11)
        x = qMax(R - 12 - S, L);
    searchButton->setGeometry(x, 12, S, 28);
    // Must follow setGeometry(), because the text is cut to the button's current width.
    updateSearchText();
    update();
}

// The field's text and its "Ctrl+K" share the field: the text is cut with "…" before the hint, and
// where even a short text would not fit beside it, the hint gives way.
void KTShellHeaderView::updateSearchText()
{
    const QString full = tr(" Search screens and actions…");
    const QFontMetrics text(pixelFont(font(), 12, 400));
    const QFontMetrics hint(pixelFont(font(), 11, 400));
    const QRect field = searchButton->geometry();
    // The field's left padding, its icon and the style's gap after it.
    const int textLeft = 10 + 13 + 6;
    const int hintWidth = hint.horizontalAdvance(QStringLiteral("Ctrl+K"));
    // The room for text once the hint, its 10 px right margin and an 8 px gap are taken off: a 460
    // px field with a 40 px hint leaves 373.
    const int besideHint = field.width() - textLeft - 10 - hintWidth - 8;
    QString shown = full;
    // QRect::right() is x + width - 1, hence the + 1 that leaves exactly 10 px free after the
    // hint.
    m_searchHintRect = QRect(field.right() - 10 - hintWidth + 1, field.y(), hintWidth, field.height());
    if (text.horizontalAdvance(full) > besideHint) {
        if (besideHint >= text.horizontalAdvance(tr(" Search…"))) {
            shown = text.elidedText(full, Qt::ElideRight, besideHint);
        } else {
            // An empty rectangle tells paintEvent() to leave the hint out.
            m_searchHintRect = QRect();
            shown = text.elidedText(full, Qt::ElideRight, qMax(0, field.width() - textLeft - 10));
        }
    }
    searchButton->setText(shown);
    searchButton->setToolTip(shown == full ? QString() : tr("Search screens and actions (Ctrl+K)"));
}

QRect KTShellHeaderView::searchTextRect() const
{
    const QRect field = searchButton->geometry();
    const int advance = QFontMetrics(pixelFont(font(), 12, 400)).horizontalAdvance(searchButton->text());
    return QRect(field.x() + 10 + 13 + 6, field.y(), advance, field.height());
}

void KTShellHeaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void KTShellHeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), KTShellTheme::chromeColor());
    painter.fillRect(QRect(0, height() - 1, width(), 1), KTShellTheme::fillColor());

    const QFont titleFont = pixelFont(font(), 14, 600);
    const QFontMetrics titleMetrics(titleFont);
    // Elided only when the product title alone is wider than its rectangle. The comparison below
    // uses that: the account name is drawn only after an uncut title, in whatever room remains.
    const QString title = titleMetrics.elidedText(kProductTitle, Qt::ElideRight, m_titleRect.width());
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(m_titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!accountName.isEmpty() && title == kProductTitle) {
        const QFont nameFont = pixelFont(font(), 14, 400);
        const int titleWidth = titleMetrics.horizontalAdvance(title);
        const int room = qMax(0, m_titleRect.width() - titleWidth);
        const QString name = QFontMetrics(nameFont).elidedText(tr(" — %1").arg(accountName), Qt::ElideRight, room);
        painter.setFont(nameFont);
        painter.setPen(KTShellTheme::secondaryTextColor());
        painter.drawText(QRect(m_titleRect.x() + titleWidth, m_titleRect.y(), room, m_titleRect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
    }

    const QRect search = searchButton->geometry();
    // The half-pixel inset puts the 1 px antialiased outline on whole pixels; on integer
    // coordinates it would blur across two.
    const QRectF frame(search.x() + 0.5, search.y() + 0.5, search.width() - 1, search.height() - 1);
    QPainterPath path;
    path.addRoundedRect(frame, 7, 7);
    if (KTAppearance::instance()->isDark()) {
        painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(QPen(QColor::fromRgbF(0.65f, 0.65f, 0.65f), 1));
        painter.setBrush(Qt::white);
    }
    painter.drawPath(path);

    // The hint is the last thing painted. Drawing added below this return would vanish whenever
    // the field is too narrow for the hint.
    if (m_searchHintRect.isEmpty())
        return;
    painter.setFont(pixelFont(font(), 11, 400));
    painter.setPen(KTShellTheme::tertiaryTextColor());
    painter.drawText(frame.adjusted(0, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Ctrl+K"));
}

bool KTShellHeaderView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // The title is painted rather than a widget, so its tool tip is handled here. Passing
        // m_titleRect makes Qt hide the tip once the pointer leaves the title.
        if (m_titleRect.contains(help->pos()) && !accountName.isEmpty()) {
            QToolTip::showText(help->globalPos(), KTPlainText::toolTip(tr("Account: %1").arg(accountName)), this, m_titleRect);
            return true;
        }
    }
    return QWidget::event(event);
}

bool KTShellHeaderView::isSwitchInFlight()
{
    return s_switchInFlight;
}

// Two to five accounts are listed directly with the active one checked. More than five get a
// single entry that opens the dialog; with none or one, only the company and a missing phone
// extension are mentioned, if they apply.
void KTShellHeaderView::populateAccountMenu(QMenu *menu, QWidget *parent)
{
    if (!menu)
        return;
    KTLoginManager *login = KTLoginManager::instance();
    const QVariantList accounts = login->accounts();
    const QString company = login->currentAccount().value(QStringLiteral("company")).toString();
    const bool phoneEnabled = login->isPhoneEnabled();
    // The actions run later, when the parent may already be destroyed; the QPointer then turns
    // null instead of dangling.
    QPointer<QWidget> guardedParent(parent);

    auto addDisabled = [menu](const QString &text, const QIcon &icon = QIcon()) {
        QAction *action = menu->addAction(icon, KTPlainText::menuText(text));
        action->setEnabled(false);
    };
    auto addNoPhone = [&] {
        addDisabled(tr("No phone extension in this account"), KTImages::symbolIcon(QStringLiteral("phone.down"), QColor(), 20));
    };

    const int count = accounts.size();
    if (count >= 2 && count <= 5) {
        addDisabled(tr("Accounts"));
        for (const QVariant &value : accounts) {
            const QVariantMap account = value.toMap();
            const bool active = account.value(QStringLiteral("active")).toBool();
            const qint64 id = account.value(QStringLiteral("id")).toLongLong();
            QAction *action = menu->addAction(KTPlainText::menuText(accountTitle(account)));
            action->setCheckable(true);
            action->setChecked(active);
            QObject::connect(action, &QAction::triggered, action, [active, id, guardedParent] {
                if (!active)
                    switchToAccountID(id, guardedParent);
            });
        }
        if (!phoneEnabled)
            addNoPhone();
        menu->addSeparator();
        return;
    }

    // Records whether anything was added, so that no separator appears after nothing.
    bool added = false;
    if (!company.isEmpty()) {
        addDisabled(company);
        added = true;
    }
    if (!phoneEnabled) {
        addNoPhone();
        added = true;
    }
    if (count > 5) {
        QAction *action = menu->addAction(KTImages::symbolIcon(QStringLiteral("building.2"), QColor(), 20), tr("Switch Account…"));
        QObject::connect(action, &QAction::triggered, action, [guardedParent] { showSwitchAccountDialog(guardedParent); });
        menu->addSeparator();
    } else if (added) {
        menu->addSeparator();
    }
}

void KTShellHeaderView::switchToAccountID(qint64 accountId, QWidget *parent)
{
    // Silently does nothing for an id that is not positive, while another switch is pending, or
    // during a call.
    if (accountId <= 0 || s_switchInFlight || SIPManager::instance()->callCount() > 0)
        return;
    KTLoginManager *login = KTLoginManager::instance();
    watchLogout();
    // Used only for messages. It stays empty if the id is not in the list or the account has
    // neither company nor name, and the wording below then does without it.
    QString name;
    for (const QVariant &value : login->accounts()) {
        const QVariantMap account = value.toMap();
        if (account.value(QStringLiteral("id")).toLongLong() != accountId)
            continue;
        name = account.value(QStringLiteral("company")).toString();
        if (name.isEmpty())
            name = account.value(QStringLiteral("name")).toString();
        break;
    }
    // Set before the request, so that a callback arriving at once would still clear it last.
    s_switchInFlight = true;
    const int generation = s_switchGeneration;
    QPointer<QWidget> guardedParent(parent);
    login->switchToAccountWithID(accountId, login, [guardedParent, name, accountId, generation](const QString &error) {
        // If generation 3 was captured and a logout made it 4, the result is dropped. The flag is
        // left alone too, as it may by then belong to a newer switch.
        if (generation != s_switchGeneration)
            return;
        s_switchInFlight = false;
        if (error.isEmpty()) {
            qInfo().noquote().nospace() << "[KTShellHeaderView] Switched to account "
                                        << (name.isEmpty() ? QString::number(accountId) : name);
            return;
        }
        // Without a surviving parent the box has no owner and blocks the whole application instead
        // of one window.
        QWidget *owner = guardedParent ? guardedParent->window() : nullptr;
        auto *box = new QMessageBox(QMessageBox::Warning, QString(),
                                    name.isEmpty() ? tr("Couldn't switch accounts") : tr("Couldn't switch to %1").arg(name),
                                    QMessageBox::Ok, owner);
        // open() returns at once, so the box lives on the heap and deletes itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        // The service's names and error codes are shown as they are, never as markup.
        KTPlainText::setInformativeText(box, error);
        box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
        box->open();
    });
}

void KTShellHeaderView::showSwitchAccountDialog(QWidget *parent)
{
    const QVariantList accounts = KTLoginManager::instance()->accounts();
    if (accounts.isEmpty())
        return;
    // titles and ids are parallel lists: a row in the dialog is the index into both.
    QStringList titles;
    QList<qint64> ids;
    int activeIndex = -1;
    for (const QVariant &value : accounts) {
        const QVariantMap account = value.toMap();
        // Read before the title is appended, so the size is the index this account is about to
        // get.
        if (account.value(QStringLiteral("active")).toBool())
            activeIndex = titles.size();
        titles << accountTitle(account);
        ids << account.value(QStringLiteral("id")).toLongLong();
    }
    // With no account marked active the first row is preselected, which keeps titles.at() below in
    // range.
    if (activeIndex < 0)
        activeIndex = 0;

    QPointer<QWidget> guardedParent(parent);
    QWidget *owner = parent ? parent->window() : nullptr;
    auto *dialog = new QInputDialog(owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Switch Account"));
    dialog->setLabelText(tr("Choose the account to work in:"));
    // Makes the dialog show a QListView, which the handler below looks up to learn the chosen row.
    dialog->setOption(QInputDialog::UseListViewForComboBoxItems);
    dialog->setComboBoxItems(titles);
    dialog->setTextValue(titles.at(activeIndex));
    dialog->setOkButtonText(tr("Switch"));
    dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    // Captures copies of the lists, because this function has returned by the time the user
    // confirms.
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [dialog, titles, ids, activeIndex, guardedParent](const QString &text) {
        // Two accounts may carry the same title: the row picked in the list says which one.
        int index = -1;
        // With two rows titled "North", indexOf() would find row 0 even if row 1 was picked. The
        // list's row is used only if its title matches the reported text; otherwise the lookup by
        // title decides.
        if (auto *list = dialog->findChild<QListView *>(); list && list->currentIndex().isValid()
            && titles.value(list->currentIndex().row()) == text)
            index = list->currentIndex().row();
        if (index < 0)
            index = titles.indexOf(text);
        if (index >= 0 && index != activeIndex)
            switchToAccountID(ids.at(index), guardedParent);
    });
    dialog->open();
}
