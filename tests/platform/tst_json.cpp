/*
 * Checks how KTJson converts loosely typed QVariant values, looks up entries in parsed maps,
 * parses text and writes it back. The conversion cases are tables that pair a value with its
 * expected result, where a fallback shows by returning the default passed in. Parsing cases
 * separate a JSON null from a failed parse, and the last table compares compact output with that
 * of QJsonDocument.
 */
#include "KTJson.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTest>
#include <cmath>
#include <limits>

class tst_Json : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toString_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        // A double without a fraction is written without one, so an id that was sent as 3.0 still
        // reads "3", as the last row shows.
        QTest::newRow("whole double") << QVariant(2.0) << "2";
        QTest::newRow("fraction") << QVariant(2.5) << "2.5";
        // A JSON null is a valid variant, yet it yields the default just like an invalid one. So
        // do lists and maps, which have no single text.
        QTest::newRow("json null") << KTJson::parse("null") << "dflt";
        QTest::newRow("list") << QVariant(QVariantList{1}) << "dflt";
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}}) << "dflt";
        QTest::newRow("true") << QVariant(true) << "true";
        QTest::newRow("invalid") << QVariant() << "dflt";
        QTest::newRow("int64") << QVariant(Q_INT64_C(12345678901)) << "12345678901";
        QTest::newRow("json id as number") << KTJson::parseObject(R"({"id": 3.0})").value("id") << "3";
    }
    void toString()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(KTJson::toString(value, "dflt"), expected);
    }

    void toInt64_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("text") << QVariant("42") << qint64(42);
        // Text is trimmed, read as a number and cut toward zero: " 12.7 " gives 12, and the double
        // below gives -3, not -4.
        QTest::newRow("spaced fraction text") << QVariant(" 12.7 ") << qint64(12);
        QTest::newRow("negative double") << QVariant(-3.9) << qint64(-3);
        QTest::newRow("true") << QVariant(true) << qint64(1);
        QTest::newRow("false") << QVariant(false) << qint64(0);
        // The test passes -7 as the default, so -7 here means that no number was found.
        QTest::newRow("word") << QVariant("abc") << qint64(-7);
        QTest::newRow("null") << KTJson::parse("null") << qint64(-7);
    }
    void toInt64()
    {
        QFETCH(QVariant, value);
        QFETCH(qint64, expected);
        QCOMPARE(KTJson::toInt64(value, -7), expected);
    }

    void toBool_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("dflt");
        QTest::addColumn<bool>("expected");
        // In rows where the value decides, the default is the opposite of the expected result, so
        // falling back to it would fail the row.
        QTest::newRow("TRUE spaced") << QVariant(" TRUE ") << false << true;
        QTest::newRow("no") << QVariant("no") << true << false;
        // Empty text counts as false and does not fall back, unlike an unknown word.
        QTest::newRow("empty text") << QVariant("") << true << false;
        QTest::newRow("other word keeps default") << QVariant("perhaps") << true << true;
        QTest::newRow("0.0") << QVariant(0.0) << true << false;
        QTest::newRow("2") << QVariant(2) << false << true;
        // NaN is not equal to zero, so it counts as true like any other nonzero number.
        QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << false << true;
        QTest::newRow("null") << KTJson::parse("null") << true << true;
    }
    void toBool()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, dflt);
        QFETCH(bool, expected);
        QCOMPARE(KTJson::toBool(value, dflt), expected);
    }

    void mapLookups()
    {
        const QVariantMap m = KTJson::parseObject(
            R"({"big": 4294967297, "list": ["a", 3, null, "", {"x": 1}], "obj": {"k": 1}, "d": "1.5"})");
        // 4294967297 is 2^32 + 1. The value is not clamped and does not fall back to the default:
        // its low 32 bits are kept, which leaves 1.
        QCOMPARE(KTJson::intValue(m, "big", 0), 1);
        // The number becomes text, while the null, the empty text and the map are dropped, so the
        // result can be shorter than the list.
        QCOMPARE(KTJson::stringListValue(m, "list"), QStringList({"a", "3"}));
        // A value of the wrong type gives an empty list; the map is not wrapped into one.
        QVERIFY(KTJson::listValue(m, "obj").isEmpty());
        QCOMPARE(KTJson::mapValue(m, "obj").value("k").toInt(), 1);
        QCOMPARE(KTJson::doubleValue(m, "d", 0), 1.5);
        QCOMPARE(KTJson::stringValue(m, "absent", "x"), QString("x"));
        QVERIFY(KTJson::isNumber(m.value("big")));
        // The checks go by kind, not by exact type: a QStringList passes as a list and a
        // QVariantHash as a map.
        QVERIFY(KTJson::isList(QVariant(QStringList{"a"})));
        QVERIFY(KTJson::isMap(QVariant(QVariantHash{{"a", 1}})));
    }

    void parseScalarsAndErrors()
    {
        QCOMPARE(KTJson::parse("\"hello\"").toString(), QString("hello"));
        QCOMPARE(KTJson::toInt64(KTJson::parse("42")), qint64(42));
        // The contrast matters to callers: a parsed null is valid and isNull, while the broken
        // text below gives an invalid variant and fills err.
        const QVariant n = KTJson::parse("null");
        QVERIFY(n.isValid());
        QVERIFY(KTJson::isNull(n));
        QString err;
        QVERIFY(!KTJson::parse("{\"a\":", &err).isValid());
        QVERIFY(!err.isEmpty());
        // Well-formed text with the wrong kind at the top gives an empty container, the same as an
        // empty object or array would.
        QVERIFY(KTJson::parseObject("[1,2]").isEmpty());
        QVERIFY(KTJson::parseArray("{\"a\":1}").isEmpty());
    }

    void serialize()
    {
        QCOMPARE(KTJson::serialize(QVariant("text")), QByteArray("\"text\""));
        QCOMPARE(KTJson::serialize(QVariant()), QByteArray("null"));
        // Indentation changes nothing for a single value, and no line break is added.
        QCOMPARE(KTJson::serialize(QVariant(5), true), QByteArray("5"));
        const QByteArray pretty = KTJson::serialize(QVariantMap{{"a", 1}}, true);
        QVERIFY(pretty.contains("\n    \"a\": 1"));
        QCOMPARE(KTJson::serialize(QVariantMap{{"a", 1}}), QByteArray("{\"a\":1}"));
        QCOMPARE(KTJson::serialize(QStringList{"x", "y"}), QByteArray("[\"x\",\"y\"]"));
    }

    // The compact text is written straight from the values, byte for byte what QJsonDocument
    // writes for them.
    void serializeLikeQJsonDocument_data()
    {
        QTest::addColumn<QVariant>("value");
        // Gathers U+0000 to U+001F, the characters JSON requires to be escaped, to be tried in one
        // string.
        QString controls;
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c);
        const QString mixed = QStringLiteral("a\"b\\c/d é € 😀 ") + controls + QChar(0x7f);
        // A high surrogate followed by "y" and a low one at the end: neither has its partner, so
        // they have no proper UTF-8 form.
        QString lone = QStringLiteral("x");
        lone += QChar(0xd800);
        lone += QStringLiteral("y");
        lone += QChar(0xdc00);
        QTest::newRow("text") << QVariant(mixed);
        QTest::newRow("lone surrogates") << QVariant(lone);
        QTest::newRow("null string") << QVariant(QString());
        // Edge values for number output: 9007199254740993 is 2^53 + 1 and would lose its last
        // digit as a double, 18446744073709551615 exceeds qint64, and NaN and infinity have no
        // JSON form.
        QTest::newRow("numbers") << QVariant(QVariantList{0, -7, qint64(9007199254740993LL), 2.5, 1e21, 3.0, 0.1,
                                                         uint(4000000000u), qulonglong(18446744073709551615ULL),
                                                         float(1.5f), std::nan(""), qInf()});
        QTest::newRow("nulls and bools") << QVariant(QVariantList{QVariant(), QVariant::fromValue(nullptr), true, false});
        // "z" is given before "a", and the hash has no fixed order of its own, so matching the
        // reference also depends on the order in which keys are written.
        QTest::newRow("nested map") << QVariant(QVariantMap{
            {"z", 1}, {"a", QVariantMap{{"k", QVariantList{"x", QVariantMap{}}}}}, {"é", QStringList{"p", "q"}},
            {"empty", QVariantList{}}, {"bytes", QByteArray("raw")}, {"hash", QVariantHash{{"b", 2}, {"a", 1}}}});
        QTest::newRow("hash at the top") << QVariant(QVariantHash{{"y", "1"}, {"x", QVariant()}});
        QTest::newRow("a date") << QVariant(QDate(2026, 3, 4));
    }
    void serializeLikeQJsonDocument()
    {
        QFETCH(QVariant, value);
        QByteArray reference;
        // Builds the reference by kind. Map and list go first through KTJson's own checks, so a
        // hash or a QStringList takes the same branch as its plain counterpart.
        if (KTJson::isMap(value)) {
            reference = QJsonDocument::fromVariant(value.toMap()).toJson(QJsonDocument::Compact);
        } else if (KTJson::isList(value)) {
            reference = QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact);
        } else {
            // QJsonDocument holds only an array or an object at the top, so a single value is
            // wrapped in an array and the brackets are cut off: "[5]" has size 3, and mid(1, 1)
            // leaves "5".
            reference = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
            reference = reference.mid(1, reference.size() - 2);
        }
        QCOMPARE(KTJson::serialize(value), reference);
    }
};

// Supplies a main with a QCoreApplication, which is enough as nothing here needs a GUI.
QTEST_GUILESS_MAIN(tst_Json)
#include "tst_json.moc"
