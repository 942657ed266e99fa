/*
 * Checks the path from JSON through a Contact and back as data-driven tests. KTJson parses each
 * row's text and Contact::fromVariantMap reads the result; the tests then compare one member, the
 * map written back, or the derived name and number. The readings rows pin how loosely typed values
 * are converted, and the writing rows pin which of them survive the round trip in their original
 * form. Qt Test runs a test slot once per row of its _data slot, and each run starts from a newly
 * read contact.
 */
#include "Contact.h"
#include "KTJson.h"

#include <QTest>

namespace {
// JSON written with single quotes, which read better in C++ strings.
QByteArray J(const char *text)
{
    // Every single quote is replaced, so a row's text can't hold a literal apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// toMap() yields an empty map for anything that isn't an object, so such JSON reads like {}.
Contact read(const QByteArray &json)
{
    return Contact::fromVariantMap(KTJson::parse(json).toMap());
}

// What a member holds, with a null text told apart from an empty one.
QVariant memberOf(const Contact &c, const QString &name)
{
    // QVariant(QString()) would still be valid, and a null QString equals an empty one, so null
    // has to become an invalid QVariant to be seen at all.
    const auto text = [](const QString &s) { return s.isNull() ? QVariant() : QVariant(s); };
    if (name == "uuid") return text(c.uuid);
    if (name == "firstname") return text(c.firstname);
    if (name == "lastname") return text(c.lastname);
    if (name == "organization") return text(c.organization);
    if (name == "mobile_phone") return text(c.mobile_phone);
    if (name == "email") return text(c.email);
    if (name == "city") return text(c.city);
    if (name == "zip") return text(c.zip);
    if (name == "picture") return text(c.picture);
    if (name == "user_handle") return text(c.user_handle);
    if (name == "phone_numbers") return c.phone_numbers;
    if (name == "groups") return c.groups;
    if (name == "organization_flag") return c.organization_flag;
    if (name == "version") return c.version;
    // A misspelt member name gives a valid value that no row expects, so the row fails instead of
    // passing for a null text.
    return QStringLiteral("<unknown member>");
}

QByteArray written(const Contact &c)
{
    // writing() serialises its expected side with the same second argument; the two texts are
    // compared byte by byte.
    return KTJson::serialize(c.toVariantMap(), false);
}
} // namespace

class tst_ContactRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariant>("expected"); // an invalid QVariant: a null text

        QTest::newRow("text") << J("{'firstname':'Ann'}") << "firstname" << QVariant("Ann");
        QTest::newRow("empty text stays set") << J("{'email':''}") << "email" << QVariant("");
        QTest::newRow("JSON null") << J("{'firstname':null}") << "firstname" << QVariant();
        QTest::newRow("missing") << QByteArray("{}") << "lastname" << QVariant();
        // The digits become text here, but the number itself has to be remembered: see "postal
        // code number kept" in writing_data().
        QTest::newRow("postal code as number reads as its digits")
            << J("{'zip':12345}") << "zip" << QVariant("12345");
        // Only texts and numbers turn into text; true doesn't become "true".
        QTest::newRow("boolean under a text key") << J("{'city':true}") << "city" << QVariant();
        QTest::newRow("object under a text key") << J("{'picture':{'url':'x'}}") << "picture"
                                                 << QVariant();
        QTest::newRow("handle is read") << J("{'user_handle':'ann'}") << "user_handle"
                                        << QVariant("ann");
        // Traced by element: 'g1' is taken, {'uuid':'g2'} gives its uuid, {'name':'n'} has none
        // and is dropped, 7 and the numeric uuid 8 are dropped, and '' is kept.
        QTest::newRow("mixed groups")
            << J("{'groups':['g1',{'uuid':'g2'},{'name':'n'},7,{'uuid':8},'']}") << "groups"
            << QVariant(QStringList{"g1", "g2", ""});
        QTest::newRow("groups as one text") << J("{'groups':'g1'}") << "groups"
                                            << QVariant(QStringList());
        // After J() the value is the text [\"5550100\", 5550101], that is, a JSON array inside a
        // JSON string. It is parsed a second time, and its bare number becomes text.
        QTest::newRow("phone numbers as JSON text")
            << J("{'phone_numbers':'[\\'5550100\\', 5550101]'}") << "phone_numbers"
            << QVariant(QStringList{"5550100", "5550101"});
        // Unlike groups, an element that can't be read isn't dropped but becomes an empty text, so
        // the list keeps its length of three.
        QTest::newRow("phone numbers empty and null") << J("{'phone_numbers':['',null,{}]}")
                                                      << "phone_numbers" << QVariant(QStringList{"", "", ""});
        QTest::newRow("phone numbers as broken text") << J("{'phone_numbers':'[1,'}") << "phone_numbers"
                                                      << QVariant(QStringList());
        QTest::newRow("phone numbers as object") << J("{'phone_numbers':{'a':'1'}}") << "phone_numbers"
                                                 << QVariant(QStringList());
        QTest::newRow("flag yes") << J("{'organization_flag':'yes'}") << "organization_flag"
                                  << QVariant(true);
        QTest::newRow("flag 2") << J("{'organization_flag':2}") << "organization_flag" << QVariant(true);
        // Words that aren't recognised count as no, whereas a number such as 2 counts as yes.
        QTest::newRow("flag unknown word") << J("{'organization_flag':'maybe'}") << "organization_flag"
                                           << QVariant(false);
        QTest::newRow("flag null") << J("{'organization_flag':null}") << "organization_flag"
                                   << QVariant(false);
        QTest::newRow("version number") << J("{'version':7}") << "version" << QVariant(qint64(7));
        // The fraction is cut off, not rounded: 7.9 gives 7.
        QTest::newRow("version fraction") << J("{'version':7.9}") << "version" << QVariant(qint64(7));
        // A version given as text isn't parsed and falls back to 0.
        QTest::newRow("version as text") << J("{'version':'7'}") << "version" << QVariant(qint64(0));
    }
    void readings()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, member);
        QFETCH(QVariant, expected);
        const QVariant actual = memberOf(read(json), member);
        // Compared first because an invalid expected value ends the check here; only a set value
        // is compared by content.
        QCOMPARE(actual.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(actual, expected);
    }

    // What goes back on the wire for a contact read from the service and maybe edited.
    void writing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("edit"); // "member=value" or empty
        // Written with single quotes and without J(); writing() swaps the quotes and serialises it
        // again, so the key order in a row doesn't matter.
        QTest::addColumn<QByteArray>("expected");

        // The text keys that are written even when nothing was read for them, as '' rather than
        // null.
        const QByteArray empties = "'address':'','city':'','country':'','email':'','firstname':'',"
                                   "'lastname':'','mobile_phone':'','note':'','organization':'',";
        // uuid, groups, picture, profile_url and version are left out when they were not read,
        // while the flag and the phone numbers are written with their defaults 0 and [].
        QTest::newRow("default contact") << QByteArray("{}") << QString()
                                         << "{" + empties + "'organization_flag':0,'phone_numbers':[],"
                                                "'state':'','zip':''}";
        // Editing another member must not change the type of the postal code: it was read as the
        // number 12345 and goes back as a number. The copy of empties is needed because replace()
        // changes its object in place.
        QTest::newRow("postal code number kept")
            << J("{'uuid':'u1','zip':12345}") << "firstname=Zed"
            << "{" + QByteArray(empties).replace("'firstname':''", "'firstname':'Zed'")
                   + "'organization_flag':0,'phone_numbers':[],'state':'','uuid':'u1','zip':12345}";
        // Once edited, the postal code is sent as the text '99999'; the remembered number no
        // longer applies.
        QTest::newRow("postal code edited") << J("{'zip':12345}") << "zip=99999"
                                            << "{" + empties + "'organization_flag':0,'phone_numbers':[],"
                                                   "'state':'','zip':'99999'}";
        QTest::newRow("postal code wiped") << J("{'zip':12345}") << "zip="
                                           << "{" + empties + "'organization_flag':0,'phone_numbers':[],"
                                                  "'state':'','zip':''}";
        // The picture reads as a null text, yet its object goes back untouched. The handle and the
        // extension are read but don't appear in the output, and 'yes' comes back as 1.
        QTest::newRow("object picture kept, handle never written")
            << J("{'picture':{'url':'p'},'profile_url':'https://p','user_handle':'ann',"
                          "'user_extension':'204','version':3,'organization_flag':'yes','groups':['g']}")
            << QString()
            << "{" + empties + "'groups':['g'],'organization_flag':1,'phone_numbers':[],"
                   "'picture':{'url':'p'},'profile_url':'https://p','state':'','version':3,'zip':''}";
    }
    void writing()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, edit);
        QFETCH(QByteArray, expected);
        Contact c = read(json);
        if (!edit.isEmpty()) {
            const QString member = edit.section('=', 0, 0);
            // Everything after the first '='. For "zip=" this is empty, and the literal below
            // makes it a set, empty text instead of a null one.
            const QString value = edit.section('=', 1);
            if (member == "firstname")
                c.firstname = value;
            else if (member == "zip")
                c.zip = value.isEmpty() ? QStringLiteral("") : value;
        }
        // Both sides in the serialiser's key order.
        QCOMPARE(written(c), KTJson::serialize(KTJson::parse(expected.replace('\'', '"')), false));
    }

    void names_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("primaryNumber");
        QTest::newRow("first and last") << J("{'firstname':'Ann','lastname':'Lee'}") << "Ann Lee" << "";
        // A last name alone is enough to keep the organisation out of the display name.
        QTest::newRow("last and organisation")
            << J("{'lastname':'Lee','organization':'Acme'}") << "Lee" << "";
        QTest::newRow("organisation only") << J("{'organization':'Acme'}") << "Acme" << "";
        QTest::newRow("nothing") << QByteArray("{}") << "Unknown" << "";
        // Only an empty name falls through to the organisation or "Unknown"; a single space isn't
        // trimmed away.
        QTest::newRow("blank name kept") << J("{'firstname':' '}") << " " << "";
        QTest::newRow("mobile first") << J("{'mobile_phone':'5550100','phone_numbers':['5550101']}")
                                      << "Unknown" << "5550100";
        // The search stops at the first list entry: ['',5550101] gives "" and doesn't go on to
        // 5550101.
        QTest::newRow("first further number, even empty")
            << J("{'mobile_phone':'','phone_numbers':['',5550101]}") << "Unknown" << "";
        QTest::newRow("further number") << J("{'phone_numbers':[5550101]}") << "Unknown" << "5550101";
    }
    void names()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, displayName);
        QFETCH(QString, primaryNumber);
        const Contact c = read(json);
        QCOMPARE(c.displayName(), displayName);
        QCOMPARE(c.primaryPhoneNumber(), primaryNumber);
    }
};

// Runs with a QCoreApplication only, so what is tested here must not need a QGuiApplication or
// widgets.
QTEST_GUILESS_MAIN(tst_ContactRecord)
#include "tst_contactrecord.moc"
