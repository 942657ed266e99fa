/*
 * Puts one booking window into words and shows them in a popover with buttons for the actions that
 * apply. The owner sets the public fields and callbacks, then calls popup(), which builds the rows
 * on the first call and shows the frame. The rows get their text from the static helpers
 * describeWindow and typesText, which use no state of the popover. A click copies what it needs
 * out of the fields and runs the owner's callback; sharing, editing and removing close the popover
 * first.
 */
#include "ApptBookingPopoverController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "DotWidget.h"
#include "KTAppearance.h"

#include <QDate>
#include <QFontMetrics>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// 292 plus the left and right margins of 14 gives the 320 passed to the frame setup.
constexpr int kContentWidth = 292;

QString formatMediumDate(const QString &text)
{
    // Text that is too short or holds no valid date is shown unchanged rather than dropped.
    if (text.size() < 10)
        return text;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    // The C locale keeps the month names English whatever the system language is.
    return date.isValid() ? QLocale::c().toString(date, QStringLiteral("MMM d, yyyy")) : text;
}
} // namespace

ApptBookingPopoverController::ApptBookingPopoverController(QWidget *parent)
    : QFrame(parent)
{
    apptSetUpPopoverFrame(this, 320);
}

ApptBookingPopoverController::~ApptBookingPopoverController() = default;

void ApptBookingPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    // The rows are built once, so the window, the link and canEdit must be set before the first
    // popup. Later changes alter neither the labels nor which buttons exist, although the click
    // handlers read the window and link as they are at that moment.
    if (!contentBuilt) {
        contentBuilt = true;
        buildRows();
    }
    apptShowPopover(this, anchor, rect);
}

QString ApptBookingPopoverController::typesText(const QStringList &names, const QList<qint64> &ids)
{
    if (!names.isEmpty())
        return names.join(QStringLiteral(", "));
    if (ids.isEmpty())
        return QStringLiteral("any type");
    QStringList found;
    // The names come in the order of the cached bundle, not of the ids. Without a bundle, or when
    // no id matches a type with a name, the result is "any type", as for an empty id list.
    if (const auto boot = AppointmentManager::instance()->cachedBoot()) {
        for (const ApptType &type : boot->appt_types)
            if (ids.contains(type.rid) && !type.name.isEmpty())
                found << type.name;
    }
    return found.isEmpty() ? QStringLiteral("any type") : found.join(QStringLiteral(", "));
}

QVariantMap ApptBookingPopoverController::describeWindow(const QString &daysOfWeek, const QString &timeStart,
                                                         const QString &timeEnd, const QString &dateStart,
                                                         const QString &dateEnd)
{
    static const QStringList weekdays{QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                                      QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                                      QStringLiteral("Sat")};
    QString days = QStringLiteral("every day");
    if (!daysOfWeek.isEmpty()) {
        QStringList names;
        // "1, 3,9,x" gives "Mon, Wed": pieces are trimmed, 9 is out of range and x is no number.
        // If no piece is left, "every day" stays.
        for (const QString &piece : daysOfWeek.split(QLatin1Char(','))) {
            bool ok = false;
            const int day = piece.trimmed().toInt(&ok, 10);
            // A piece that is no decimal integer is skipped like an out-of-range day.
            if (ok && day >= 0 && day <= 6)
                names << weekdays.at(day);
        }
        if (!names.isEmpty())
            days = names.join(QStringLiteral(", "));
    }

    QString times = QStringLiteral("any time during hours");
    // Both times need at least the five characters of HH:MM, and left(5) drops seconds, so
    // "09:00:00" is read as "09:00". If either is missing, no range is shown.
    if (timeStart.size() > 4 && timeEnd.size() > 4) {
        times = QStringLiteral("%1\u2013%2").arg(apptFormatTimeOfDay(apptMinutesFromHHMM(timeStart.left(5))),
                                                 apptFormatTimeOfDay(apptMinutesFromHHMM(timeEnd.left(5))));
    }

    const QString start = dateStart.left(10);
    QString dates;
    // A missing end and the end 9999-12-31 both read as ongoing. With a real end, equal dates
    // collapse into a single one.
    if (dateEnd.size() < 10 || dateEnd.left(10) == QLatin1String("9999-12-31")) {
        dates = QStringLiteral("from %1, ongoing").arg(formatMediumDate(start));
    } else {
        const QString end = dateEnd.left(10);
        dates = end == start ? formatMediumDate(start)
                             : QStringLiteral("%1 \u2013 %2").arg(formatMediumDate(start), formatMediumDate(end));
    }
    return {{QStringLiteral("days"), days}, {QStringLiteral("times"), times}, {QStringLiteral("dates"), dates}};
}

void ApptBookingPopoverController::buildRows()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(4);
    // The popover takes its size from the layout, which is why the rows below are given fixed
    // sizes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    const ApptException &w = bookingWindow;

    // 1. Header.
    auto *header = new QWidget(this);
    header->setFixedSize(kContentWidth, 18);
    auto *dot = new DotWidget(apptColor(ApptColorRole::Green), header);
    dot->setGeometry(0, 4, 9, 9);
    // The dot stores a resolved colour, so it has to fetch the role's colour again when the
    // appearance changes. Using the dot as context ends the connection together with it.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, dot, [dot] {
        dot->color = apptColor(ApptColorRole::Green);
        dot->update();
    });
    (new ApptLabel(QStringLiteral("Self-service booking"), 12, 500, ApptColorRole::SecondaryText, header))
        ->setGeometry(15, 1, 277, 17);
    layout->addWidget(header);

    // 2.–4. Title, days and times, dates.
    const QVariantMap words = describeWindow(w.days_of_week, w.time_start, w.time_end, w.date_start, w.date_end);
    const auto fixedLabel = [this, layout](const QString &text, double size, ApptColorRole role, int height,
                                           const char *name) {
        auto *l = new ApptLabel(text, size, size >= 20 ? 300 : 400, role, this);
        l->setObjectName(QLatin1String(name));
        l->setFixedSize(kContentWidth, height);
        layout->addWidget(l);
    };
    fixedLabel(w.label.isEmpty() ? QStringLiteral("Open for booking") : w.label, 20, ApptColorRole::PrimaryText, 26,
               "title");
    fixedLabel(QStringLiteral("%1 \u00B7 %2")
                   .arg(words.value(QStringLiteral("days")).toString(), words.value(QStringLiteral("times")).toString()),
               12, ApptColorRole::PrimaryText, 17, "summary");
    fixedLabel(words.value(QStringLiteral("dates")).toString(), 11.5, ApptColorRole::SecondaryText, 17, "dates");

    // 5.–7. Types, capacity, note: wrapped to their text's height.
    const auto wrapped = [this, layout](const QString &text, double size, ApptColorRole role, const char *name) {
        auto *l = new ApptLabel(text, size, 400, role, this);
        l->setObjectName(QLatin1String(name));
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The height is measured at the content width with the label's own font, because a
        // fixed-size label would cut off lines that were not counted; 2 pixels are spare.
        const int h = QFontMetrics(l->font()).boundingRect(QRect(0, 0, kContentWidth, 200), Qt::TextWordWrap, text).height();
        l->setFixedSize(kContentWidth, h + 2);
        layout->addWidget(l);
    };
    wrapped(QStringLiteral("Types: %1").arg(typesText(w.appt_type_names, w.appt_type_ids)), 11.5,
            ApptColorRole::SecondaryText, "types");
    // An unset, zero or negative capacity adds no line.
    if (w.capacity && *w.capacity > 0) {
        wrapped(QStringLiteral("Up to %1 online booking%2 in this window each day")
                    .arg(*w.capacity)
                    .arg(*w.capacity == 1 ? QString() : QStringLiteral("s")),
                11.5, ApptColorRole::SecondaryText, "capacity");
    }
    wrapped(QStringLiteral("Open to the AI attendant and the booking website. Staff can book any time; nothing is "
                           "reserved."),
            11, ApptColorRole::TertiaryText, "note");

    // 8. Actions.
    QList<std::pair<QString, std::function<void()>>> actions;
    if (bookingLink && !bookingLink->url.isEmpty()) {
        actions.append({QStringLiteral("Copy link"), [this] {
                            // Copies: the callback may delete the popover.
                            const auto callback = onCopyLink;
                            const QSharedPointer<ApptBookingLink> link = bookingLink;
                            if (callback)
                                callback(link);
                        }});
        actions.append({QStringLiteral("Share\u2026"), [this] {
                            const auto callback = onShare;
                            // The window is copied before close(), so the callback gets a value
                            // that does not depend on the popover still existing. Copying the
                            // link, in contrast, leaves the popover open.
                            const ApptException window = bookingWindow;
                            close();
                            if (callback)
                                callback(window);
                        }});
    }
    // Editing and removing need both the permission and a window that has an exception_rid. The
    // loop gives each lambda its own copy of remove.
    if (canEdit && w.exception_rid) {
        for (const bool remove : {false, true}) {
            actions.append({remove ? QStringLiteral("Remove") : QStringLiteral("Edit"), [this, remove] {
                                const auto callback = remove ? onRemove : onEdit;
                                const ApptException window = bookingWindow;
                                close();
                                if (callback)
                                    callback(window);
                            }});
        }
    }
    // Leaving here avoids an empty row that would still take up 30 pixels and a spacing.
    if (actions.isEmpty())
        return;
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("actionRow"));
    row->setFixedSize(kContentWidth, 30);
    int x = 0;
    for (const auto &[text, run] : actions) {
        QPushButton *button = apptSmallButton(text, row);
        // A button 45 wide is widened to 60, which puts the next one at 60 + 8 = 68.
        button->setFixedWidth(std::max(60, button->width()));
        button->move(x, 9);
        connect(button, &QPushButton::clicked, this, run);
        x += button->width() + 8;
    }
    layout->addWidget(row);
}
