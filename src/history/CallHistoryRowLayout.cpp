/*
 * Gives the fonts, arrow image names, button symbols and tooltips of a call log row from static
 * functions that keep no state but two tables built on first use, so measuring and painting a row
 * can ask for the same values.
 */
#include "CallHistoryRowLayout.h"

#include "KTPhoneKitFont.h"

#include <QHash>

namespace {
const QHash<QString, QString> &kindSymbols()
{
    static const QHash<QString, QString> table{{QStringLiteral("contact"), QStringLiteral("person.crop.circle")},
                                               {QStringLiteral("message"), QStringLiteral("message.fill")},
                                               {QStringLiteral("video"), QStringLiteral("video.fill")},
                                               {QStringLiteral("call"), QStringLiteral("phone.fill")}};
    return table;
}

const QHash<QString, QString> &kindToolTips()
{
    static const QHash<QString, QString> table{{QStringLiteral("contact"), QStringLiteral("Show contact")},
                                               {QStringLiteral("message"), QStringLiteral("Message")},
                                               {QStringLiteral("video"), QStringLiteral("Video call")},
                                               {QStringLiteral("call"), QStringLiteral("Call back")}};
    return table;
}
} // namespace

QFont CallHistoryRowLayout::nameFont(bool compact)
{
    // Rows are measured with these same fonts when they are laid out, so a size changed here also
    // moves the point where long texts are cut.
    return KTPhoneKit::font(compact ? 11.5 : 14, 600);
}

QFont CallHistoryRowLayout::dateFont(bool compact)
{
    return KTPhoneKit::font(compact ? 9.5 : 13, 400);
}

QFont CallHistoryRowLayout::detailFont(bool compact)
{
    return KTPhoneKit::font(compact ? 9.5 : 12, 400);
}

QString CallHistoryRowLayout::arrowImageName(const CallHistory &record)
{
    switch (record.direction) {
    case CallHistory::Outgoing:
        return QStringLiteral("outbound-arrow");
    case CallHistory::Inside:
        return QStringLiteral("internal-inbound-arrow");
    case CallHistory::Incoming:
        // The status counts only here: an outgoing call keeps its outbound arrow even when its
        // status is Missed.
        return record.status == CallHistory::Missed ? QStringLiteral("missed-arrow") : QStringLiteral("answered-arrow");
    default:
        return QString();
    }
}

QString CallHistoryRowLayout::symbolForKind(const QString &kind)
{
    // A kind outside the table gives an empty string.
    return kindSymbols().value(kind);
}

QString CallHistoryRowLayout::toolTipForKind(const QString &kind)
{
    return kindToolTips().value(kind);
}
