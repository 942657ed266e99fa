// The calendar import's parsers of outside input: the chosen file's bytes (to checked text or a
// refusal) and the service's preview and commit replies, as JSON. Nothing may crash; accepted
// text is always a calendar without NULs, and every row's title carries its note.
#include "ApptImportIntake.h"
#include "FuzzSupport.h"
#include "KTJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (FuzzSupport::silenceLog(), true);
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const ApptIcsIntake intake = apptCheckIcsBytes(bytes);
    FuzzSupport::check(intake.text.isEmpty() != intake.error.isEmpty(), "either text or a reason");
    if (!intake.text.isEmpty()) {
        FuzzSupport::check(!intake.text.contains(QChar(0)), "accepted text has no NUL");
        FuzzSupport::check(intake.text.trimmed().startsWith(QLatin1String("BEGIN:VCALENDAR"), Qt::CaseInsensitive),
                           "accepted text is a calendar");
    }

    const QVariant value = KTJson::parse(bytes);
    const ApptImportPreview preview = apptReadImportPreview(value);
    for (const ApptImportRow &row : preview.rows) {
        FuzzSupport::check(row.checked != row.duplicate, "duplicates start unticked, the rest ticked");
        (void)apptImportRowDate(row.event);
        FuzzSupport::check(apptImportRowTitle(row).endsWith(QLatin1Char(']')), "a title ends with its note");
    }
    FuzzSupport::check(preview.summary.contains(QLatin1String(" to import")), "the summary counts");
    const ApptImportCommit commit = apptReadImportCommit(value);
    for (const QString &line : commit.failures)
        FuzzSupport::check(line.contains(QStringLiteral(" — ")), "a failure names its event and error");
    return 0;
}
