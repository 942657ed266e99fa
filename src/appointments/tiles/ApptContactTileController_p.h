#pragma once

#include "ApptContactTileController.h"
#include "ApptKit.h"

#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QVariant>

class ApptLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
struct ApptError;

// A contact as the card shows it, read leniently from a contact JSON object.
struct ContactCard
{
    QString firstname, lastname, organization, mobilePhone, email, address, city, state, zip, country, note,
        userHandle, userExtension;
    bool organizationFlag = false;
    QStringList groupNames;
    QStringList phoneNumbers;

    static ContactCard fromMap(const QVariantMap &map);
};

// Up to two initials of a name; the first three digits of a name of ten or more digits; "?".
QString contactInitials(const QString &name);
QPixmap contactAvatarPixmap(const QString &initials, int size);

class ApptContactTileController::Private
{
public:
    explicit Private(ApptContactTileController *q)
        : q(q)
    {
    }
    void buildFrame();
    // Looks the number up through the screen's lookup or the service's search.
    void fetchContact();
    void showSearchReply(const QVariant &reply, const ApptError &error);
    void showContact(const QVariantMap &contact);
    void buildCard();
    QString displayName() const;
    QString addressText() const;

    void addSectionHeader(QVBoxLayout *layout, const QString &title);
    void addValueRow(QVBoxLayout *layout, const QString &value, const QString &subLabel);
    QPushButton *makeIconButton(QWidget *parent, const QString &symbol, const QString &toolTip,
                                ApptColorRole role = ApptColorRole::PrimaryText);
    void addPhoneRow(QVBoxLayout *layout, const QString &number, const QString &subLabel);
    void addHandleRow(QVBoxLayout *layout);

    ApptContactTileController *q;
    ApptLabel *titleLabel = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *closeButton = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *page = nullptr;
    // Goes with the first page once a card is shown.
    QPointer<ApptLabel> statusLabel;
    bool found = false;
    ContactCard card;
};
