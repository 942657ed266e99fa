/*
 * Checks how a Directory reads one JSON entry and which texts it derives from it. The two
 * data-driven tests hand each row's JSON to entry(), which parses it and builds the record with an
 * account label: readings() compares the stored fields, texts() the results of the methods. Much
 * of the care goes into telling a null text from an empty one, which Qt's string comparison treats
 * as equal. No state is shared between tests, and no network is used.
 */
#include "Directory.h"
#include "KTJson.h"

#include <QTest>

namespace {
// JSON written with single quotes, which read better in C++ strings.
Directory entry(const char *json, const QString &account = QStringLiteral("Main"))
{
    // The account label is passed separately because it is not part of the entry's own JSON. As
    // the quotes are swapped throughout, a text in these literals cannot contain an apostrophe.
    return Directory(KTJson::parse(QByteArray(json).replace('\'', '"')).toMap(), account);
}

QVariant text(const QString &s)
{
    // A QVariant holding a null QString is itself valid, so null is mapped to an invalid QVariant
    // here. Without that, a null field and an empty one would compare as equal.
    return s.isNull() ? QVariant() : QVariant(s);
}
} // namespace

class tst_DirectoryRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariant>("expected"); // an invalid QVariant: a null text

        // Numbers become text without a fraction, so 101 and 101.0 both read "101". A boolean is
        // not converted to "true" but leaves the field null.
        QTest::newRow("number as JSON number") << QByteArray("{'number':101}") << "number" << QVariant("101");
        QTest::newRow("number with fraction zero") << QByteArray("{'number':101.0}") << "number" << QVariant("101");
        QTest::newRow("number as boolean") << QByteArray("{'number':true}") << "number" << QVariant();
        QTest::newRow("value as text") << QByteArray("{'value':'101 - Ann'}") << "value" << QVariant("101 - Ann");
        QTest::newRow("value as object") << QByteArray("{'value':{}}") << "value" << QVariant();
        QTest::newRow("voicemail extension number") << QByteArray("{'voicemail_extension':8101}")
                                                    << "voicemailExtension" << QVariant("8101");
        // A type that is missing or not a text falls back to "extension", while an empty text is
        // kept and later makes isExtension() false.
        QTest::newRow("type number") << QByteArray("{'type':5}") << "type" << QVariant("extension");
        QTest::newRow("type empty text kept") << QByteArray("{'type':''}") << "type" << QVariant("");
        QTest::newRow("type missing") << QByteArray("{}") << "type" << QVariant("extension");
        // Text is parsed as a number and a fraction is cut off, not rounded: 3.9 gives 3. A
        // boolean gives 0, the same as a missing order.
        QTest::newRow("order as text") << QByteArray("{'order':'-7'}") << "order" << QVariant(qint64(-7));
        QTest::newRow("order fraction") << QByteArray("{'order':3.9}") << "order" << QVariant(qint64(3));
        QTest::newRow("order boolean") << QByteArray("{'order':true}") << "order" << QVariant(qint64(0));
        // As text, "TRUE" and "1" switch the flag on, while "yes" and a "1" with a leading blank
        // do not, so the text is not trimmed. As a number, 2 shows that values other than 1 count
        // as on.
        QTest::newRow("highlighted TRUE") << QByteArray("{'highlighted':'TRUE'}") << "highlighted" << QVariant(true);
        QTest::newRow("highlighted text 1") << QByteArray("{'highlighted':'1'}") << "highlighted" << QVariant(true);
        QTest::newRow("highlighted yes") << QByteArray("{'highlighted':'yes'}") << "highlighted" << QVariant(false);
        QTest::newRow("highlighted blank 1") << QByteArray("{'highlighted':' 1'}") << "highlighted"
                                             << QVariant(false);
        QTest::newRow("highlighted 2") << QByteArray("{'highlighted':2}") << "highlighted" << QVariant(true);
        QTest::newRow("highlighted true") << QByteArray("{'highlighted':true}") << "highlighted" << QVariant(true);
        QTest::newRow("voicemail flag 0") << QByteArray("{'voicemail_enabled':0}") << "voicemailEnabled"
                                          << QVariant(false);
        QTest::newRow("voicemail flag object") << QByteArray("{'voicemail_enabled':{}}") << "voicemailEnabled"
                                               << QVariant(false);
        // The handle accepts only a non-empty text, so 5 gives null. The user id below also
        // accepts a number, 42 becoming "42", but an empty text gives null there too.
        QTest::newRow("owner handle empty") << QByteArray("{'owner_handle':''}") << "ownerHandle" << QVariant();
        QTest::newRow("owner handle number") << QByteArray("{'owner_handle':5}") << "ownerHandle" << QVariant();
        QTest::newRow("owner id number") << QByteArray("{'owner_user_id':42}") << "ownerUserId" << QVariant("42");
        QTest::newRow("owner id empty") << QByteArray("{'owner_user_id':''}") << "ownerUserId" << QVariant();
        QTest::newRow("label from the reply") << QByteArray("{}") << "account" << QVariant("Main");
    }
    void readings()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, member);
        QFETCH(QVariant, expected);
        const Directory d = entry(json.constData());
        // Stays invalid when the member name matches none of the branches. "number" reads the
        // stored rawNumber, which can be null, and not number(), which texts() requires never to
        // be null.
        QVariant actual;
        if (member == "number") actual = text(d.rawNumber);
        else if (member == "value") actual = text(d.value);
        else if (member == "voicemailExtension") actual = text(d.voicemailExtension);
        else if (member == "type") actual = text(d.type);
        else if (member == "order") actual = d.order;
        else if (member == "highlighted") actual = d.highlighted;
        else if (member == "voicemailEnabled") actual = d.voicemailEnabled;
        else if (member == "ownerHandle") actual = text(d.ownerHandle);
        else if (member == "ownerUserId") actual = text(d.ownerUserId);
        else if (member == "account") actual = text(d.account);
        // Validity is compared first, so a null text where an empty one is expected fails here.
        // Values are compared only when one is expected.
        QCOMPARE(actual.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(actual, expected);
    }

    void texts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("displayLabel");
        QTest::addColumn<QString>("nameOnly");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("voicemailDial");
        QTest::addColumn<bool>("isExtension");
        // The label joins number and value with " - ", and the voicemail dial text puts "99"
        // before the voicemail extension: 8101 becomes 998101.
        QTest::newRow("number and value") << QByteArray("{'number':'101','value':'Alice','voicemail_extension':'8101'}")
                                          << "Alice" << "101 - Alice" << "Alice" << "101" << "998101" << true;
        // Without a value the display name falls back to the number, but nameOnly() does not and
        // gives "Unknown". Without a voicemail extension there is nothing to dial, so the "99" is
        // left out as well.
        QTest::newRow("number only") << QByteArray("{'number':101}") << "101" << "101" << "Unknown" << "101" << ""
                                     << true;
        QTest::newRow("neither") << QByteArray("{'number':true,'type':''}") << "Unknown" << "Unknown" << "Unknown"
                                 << "" << "" << false;
        // nameOnly() drops "101 - " because the part before the separator is all digits. The
        // number stays empty: it is not taken from the value.
        QTest::newRow("extension prefix") << QByteArray("{'value':'101 - Front desk','type':'queue'}")
                                          << "101 - Front desk" << "101 - Front desk" << "Front desk" << "" << ""
                                          << false;
        QTest::newRow("word prefix kept") << QByteArray("{'value':'Sales - East'}") << "Sales - East"
                                          << "Sales - East" << "Sales - East" << "" << "" << true;
        // One letter among the digits is enough to keep the whole prefix.
        QTest::newRow("mixed prefix kept") << QByteArray("{'value':'12a - X'}") << "12a - X" << "12a - X"
                                           << "12a - X" << "" << "" << true;
        // An empty prefix counts as digits only and is removed. The cut is made at the first
        // separator, so the second " - " survives in "X - Y".
        QTest::newRow("empty prefix") << QByteArray("{'value':' - X - Y'}") << " - X - Y" << " - X - Y" << "X - Y"
                                      << "" << "" << true;
        // Digits outside ASCII count too, here the Arabic-Indic one and zero.
        QTest::newRow("other decimal digits") << QByteArray("{'value':'\u0661\u0660 - Y'}") << "\u0661\u0660 - Y"
                                              << "\u0661\u0660 - Y" << "Y" << "" << "" << true;
        QTest::newRow("type is case-sensitive") << QByteArray("{'type':'Extension'}") << "Unknown" << "Unknown"
                                                << "Unknown" << "" << "" << false;
    }
    void texts()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, displayName);
        QFETCH(QString, displayLabel);
        QFETCH(QString, nameOnly);
        QFETCH(QString, number);
        QFETCH(QString, voicemailDial);
        QFETCH(bool, isExtension);
        const Directory d = entry(json.constData());
        QCOMPARE(d.displayName(), displayName);
        QCOMPARE(d.displayLabel(), displayLabel);
        QCOMPARE(d.nameOnly(), nameOnly);
        QCOMPARE(d.number(), number);
        // The comparison above also passes for a null string, so this check is what requires an
        // empty, non-null text. The same holds for the voicemail text below.
        QVERIFY(!d.number().isNull());
        QCOMPARE(d.voicemailDialString(), voicemailDial);
        QVERIFY(!d.voicemailDialString().isNull());
        QCOMPARE(d.isExtension(), isExtension);
    }

    void defaultEntry()
    {
        const Directory d;
        // A null type counts as an extension, unlike the empty text in the "neither" row. Code
        // that treats the two alike would break one of these tests.
        QVERIFY(d.type.isNull());
        QVERIFY(d.isExtension());
        QCOMPARE(d.nameOnly(), QString("Unknown"));
        QCOMPARE(d.order, 0);
    }
};

// The record needs no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(tst_DirectoryRecord)
#include "tst_directoryrecord.moc"
