#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

// The bar across the top of the shell window: product title and account name, the search field
// that opens the command palette, and at the right the call pill, the side-car toggle, help, the
// notifications bell with its badge and the round account button. It only emits; the shell window
// acts. Its static operations fill the account menu and switch this device to another account.
class KTShellHeaderView : public QWidget
{
    Q_OBJECT
public:
    explicit KTShellHeaderView(QWidget *parent = nullptr);

    void setNotificationCount(int count);
    void setCallPillText(const QString &text);
    void setPhoneButtonsVisible(bool visible);
    void setAccountName(const QString &name);
    void setAccountInitials(const QString &initials);
    void setSideCarVisible(bool visible);
    // A short notice beside the call pill (empty hides it): the service is not answering.
    void setServiceNotice(const QString &text, const QString &toolTip);
    QString serviceNoticeText() const;

    QRect titleRect() const { return m_titleRect; }
    // Where the search field draws its text and its "Ctrl+K" (empty when the field is too narrow
    // for both), in the header's coordinates.
    QRect searchTextRect() const;
    QRect searchHintRect() const { return m_searchHintRect; }
    QString titleText() const;

    static void populateAccountMenu(QMenu *menu, QWidget *parent);
    static void switchToAccountID(qint64 accountId, QWidget *parent);
    static void showSwitchAccountDialog(QWidget *parent);
    static bool isSwitchInFlight();

Q_SIGNALS:
    void didInvokeSearch();
    void didInvokeHelp(QWidget *sender);
    void didToggleSideCar();
    void didInvokeNotifications(QWidget *sender);
    void didInvokeAccount(QWidget *sender);
    void didInvokeCallPill();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QToolButton *makeIconButton(const QString &symbol, const QString &toolTip, const QString &objectName);
    void refreshTheme();
    void updateSideCarButton();
    void styleSearchButton();
    void updateSearchText();
    void updateAccountButton();
    void updateCallPill();
    void updateServiceNotice();
    void updateNotificationBadge();
    void relayout();

    QString accountInitials;
    QString accountName;
    QString callPillText;
    int notificationCount = 0;
    bool phoneButtonsVisible = true;
    bool sideCarVisible = true;
    QRect m_titleRect;
    QRect m_searchHintRect;
    QPushButton *searchButton = nullptr;
    QToolButton *helpButton = nullptr;
    QToolButton *sideCarButton = nullptr;
    QToolButton *notificationsButton = nullptr;
    QToolButton *accountButton = nullptr;
    QPushButton *callPill = nullptr;
    QLabel *serviceNotice = nullptr;
    QLabel *badge = nullptr;
};
