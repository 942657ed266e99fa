/*
 * Shows one event of an external calendar in a small frame that is filled on first use. The caller
 * sets the event, day and time zone fields, then calls popup(), which builds the widgets from them
 * once and asks AppointmentManager for more detail. The answer comes back through showDetail(),
 * which fills a label that stays hidden until there is text for it. The optional button at the
 * bottom closes the frame and opens the event's web address.
 */
#include "ApptFeedPopoverController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "DotWidget.h"
#include "KTAppearance.h"
#include "KTJson.h"
#include "KTZoneTime.h"

#include <QDate>
#include <QFontMetrics>
#include <QLocale>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The frame width of 320 set in the constructor less the 14 pixel margins on both sides: 320 - 2 *
// 14 = 292. Change the three together.
constexpr int kContentWidth = 292;

// Reads the first ten characters, so a time part after the day is ignored. Text that is shorter or
// holds no valid day is returned unchanged. The C locale keeps the day and month names English
// whatever the system language is.
QString formatDate(const QString &text)
{
    if (text.size() < 10)
        return text;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? QLocale::c().toString(date, QStringLiteral("dddd, MMMM d, yyyy")) : text;
}
} // namespace

ApptFeedPopoverController::ApptFeedPopoverController(QWidget *parent)
    : QFrame(parent)
{
    apptSetUpPopoverFrame(this, 320);
}

void ApptFeedPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    // The content is built once, so the public fields must be set before the first popup(); later
    // changes to them do not reach the labels. The request follows the build because showDetail()
    // needs the detail label.
    if (!built) {
        built = true;
        buildContent();
        fetchDetail();
    }
    apptShowPopover(this, anchor, rect);
}

QString ApptFeedPopoverController::timeText(const ApptException &event, const QString &userTimeZone)
{
    if (event.all_day || (event.time_start.isEmpty() && event.time_end.isEmpty()))
        return QStringLiteral("All day");
    // A time that does not read as H:MM counts as missing (start of day, end of day).
    int start = event.time_start.isEmpty() ? 0 : apptMinutesFromHHMM(event.time_start);
    // A missing end means the end of the day: "9:30" with no end gives 570 and 1440, that is
    // 9:30am to midnight.
    int end = event.time_end.isEmpty() ? 1440 : apptMinutesFromHHMM(event.time_end);
    if (start < 0)
        start = 0;
    if (end < 0)
        end = 1440;
    QString zoneName;
    if (!userTimeZone.isEmpty())
        zoneName = apptZoneDisplayName(KTZoneTime::zoneForId(userTimeZone), QDateTime());
    // The zone name brings its own leading space, so an empty name leaves no trailing blank.
    return QStringLiteral("%1 \u2013 %2%3")
        .arg(apptFormatTimeOfDay(start), apptFormatTimeOfDay(end),
             zoneName.isEmpty() ? QString() : QLatin1Char(' ') + zoneName);
}

void ApptFeedPopoverController::buildContent()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(4);
    // The layout holds the frame at its size hint, so the frame follows the content when the
    // details label appears.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    const ApptException &e = feedEvent;
    const QString provider = apptCalendarProviderName(e.provider);

    // 1. Header: dot, provider, "INFO" badge.
    auto *header = new QWidget(this);
    header->setFixedSize(kContentWidth, 18);
    auto *dot = new DotWidget(apptColor(ApptColorRole::Teal), header);
    dot->setGeometry(0, 4, 9, 9);
    // The dot stores a resolved colour and has to take it again after an appearance switch. With
    // the dot as context object, the connection ends when the dot is destroyed.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, dot, [dot] {
        dot->color = apptColor(ApptColorRole::Teal);
        dot->update();
    });
    auto *providerLabel = new ApptLabel(provider, 12, 500, ApptColorRole::SecondaryText, header);
    providerLabel->setObjectName(QStringLiteral("provider"));
    // The cap leaves room for the badge: at 212 the label ends at 227 and the badge starts at 235,
    // 57 pixels before the right edge.
    const int w = std::min(QFontMetrics(providerLabel->font()).horizontalAdvance(provider) + 4, 212);
    providerLabel->setGeometry(15, 1, w, 17);
    if (e.informational) {
        auto *badge = new ApptLabel(QStringLiteral("INFO"), 10, 600, ApptColorRole::SecondaryText, header);
        badge->setObjectName(QStringLiteral("info"));
        badge->setGeometry(w + 23, 2, QFontMetrics(badge->font()).horizontalAdvance(QStringLiteral("INFO")) + 4, 15);
    }
    layout->addWidget(header);

    // Appends one full-width line of fixed height; the order of the calls below is the order on
    // screen.
    const auto line = [this, layout](const QString &text, double size, int weight, ApptColorRole role, int height,
                                     const char *name) {
        auto *l = new ApptLabel(text, size, weight, role, this);
        l->setObjectName(QLatin1String(name));
        l->setFixedSize(kContentWidth, height);
        layout->addWidget(l);
    };
    // 2.–5. Title, date, time, source.
    line(e.label.isEmpty() ? QStringLiteral("Busy") : e.label, 20, 300, ApptColorRole::PrimaryText, 26, "title");
    // The clicked column's day wins over the start date, so an event spanning several days shows
    // the day the user clicked.
    line(formatDate(dayDate.isEmpty() ? e.date_start : dayDate), 12, 400, ApptColorRole::PrimaryText, 17, "date");
    line(timeText(e, userTimeZone), 12, 400, ApptColorRole::PrimaryText, 17, "time");
    line(QStringLiteral("From %1 \u00B7 %2")
             .arg(e.feed_name.isEmpty() ? QStringLiteral("an external calendar") : e.feed_name,
                  e.informational ? QStringLiteral("information only") : QStringLiteral("reserves this schedule")),
         11.5, 400, ApptColorRole::SecondaryText, 17, "source");

    // 6. Details, filled by the service's answer.
    auto *details = new ApptLabel(QString(), 11.5, 400, ApptColorRole::SecondaryText, this);
    details->setObjectName(QStringLiteral("details"));
    details->setWordWrap(true);
    details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details->setFixedWidth(kContentWidth);
    // A hidden widget takes no room in the layout, so there is no gap while the answer is pending
    // or when it brings nothing.
    details->hide();
    layout->addWidget(details);
    detailLabel = details;

    // 7. Open in the provider.
    if (!e.web_url.isEmpty()) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("openRow"));
        row->setFixedSize(kContentWidth, 26);
        QPushButton *open = apptSmallButton(QStringLiteral("Open in %1").arg(provider), row);
        open->move(0, 4);
        connect(open, &QPushButton::clicked, this, &ApptFeedPopoverController::openInProvider);
        layout->addWidget(row);
    }
}

void ApptFeedPopoverController::fetchDetail()
{
    // An event without an id cannot be looked up; the popover then shows just what the event
    // itself carries.
    if (!feedEvent.event_rid)
        return;
    AppointmentManager::instance()->fetchFeedEvent(
        *feedEvent.event_rid, this, [this](const QVariant &value, const ApptError &error) { showDetail(value, error); });
}

void ApptFeedPopoverController::showDetail(const QVariant &value, const ApptError &error)
{
    // A failed or malformed answer is dropped silently and the label stays hidden.
    if (error.isError || !KTJson::isMap(value) || !detailLabel)
        return;
    const QVariantMap map = value.toMap();
    QStringList parts;
    // The list fixes the order, location above description. Values that are not strings or are
    // empty add no line.
    for (const QString &key : {QStringLiteral("location"), QStringLiteral("description")}) {
        const QVariant v = map.value(key);
        if (KTJson::isString(v) && !v.toString().isEmpty())
            parts << v.toString();
    }
    if (parts.isEmpty())
        return;
    const QString text = parts.join(QLatin1Char('\n'));
    detailLabel->setText(text);
    const int h =
        QFontMetrics(detailLabel->font()).boundingRect(QRect(0, 0, kContentWidth, 64), Qt::TextWordWrap, text).height();
    // Four pixels of slack, then a cap: a measured height of 45 gives 49, while 90 is cut to 68
    // and the rest of the text is clipped.
    detailLabel->setFixedHeight(std::min(h + 4, 68));
    detailLabel->show();
    adjustSize();
}

void ApptFeedPopoverController::openInProvider()
{
    // Copied before close(), so that nothing after it reads a member of this object.
    const QString address = feedEvent.web_url;
    close();
    apptOpenWebAddress(address, QStringLiteral("[ApptFeedPopover]"));
}
