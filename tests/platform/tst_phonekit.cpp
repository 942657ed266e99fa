/*
 * Pins down how typed phone numbers are split, normalized, formatted, compared and dialled, mostly
 * through tables of input and expected text. An extension is set apart from the number, whose
 * digits are then classified by length and leading calling code: ten digits, or eleven beginning
 * with 1, are North American, and up to fifteen with a known code are international. Text that
 * fits neither kind comes back from formatting as it was, and from normalizing with at most its
 * surrounding spaces removed, so short codes and names pass through.
 */
#include "KTPhoneKit.h"

#include <QTest>

using namespace KTPhoneKit;

namespace {
// Three Arabic-Indic digits (one, two, three).
const QString kArabicIndic = QString::fromUtf16(u"\u0661\u0662\u0663");
// Default-constructed, so it is null and not merely empty; several functions below are held to
// that difference.
const QString kNull;
} // namespace

class tst_PhoneKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A recognised number becomes calling code plus digits, with any extension appended as x and
    // its digits. Take "(555) 123-4567": the punctuation goes, ten digits remain, and 1 is put in
    // front to give 15551234567.
    void normalized_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("brackets") << "(555) 123-4567" << "15551234567";
        QTest::newRow("dots") << "555.123.4567" << "15551234567";
        QTest::newRow("ten digits") << "5551234567" << "15551234567";
        QTest::newRow("plus one") << "+1 555 123 4567" << "15551234567";
        QTest::newRow("dashes with 1") << "1-555-123-4567" << "15551234567";
        QTest::newRow("uk with plus") << "+44 20 7946 0958" << "442079460958";
        QTest::newRow("uk without plus") << "44 20 7946 0958" << "442079460958";
        QTest::newRow("three-digit code") << "22345678901" << "22345678901";
        QTest::newRow("x extension") << "555 123 4567 x 89" << "15551234567x89";
        QTest::newRow("comma ext.") << "5551234567,ext.89" << "15551234567x89";
        QTest::newRow("EXT colon") << "5551234567 EXT: 89" << "15551234567x89";
        QTest::newRow("hash extension") << "5551234567#7" << "15551234567x7";
        // A plus sign announces a calling code, so these ten digits are not completed with a 1;
        // they begin with 1 but are not eleven digits long, and the text stays as typed.
        QTest::newRow("plus and ten digits") << "+1234567890" << "+1234567890";
        // Code 49 is known, but eight digits in all are too few for an international number.
        QTest::newRow("plus and eight digits") << "+49 30 1234" << "+49 30 1234";
        QTest::newRow("short code") << "101" << "101";
        QTest::newRow("short code spaced") << " \t101\u00A0 " << "101";
        QTest::newRow("letters") << "abc" << "abc";
        // Seven digits are no complete number, so the whole text is kept, marker and extension
        // included.
        QTest::newRow("seven digits keep extension") << "555-1234 ext. 42" << "555-1234 ext. 42";
        // An extension has at most seven digits. With eight the marker is not taken as one, and
        // the eighteen digits in the whole text are too many for a number.
        QTest::newRow("eight extension digits") << "5551234567 x12345678" << "5551234567 x12345678";
        QTest::newRow("extension alone") << "x12" << "x12";
        QTest::newRow("unknown code") << "99912345678" << "99912345678";
        QTest::newRow("sixteen digits") << "1234567890123456" << "1234567890123456";
        QTest::newRow("trailing line feed") << "5551234567\n" << "15551234567";
        // Line feeds are not among the trimmed spaces, so this one survives; in the row before it
        // vanishes because the digits alone are kept.
        QTest::newRow("unrecognised with line feed") << "call me\n" << "call me\n";
        QTest::newRow("international extension") << "+44 20 7946 0958 ext 5" << "442079460958x5";
    }
    void normalized()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(normalizedNumber(input), expected);
    }

    void normalizedNothing()
    {
        QVERIFY(normalizedNumber(kNull).isNull());
        QVERIFY(normalizedNumber(QStringLiteral("")).isEmpty());
        QVERIFY(normalizedNumber(QStringLiteral(" \t ")).isEmpty());
    }

    // Formatting reads digits with an optional extension; a leading 1 is hidden and other calling
    // codes are set off with a plus. 442079460958 starts with 44, so it becomes +44, a space and
    // the remaining ten digits.
    void formatted_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("11 digits") << "15551234567" << "(555) 123-4567";
        QTest::newRow("10 digits") << "5551234567" << "(555) 123-4567";
        QTest::newRow("extension") << "15551234567x12" << "(555) 123-4567 x12";
        QTest::newRow("uk") << "442079460958" << "+44 2079460958";
        QTest::newRow("france") << "33123456789" << "+33 123456789";
        QTest::newRow("russia one-digit code") << "74951234567" << "+7 4951234567";
        QTest::newRow("short code") << "101" << "101";
        // Punctuation in the number part means the text is returned untouched, so formatting twice
        // changes nothing here.
        QTest::newRow("not normalized") << "(555) 123-4567" << "(555) 123-4567";
        QTest::newRow("15 digits beginning with 1") << "123456789012345" << "123456789012345";
    }
    void formatted()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(formattedNumber(input), expected);
    }

    void formattedNull()
    {
        const QString shown = formattedNumber(kNull);
        QVERIFY(shown.isEmpty());
    }

    void normalizedThenFormattedRoundTrip_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("us") << "+1 (555) 123-4567 ext. 3" << "(555) 123-4567 x3";
        QTest::newRow("germany") << "+49 30 12345678" << "+49 3012345678";
        QTest::newRow("extension") << "101" << "101";
    }
    void normalizedThenFormattedRoundTrip()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QCOMPARE(formattedNumber(normalizedNumber(typed)), shown);
    }

    // The marker can be x, ext or #, in either case, with spaces before it and dots or a colon
    // after it, and one to seven digits must follow. When no extension is recognised, the input
    // comes back whole and untrimmed as the number.
    void extensionSplit_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("extension");
        QTest::newRow("x") << "5551234567 x89" << "5551234567" << "89";
        QTest::newRow("Ext. with dots") << "555 ext..:12" << "555" << "12";
        QTest::newRow("hash") << "101#3" << "101" << "3";
        QTest::newRow("seven digits") << "555x1234567" << "555" << "1234567";
        QTest::newRow("eight digits") << "555x12345678" << "555x12345678" << QString();
        // An extension needs a number in front of it; a space does not count.
        QTest::newRow("no number part") << " x12" << " x12" << QString();
        QTest::newRow("none") << "  5551234567 " << "  5551234567 " << QString();
    }
    void extensionSplit()
    {
        QFETCH(QString, input);
        QFETCH(QString, number);
        QFETCH(QString, extension);
        const NumberParts parts = splitExtension(input);
        QCOMPARE(parts.number, number);
        QCOMPARE(parts.extension, extension);
        // QCOMPARE treats a null and an empty string as equal, so null, the sign for no extension,
        // is checked separately.
        QCOMPARE(parts.extension.isNull(), extension.isNull());
    }

    void stripExtensionTrims()
    {
        // Unlike splitExtension, this one trims what is left and turns blank text into null.
        QCOMPARE(stripExtension(QStringLiteral("  5551234567 x 9 ")), QStringLiteral("5551234567"));
        QVERIFY(stripExtension(QStringLiteral(" ")).isNull());
        QVERIFY(stripExtension(kNull).isNull());
    }

    void trimming()
    {
        QCOMPARE(trimSpaces(QString::fromUtf16(u"\u2003\t a b \u00A0")), QStringLiteral("a b"));
        QCOMPARE(trimSpaces(QStringLiteral("\n1\n")), QStringLiteral("\n1\n"));
        QVERIFY(trimSpaces(kNull).isNull());
        const QString blank = trimSpaces(QStringLiteral(" \t"));
        QVERIFY(blank.isEmpty());
    }

    // The result is a key for telling whether two spellings mean the same number: the extension
    // and a North American 1 are dropped, so "+1 (555) 123-4567" and "555.123.4567" both give
    // 5551234567. International numbers keep their code.
    void comparable_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plus one brackets") << "+1 (555) 123-4567" << "5551234567";
        QTest::newRow("dots") << "555.123.4567" << "5551234567";
        QTest::newRow("with extension") << "15551234567 x9" << "5551234567";
        QTest::newRow("uk") << "442079460958" << "442079460958";
        QTest::newRow("uk written") << "+44 20 7946 0958" << "442079460958";
        QTest::newRow("short code") << "101" << "101";
        QTest::newRow("short code punctuated") << "1-01" << "101";
        QTest::newRow("no digits") << "abc" << "";
        QTest::newRow("blank") << "  " << "";
    }
    void comparable()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(comparableDigits(input), expected);
    }

    void variants()
    {
        // A North American number may be stored with or without its 1, so both spellings are
        // offered, the longer one first; the extension is left out.
        QCOMPARE(lookupVariants(QStringLiteral("(555) 123-4567 x2")),
                 QStringList({"15551234567", "5551234567"}));
        QCOMPARE(lookupVariants(QStringLiteral("+44 20 7946 0958")), QStringList({"442079460958"}));
        QVERIFY(lookupVariants(QStringLiteral("101")).isEmpty());
        QVERIFY(lookupVariants(QStringLiteral("abc")).isEmpty());
        QVERIFY(lookupVariants(kNull).isEmpty());
    }

    void dialStrings()
    {
        // International numbers get 011, the North American exit code, in front; North American
        // ones are cut to ten digits and lose their extension.
        QCOMPARE(dialString(QStringLiteral("442079460958")), QStringLiteral("011442079460958"));
        QCOMPARE(dialString(QStringLiteral("15551234567x4")), QStringLiteral("5551234567"));
        QVERIFY(dialString(QStringLiteral("101")).isNull());
        QCOMPARE(northAmericanNumber(QStringLiteral("15551234567x4")), QStringLiteral("5551234567"));
        QVERIFY(northAmericanNumber(QStringLiteral("442079460958")).isNull());
    }

    void callingCodeTable()
    {
        QCOMPARE(callingCodes().size(), 217);
        QCOMPARE(callingCodePrefix(QStringLiteral("7")), QStringLiteral("7"));
        QVERIFY(callingCodePrefix(QStringLiteral("2")).isNull());
        // 421 is a code but 42 is not, so an incomplete prefix yields null.
        QVERIFY(callingCodePrefix(QStringLiteral("42")).isNull());
        QCOMPARE(callingCodePrefix(QStringLiteral("4212345")), QStringLiteral("421"));
        // No code may be the prefix of another, or a lookup would be ambiguous.
        for (const QString &code : callingCodes()) {
            // Tries the proper prefixes alone: for 421 these are 4 and 42.
            for (int n = 1; n < code.size(); ++n)
                QVERIFY2(!callingCodes().contains(code.left(n)), qPrintable(code));
        }
    }

    // Length is checked along with the leading digits: 44 followed by 13 digits makes fifteen and
    // passes, one more digit makes Other. Thirteen digits beginning with 1 are Other too, as 1
    // does not lead an international number.
    void classification_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("kind");
        QTest::newRow("11 beginning with 1") << "19999999999" << int(NorthAmerican);
        QTest::newRow("10") << "9999999999" << int(NorthAmerican);
        QTest::newRow("13 beginning with 1") << "1999999999999" << int(Other);
        QTest::newRow("7") << "5551234" << int(Other);
        QTest::newRow("15 international") << "442079460958123" << int(International);
        QTest::newRow("16") << "4420794609581234" << int(Other);
        QTest::newRow("non-digit") << "44207946095a" << int(Other);
        QTest::newRow("empty") << "" << int(Other);
    }
    void classification()
    {
        QFETCH(QString, digits);
        QFETCH(int, kind);
        QCOMPARE(int(classifyDigits(digits)), kind);
    }

    void normalizedCheck_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("expected");
        QTest::newRow("11 digits") << "15551234567" << true;
        QTest::newRow("with extension") << "15551234567x12" << true;
        QTest::newRow("uk") << "442079460958" << true;
        QTest::newRow("10 digits") << "5551234567" << false;
        QTest::newRow("spaces") << "1 555 123 4567" << false;
        QTest::newRow("short") << "101" << false;
        QTest::newRow("blank") << "  " << false;
    }
    void normalizedCheck()
    {
        QFETCH(QString, input);
        QFETCH(bool, expected);
        QCOMPARE(isNormalized(input), expected);
    }

    void digitFilters()
    {
        const QString text = kArabicIndic + QStringLiteral("-1234");
        // digitsOnly keeps decimal digits of other scripts, while asciiDigits drops them and
        // leaves 0 to 9.
        QCOMPARE(digitsOnly(text), kArabicIndic + QStringLiteral("1234"));
        QCOMPARE(asciiDigits(text), QStringLiteral("1234"));
        QCOMPARE(asciiDigits(kNull), QStringLiteral(""));
    }

    void digitsBeyondTheBasicPlane_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Mathematical bold digits one, two, three (surrogate pairs in UTF-16).
        const QString bold = QString::fromUtf16(u"\U0001D7CF\U0001D7D0\U0001D7D1");
        // These digits take two UTF-16 units each, so a filter that looked at single units would
        // lose them.
        QTest::newRow("bold digits kept whole") << bold + "-1234" << bold + "1234";
        // Adlam digit one (U+1E951) between ASCII digits.
        QTest::newRow("adlam digit") << QString::fromUtf16(u"1\U0001E9512") << QString::fromUtf16(u"1\U0001E9512");
        // A letter above the plane is no digit; neither is a lone half of a pair.
        QTest::newRow("gothic letter dropped") << QString::fromUtf16(u"\U00010330" u"7") << "7";
        // The halves D835 and DFCF would form the bold digit one if adjacent; the 7 between them
        // keeps them apart.
        QTest::newRow("lone surrogate dropped") << QString(QChar(0xD835)) + "7" + QChar(0xDFCF) << "7";
    }
    void digitsBeyondTheBasicPlane()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(digitsOnly(input), expected);
    }

    // Text a user can type or paste into a dial or search field. Each input took the extension
    // syntax seconds to minutes before; the benchmark times them, this checks the results.
    void longTypedText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("formatted"); // "=" for the input unchanged
        QTest::addColumn<QStringList>("variants");
        const QString spaces(100000, QChar(u' '));
        QTest::newRow("digit, spaces, letter") << "5" + spaces + "z" << "5" + spaces + "z" << "=" << QStringList();
        QTest::newRow("spaces before an extension") << "5551234567" + spaces + "x12" << "15551234567x12"
                                                    << "(555) 123-4567 x12" << QStringList{"15551234567", "5551234567"};
        QTest::newRow("commas before an extension") << "5551234567" + QString(100000, QChar(u',')) + "ext.3"
                                                    << "15551234567x3" << "(555) 123-4567 x3"
                                                    << QStringList{"15551234567", "5551234567"};
        QTest::newRow("markers only") << QString("ext").repeated(30000) + "1" << QString("ext").repeated(30000) + "1"
                                      << "=" << QStringList();
        // Formatting leaves this one alone because of the plus and the spaces in the number part,
        // whereas normalizing reads past them.
        QTest::newRow("dots after a marker") << "+44 20 7946 0958 x" + QString(100000, QChar(u'.')) + "9"
                                             << "442079460958x9" << "=" << QStringList{"442079460958"};
        QTest::newRow("digits and spaces") << QString("1 ").repeated(50000) << QString("1 ").repeated(50000).trimmed()
                                           << "=" << QStringList();
        // The number part never spans a line break.
        QTest::newRow("line feed before the marker") << "5551234567\n x12" << "15551234567x12" << "(555) 123-4567 x12"
                                                     << QStringList{"15551234567", "5551234567"};
        // The line feed prevents the split, so the digits of the whole text run together: 555,
        // 1234567 and 12 make 555123456712, twelve digits that pass as international with code 55.
        QTest::newRow("line feed inside the number") << "555\n1234567 x12" << "555123456712" << "="
                                                     << QStringList{"555123456712"};
    }
    void longTypedText()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QFETCH(QString, formatted);
        QFETCH(QStringList, variants);
        QCOMPARE(normalizedNumber(input), normalized);
        // Formatting gets the raw input here, not the normalized text, so it has to find the
        // extension itself.
        QCOMPARE(formattedNumber(input), formatted == "=" ? input : formatted);
        QCOMPARE(lookupVariants(input), variants);
    }
};

QTEST_APPLESS_MAIN(tst_PhoneKit)
#include "tst_phonekit.moc"
