// The chat records as the service's JSON builds them: read state, open flag, kinds, titles,
// previews, dates, and which addresses a message may hand to a viewer.

#include "ChatRecords.h"
#include "KTJson.h"

#include <QBuffer>
#include <QTest>

namespace {

// QVariant::toMap() returns an empty map for anything that is not a map, so a malformed literal
// would be tested like "{}" and not reported here.
QVariantMap parseMap(const char *json)
{
    return KTJson::parse(QByteArray(json)).toMap();
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name plus
// _data, which supplies its rows. Nearly everything goes through the fromMap() factories, so the
// checks cover how loose JSON becomes record fields, not the parser alone.
class tst_ChatRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversationFields_data()
    {
        // The json cells need the explicit QByteArray wrapper: a bare literal is streamed as a
        // QString, and cell types must match the column types. The other two columns rely on that
        // conversion.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        // A conversation without the key counts as read.
        QTest::newRow("no read key keeps read") << QByteArray("{}") << "isRead" << "true";
        QTest::newRow("isRead false") << QByteArray(R"({"isRead":false})") << "isRead" << "false";
        QTest::newRow("isread false") << QByteArray(R"({"isread":false})") << "isRead" << "false";
        // The presence of isRead decides, not its value. The null is taken as found, so the
        // lowercase false is never consulted and the default of read stands.
        QTest::newRow("null isRead hides isread") << QByteArray(R"({"isRead":null,"isread":false})") << "isRead" << "true";
        QTest::newRow("isRead text no") << QByteArray(R"({"isRead":"no"})") << "isRead" << "false";
        // Unrecognised text is not treated like a missing key: "maybe" gives false, whereas an
        // absent or null value gives true.
        QTest::newRow("isRead text maybe") << QByteArray(R"({"isRead":"maybe"})") << "isRead" << "false";
        QTest::newRow("isRead text yes") << QByteArray(R"({"isRead":"yes"})") << "isRead" << "true";
        // open does not interpret text the way isRead does: the string "false" leaves the
        // conversation open, while the number 0 in the next row closes it.
        QTest::newRow("open as text stays open") << QByteArray(R"({"open":"false"})") << "open" << "true";
        QTest::newRow("open 0") << QByteArray(R"({"open":0})") << "open" << "false";
        // Same precedence as for isRead, but the default here is false, so the lowercase true has
        // no effect.
        QTest::newRow("null isStarred hides isstarred") << QByteArray(R"({"isStarred":null,"isstarred":true})") << "isStarred" << "false";
        // The last array element supplies both the uuid and the activity time; the first message's
        // earlier date must not win.
        QTest::newRow("three messages keep the third")
            << QByteArray(R"({"messages":[{"uuid":"m1","type":"text","message":"one","received":"2026-01-01T10:00:00Z"},{"uuid":"m2"},{"uuid":"m3","type":"text","message":"three","received":"2026-01-02T10:00:00Z"}]})")
            << "messages" << "m3|2026-01-02T10:00:00.000Z";
        // The part before the bar is empty because a trailing 5 carries no uuid and m1 must not
        // take its place. 1767261600000 is milliseconds since the epoch, the same instant as
        // 2026-01-01T10:00:00Z.
        QTest::newRow("last element not an object")
            << QByteArray(R"({"messages":[{"uuid":"m1","received":"2026-01-01T10:00:00Z"},5],"last_message":1767261600000})")
            << "messages" << "|2026-01-01T10:00:00.000Z";
        // Offsets are converted to UTC: 12:00 at +02:00 becomes 10:00Z.
        QTest::newRow("updated_at with offset")
            << QByteArray(R"({"updated_at":"2026-03-01T12:00:00+02:00"})") << "lastActivity" << "2026-03-01T10:00:00.000Z";
        // Digits beyond milliseconds are dropped, so .123456 becomes .123.
        QTest::newRow("updated_at with fraction and Z")
            << QByteArray(R"({"updated_at":"2026-03-01T12:00:00.123456Z"})") << "lastActivity" << "2026-03-01T12:00:00.123Z";
        QTest::newRow("updated_at offset without colon")
            << QByteArray(R"({"updated_at":"2026-03-01T12:00:00-0500"})") << "lastActivity" << "2026-03-01T17:00:00.000Z";
        // An invalid QDateTime prints as an empty string, so an empty expectation means the date
        // was refused. The T separator and a zone are both required.
        QTest::newRow("updated_at with a space") << QByteArray(R"({"updated_at":"2026-03-01 12:00:00Z"})") << "lastActivity" << "";
        QTest::newRow("updated_at without zone") << QByteArray(R"({"updated_at":"2026-03-01T12:00:00"})") << "lastActivity" << "";
        // This value exceeds 32 bits and must come out as plain digits, with no rounding or
        // exponent.
        QTest::newRow("local_number number") << QByteArray(R"({"local_number":14155550100})") << "localNumber" << "14155550100";
        QTest::newRow("local_number empty stays null") << QByteArray(R"({"local_number":""})") << "localNumber" << "(null)";
        // Without the stored kind, the visibility would suggest channel and the outside number
        // sms, as the next two rows show.
        QTest::newRow("stored kind wins")
            << QByteArray(R"({"kind":"video","chat_visibility":"private","participants":[{"outside_number":"1"}]})") << "kind" << "video";
        QTest::newRow("visibility gives channel") << QByteArray(R"({"chat_visibility":"private"})") << "kind" << "channel";
        // One outside number outweighs the two user ids, which alone would give dm.
        QTest::newRow("outside number gives sms")
            << QByteArray(R"({"participants":[{"user_id":1},{"user_id":2},{"outside_number":"14155550123"}]})") << "kind" << "sms";
        QTest::newRow("two users give dm") << QByteArray(R"({"participants":[{"user_id":1},{"user_id":"2"}]})") << "kind" << "dm";
        // An id of 0 does not count as a user, which leaves one real user, too few for a dm.
        QTest::newRow("user 0 gives group") << QByteArray(R"({"participants":[{"user_id":1},{"user_id":0}]})") << "kind" << "group";
        QTest::newRow("nobody gives group") << QByteArray("{}") << "kind" << "group";
        QTest::newRow("chat name") << QByteArray(R"({"chat_name":"Sales","participants":[{"user_id":7,"custom_title":"Mine"}]})") << "displayName" << "Sales";
        // Names are resolved for viewer 7, so the title on that participant's own entry beats the
        // other person's contact name.
        QTest::newRow("own custom title")
            << QByteArray(R"({"participants":[{"user_id":7,"custom_title":"Mine"},{"user_id":8,"contact_name":"Ann"}]})") << "displayName" << "Mine";
        QTest::newRow("other's name")
            << QByteArray(R"({"participants":[{"user_id":7},{"user_id":8,"contact_info":{"firstname":"Ann","lastname":""}}]})") << "displayName" << "Ann";
        // Viewer 7 is not in this list, so all three entries are joined: a full name, a
        // placeholder for a user without a name, and a ten-digit number formatted for reading.
        QTest::newRow("joined names")
            << QByteArray(R"({"participants":[{"user_id":8,"contact_info":{"firstname":"Ann","lastname":"Lee"}},{"user_id":9},{"outside_number":"4155550123"}]})")
            << "displayName" << "Ann Lee, Unknown, (415) 555-0123";
        QTest::newRow("alone") << QByteArray(R"({"participants":[{"user_id":7}]})") << "displayName" << "Chat";
        QTest::newRow("owner_id else ownerid") << QByteArray(R"({"ownerid":"42"})") << "ownerId" << "42";
    }
    void conversationFields()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const ChatConversationPtr c = ChatConversation::fromMap(KTJson::parse(json).toMap());
        QString actual;
        // Each field is turned into text so one column can hold every expectation. A new field
        // name needs its own branch, or actual stays null. The "(null)" marker is needed because
        // QCOMPARE treats a null and an empty QString as equal.
        if (field == "isRead")
            actual = c->isRead ? "true" : "false";
        else if (field == "open")
            actual = c->open ? "true" : "false";
        else if (field == "isStarred")
            actual = c->isStarred ? "true" : "false";
        else if (field == "messages")
            actual = (c->messages.isEmpty() ? QString() : c->messages.constLast()->uuid) + "|"
                     + c->lastActivity.toString(Qt::ISODateWithMs);
        else if (field == "lastActivity")
            actual = c->lastActivity.toString(Qt::ISODateWithMs);
        else if (field == "localNumber")
            actual = c->localNumber.isNull() ? "(null)" : c->localNumber;
        else if (field == "kind")
            actual = c->kind();
        else if (field == "displayName")
            actual = c->displayName(7);
        else if (field == "ownerId")
            actual = QString::number(c->ownerId);
        QCOMPARE(actual, expected);
    }

    void previews_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("preview");
        // An empty message falls through to the text key.
        QTest::newRow("text") << QByteArray(R"({"type":"text","message":"","text":"from text"})") << "from text";
        QTest::newRow("image") << QByteArray(R"({"type":"image","image_name":"a.png"})") << "[Image]";
        // Types are matched case-sensitively, so "Image" is handled as an unknown attachment, and
        // with no image_name the label is "File".
        QTest::newRow("capital Image is a file") << QByteArray(R"({"type":"Image"})") << "Attachment: File";
        QTest::newRow("missing type is a file") << QByteArray(R"({"image_name":"notes.txt"})") << "Attachment: notes.txt";
        QTest::newRow("pdf named") << QByteArray(R"({"type":"pdf","image_name":"q3.pdf"})") << "Attachment: q3.pdf";
        QTest::newRow("pdf") << QByteArray(R"({"type":"pdf"})") << "Attachment: PDF";
        // The message of an action is itself JSON held in a string. Building the row with
        // serialize() takes care of escaping the inner quotes.
        QTest::newRow("action") << KTJson::serialize(QVariantMap{
            {"type", "action"}, {"message", "{\"kind\":\"file_shared\",\"text\":\"Ann shared a file\"}"}})
                                << "Ann shared a file";
        // An action whose message cannot be decoded previews as nothing; the raw text is not
        // shown.
        QTest::newRow("action not JSON") << QByteArray(R"({"type":"action","message":"hello"})") << "";
    }
    void previews()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, preview);
        // With a single element in the list, the message under test is also the last one, which is
        // what the preview reads.
        QVariantMap conv{{"messages", QVariantList{KTJson::parse(message)}}};
        QCOMPARE(ChatConversation::fromMap(conv)->lastMessagePreview(), preview);
    }

    void actionAndReactions()
    {
        // Both message and reactions arrive as strings containing JSON, so fromMap() has to decode
        // them a second time.
        const ChatMessagePtr m = ChatMessage::fromMap({{"type", "action"},
                                                       {"message", "{\"kind\":\"missed_video_call\",\"room\":\"r1\"}"},
                                                       {"reactions", "{\"👍\":[7]}"}});
        QVERIFY(m->isAction());
        QCOMPARE(m->actionKind, QString("missed_video_call"));
        QCOMPARE(m->action.value("room").toString(), QString("r1"));
        // QVariant compares numbers by value, so the int 7 matches whatever numeric type the
        // parser produced.
        QCOMPARE(m->reactions.value("👍").toList(), QVariantList{7});
        // "[1]" is valid JSON but not an object, so no action or kind is taken from it and the
        // original text is kept. A reactions array likewise counts as no reactions.
        const ChatMessagePtr raw = ChatMessage::fromMap(parseMap(R"({"type":"action","message":"[1]","reactions":"[]"})"));
        QVERIFY(raw->action.isEmpty());
        QVERIFY(raw->actionKind.isNull());
        QCOMPARE(raw->text, QString("[1]"));
        QVERIFY(!raw->hasReactions());
    }

    void participantImage()
    {
        // QImage works without a GUI application, which this test's main function does not create.
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QVariantMap good{{"profile_image_data", QVariantMap{{"data", QString::fromLatin1(png.toBase64())}}}};
        QCOMPARE(ChatParticipant::fromMap(good)->profileImageData.size(), QSize(4, 4));
        // Data that does not yield a picture must leave a null image while the participant is
        // still created.
        const QVariantMap bad{{"profile_image_data", QVariantMap{{"data", "bm90IGFuIGltYWdl"}}}};
        QVERIFY(ChatParticipant::fromMap(bad)->profileImageData.isNull());
    }

    // Only web addresses reach the viewers and the image fetches; a local file or a script never.
    void addresses_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("previewUrl");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("link");
        QTest::newRow("image preview https") << "image" << "https://cdn.example.com/a.png" << "" << "https://cdn.example.com/a.png" << "";
        // An empty preview_url counts as missing, and the message text is used instead.
        QTest::newRow("image text http") << "image" << "" << "http://cdn.example.com/a.png" << "http://cdn.example.com/a.png" << "";
        // The scheme must be lowercase in the raw text. QUrl lowercases schemes, so testing only
        // QUrl::scheme() would let this row through.
        QTest::newRow("image text upper HTTP") << "image" << "" << "HTTP://cdn.example.com/a.png" << "" << "";
        QTest::newRow("image preview file") << "image" << "file:///etc/passwd" << "" << "" << "";
        QTest::newRow("pdf preview javascript") << "pdf" << "javascript:alert(1)" << "" << "" << "";
        // Starting with "http" is not enough; the whole scheme has to match.
        QTest::newRow("file text httpx") << "file" << "" << "httpx://cdn.example.com/a" << "" << "";
        // Three slashes leave the host empty, so a correct scheme alone does not qualify.
        QTest::newRow("http without host") << "image" << "" << "http:///etc/passwd" << "" << "";
        // A local: key is the one non-web form here that mediaURL() returns, and it comes back
        // unchanged.
        QTest::newRow("local key") << "image" << "local:4F1C2A00-0000-4000-8000-000000000001" << ""
                                   << "local:4F1C2A00-0000-4000-8000-000000000001" << "";
        // The type gates both getters: a text message gives neither address, though both of its
        // values are valid https.
        QTest::newRow("text message") << "text" << "https://cdn.example.com/a.png" << "https://example.com" << "" << "";
        QTest::newRow("website https") << "website" << "" << "https://example.com/x" << "" << "https://example.com/x";
        QTest::newRow("website file") << "website" << "" << "http-file:///etc/passwd" << "" << "";
        QTest::newRow("website javascript") << "website" << "" << "javascript:alert(1)" << "" << "";
    }
    void addresses()
    {
        QFETCH(QString, type);
        QFETCH(QString, previewUrl);
        QFETCH(QString, text);
        QFETCH(QString, media);
        QFETCH(QString, link);
        const ChatMessagePtr m = ChatMessage::fromMap({{"type", type}, {"preview_url", previewUrl}, {"message", text}});
        QCOMPARE(m->mediaURL(), media);
        QCOMPARE(m->linkURL(), link);
    }

    void numericDates()
    {
        // The fraction is cut off, not rounded, since rounding .7 up would end in .001Z.
        QCOMPARE(parseChatDate(QVariant(1767261600000.7)).toString(Qt::ISODateWithMs), QString("2026-01-01T10:00:00.000Z"));
        // A bool converts to the number 1 and a null variant to 0, which would both pass as
        // instants at the start of 1970, so they must be refused by type.
        QVERIFY(!parseChatDate(QVariant(true)).isValid());
        QVERIFY(!parseChatDate(QVariant()).isValid());
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ChatRecords)
#include "tst_chatrecords.moc"
