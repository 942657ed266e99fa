/*
 * Screens a chosen calendar file, then turns the service's import replies into rows and display
 * text. apptReadIcsFile bounds and reads the file and hands its bytes to apptCheckIcsBytes, so
 * text reaches a caller only after the same content checks. Once the service has answered,
 * apptReadImportPreview builds the rows and their summary, apptImportRowDate and
 * apptImportRowTitle render a single row, and apptReadImportCommit reads the outcome. Nothing is
 * kept between calls except a constant table of labels.
 */
#include "ApptImportIntake.h"

#include "ApptHelpers.h"
#include "KTJson.h"

#include <QDate>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ApptIcsIntake apptCheckIcsBytes(const QByteArray &bytes)
{
    ApptIcsIntake out;
    QByteArrayView view(bytes);
    // The BOM goes first, so a file holding nothing but a BOM and white space counts as empty
    // below. The view only narrows; the caller's bytes are not copied.
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    if (view.trimmed().isEmpty()) {
        out.error = QStringLiteral("Could not read the file.");
        return out;
    }
    // NUL is valid UTF-8, so the decoder would let it through. UTF-16 text made of ASCII letters
    // also stops here, since every second byte is zero.
    if (view.contains('\0')) {
        out.error = QStringLiteral("The file holds binary data, not calendar text.");
        return out;
    }
    // Stateless makes a sequence cut off at the end of the bytes an error instead of input held
    // back for a next call. Decoding runs when the result is converted to QString, so hasError has
    // to be asked after that.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(view);
    if (decoder.hasError()) {
        out.error = QStringLiteral("The file is not UTF-8 text. Save it as UTF-8 and try again.");
        return out;
    }
    // Skips white space for the signature test only; the returned text keeps it.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (!QStringView(text).mid(i).startsWith(QLatin1String("BEGIN:VCALENDAR"), Qt::CaseInsensitive)) {
        out.error = QStringLiteral("The file is not an iCalendar (.ics) file.");
        return out;
    }
    out.text = std::move(text);
    return out;
}

ApptIcsIntake apptReadIcsFile(const QString &path, qint64 cap)
{
    ApptIcsIntake out;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.error = QString::fromLocal8Bit(std::strerror(errno));
        if (out.error.isEmpty())
            out.error = QStringLiteral("Could not read the file.");
        return out;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the checks and the reads concern the same file
    // even if the path is replaced meanwhile. A directory can be opened read-only and is turned
    // away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.error = QStringLiteral("This is not a regular file.");
        return out;
    }
    if (st.st_size > cap) {
        ::close(fd);
        out.error = QStringLiteral("The file is larger than %1 MB.").arg(cap / (1024 * 1024));
        return out;
    }
    QByteArray bytes;
    // The size is already known to be within the cap, which bounds this allocation. It is only a
    // hint: a file that reports size 0 is still read to its end by the loop.
    bytes.reserve(qsizetype(st.st_size) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal arrived before any data was read; the file position has not moved, so the read
        // is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is turned into text before close, which may overwrite it.
            out.error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;
        // A read may return less than the buffer holds, so only n bytes are taken and only 0 ends
        // the loop. With the check that follows, at most one buffer beyond the cap is ever held.
        bytes.append(buffer, n);
        // The file may grow after the size check.
        if (bytes.size() > cap) {
            ::close(fd);
            out.error = QStringLiteral("The file is larger than %1 MB.").arg(cap / (1024 * 1024));
            return out;
        }
    }
    ::close(fd);
    return apptCheckIcsBytes(bytes);
}

namespace {
// A code without a label is shown as it came, so a new reason from the service still appears in
// the summary.
QString reasonLabel(const QString &code)
{
    static const QHash<QString, QString> labels{{QStringLiteral("all_day"), QStringLiteral("all-day events")},
                                                {QStringLiteral("cancelled"), QStringLiteral("cancelled")},
                                                {QStringLiteral("no_start"), QStringLiteral("no start time")},
                                                {QStringLiteral("unsupported_rrule"),
                                                 QStringLiteral("unsupported repeat rules")}};
    return labels.value(code, code);
}

QVariantMap asMap(const QVariant &v)
{
    return KTJson::isMap(v) ? v.toMap() : QVariantMap();
}
} // namespace

// Rows and counts come from one pass, so the summary agrees with the list. Three events, one of
// them a duplicate, with skipped {"all_day": 2, "cancelled": 0} give "2 to import · 1 already
// imported" and, on a second line, "Skipped: 2 all-day events".
ApptImportPreview apptReadImportPreview(const QVariant &reply)
{
    ApptImportPreview out;
    const QVariantMap map = asMap(reply);
    int toImport = 0;
    int duplicates = 0;
    for (const QVariant &v : KTJson::listValue(map, QStringLiteral("events"))) {
        if (!KTJson::isMap(v))
            continue;
        ApptImportRow row;
        row.event = v.toMap();
        const QVariant status = row.event.value(QStringLiteral("status"));
        // Only the exact text "duplicate" marks a row; any other or absent status counts as to
        // import and starts checked.
        row.duplicate = KTJson::isString(status) && status.toString() == QLatin1String("duplicate");
        row.checked = !row.duplicate;
        ++(row.duplicate ? duplicates : toImport);
        out.rows << row;
    }
    QString text = QStringLiteral("%1 to import").arg(toImport);
    if (duplicates > 0)
        text += QStringLiteral(" · ") + QStringLiteral("%1 already imported").arg(duplicates);
    const QVariantMap skipped = KTJson::mapValue(map, QStringLiteral("skipped"));
    QStringList parts;
    for (auto it = skipped.cbegin(); it != skipped.cend(); ++it) { // QMap: ascending code order
        const qint64 n = KTJson::toInt64(it.value(), 0);
        if (n != 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(reasonLabel(it.key()));
    }
    if (!parts.isEmpty())
        text += QLatin1Char('\n') + QStringLiteral("Skipped: %1").arg(parts.join(QStringLiteral(", ")));
    const qint64 truncated = KTJson::int64Value(map, QStringLiteral("truncated"), 0);
    if (truncated != 0)
        text += QStringLiteral(" (list truncated at %1)").arg(truncated);
    out.summary = text;
    return out;
}

ApptImportCommit apptReadImportCommit(const QVariant &reply)
{
    ApptImportCommit out;
    const QVariantMap map = asMap(reply);
    out.imported = KTJson::int64Value(map, QStringLiteral("imported"), 0);
    for (const QVariant &v : KTJson::listValue(map, QStringLiteral("failed"))) {
        const QVariantMap f = asMap(v);
        // An element that is not an object still adds an entry, so the list keeps one per failure.
        // Both texts go into a single arg call, so a "%2" inside a summary is not taken for a
        // placeholder.
        out.failures << QStringLiteral("%1 — %2").arg(KTJson::stringValue(f, QStringLiteral("summary"), QStringLiteral("?")),
                                                      KTJson::stringValue(f, QStringLiteral("error"), QStringLiteral("failed")));
    }
    return out;
}

namespace {
// The locale is fixed, so month names stay English whatever the system language. Text too short
// for a date, or not a valid one, is returned as it is.
QString formatDay(const QString &text)
{
    if (text.size() <= 9)
        return text;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return text;
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMM d"));
}
} // namespace

QString apptImportRowDate(const QVariantMap &event)
{
    const QString start = KTJson::stringValue(event, QStringLiteral("start_local"));
    // "2024-03-15 9:30" splits in two and gives "Mar 15 9:30am" (570 minutes). A date alone, or a
    // text with two spaces, has another number of parts and is shown unchanged.
    const QStringList parts = start.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return start;
    return QStringLiteral("%1 %2").arg(formatDay(parts.at(0)), apptFormatTimeOfDay(apptMinutesFromHHMM(parts.at(1))));
}

// The duplicate note wins over a contact match. An event without a summary or match reads
// "(untitled)   [no contact match]".
QString apptImportRowTitle(const ApptImportRow &row)
{
    const QString summary = KTJson::stringValue(row.event, QStringLiteral("summary"));
    QString noteText;
    const QVariantMap matched = KTJson::mapValue(row.event, QStringLiteral("matched"));
    if (row.duplicate)
        noteText = QStringLiteral("already imported");
    else if (matched.isEmpty())
        noteText = QStringLiteral("no contact match");
    else
        noteText = QStringLiteral("linked: %1").arg(KTJson::stringValue(matched, QStringLiteral("label")));
    return QStringLiteral("%1   [%2]").arg(summary.isEmpty() ? QStringLiteral("(untitled)") : summary, noteText);
}
