// Requests and replies as they travel, byte for byte.
#include "UpdateProtocol.h"

#include <QtTest>

namespace {
// Holds the upload protocol's encoders and decoders to literal bytes, with no network and no event
// loop. Tests come in pairs: the _data slot fills a table, and Qt Test runs the slot of the same
// name once per row, where QFETCH reads the columns by name. Requests are encoded, and decoded
// then encoded again; names go to code page 949 and back; reply bytes are mapped to an action and
// a text. The tests share no state, so their order does not matter.
QByteArray bytes(const auto& a)
{
    return QByteArray(reinterpret_cast<const char*>(a.data()), qsizetype(a.size()));
}
// Filler as the expected requests carry it, after the kind byte and in the unused rest of the name
// field. A row must fill up to UpdateRequest::kSize itself: 8 header bytes + cc(20) = 28.
QByteArray cc(int n)
{
    return QByteArray(n, char(0xCC));
}
} // namespace

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void requestEncoding_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("wire");
        // The length travels low byte first: 300000 is 0x000493E0, so E0 93 04 00. The name column
        // is not used for an application; its field is expected as 20 filler bytes.
        QTest::newRow("application, 300000 bytes") << 0x21 << 300000u << QByteArray("qaldren")
            << QByteArray::fromHex("21CCCCCC E0930400") + cc(20);
        // The 20-byte name field is the name, one NUL, then filler: 8 + 1 + 11 for LOGO.BMP.
        QTest::newRow("LOGO.BMP, 5000 bytes") << 0x31 << 5000u << QByteArray("LOGO.BMP")
            << QByteArray::fromHex("31CCCCCC 88130000 4C4F474F2E424D50 00") + cc(11);
        QTest::newRow("1-byte name") << 0x31 << 1u << QByteArray("A")
            << QByteArray::fromHex("31CCCCCC 01000000 41 00") + cc(18);
        // The longest name that fits: it fills offsets 8 to 26, and its NUL takes offset 27, the
        // last of the 28 bytes, leaving no room for filler.
        QTest::newRow("19-byte name, NUL at 27") << 0x31 << 0u << QByteArray("ABCDEFGHIJKLMNOPQRS")
            << QByteArray::fromHex("31CCCCCC 00000000") + "ABCDEFGHIJKLMNOPQRS" + QByteArray(1, '\0');
        // Of 300 bytes the first 19 are kept, so the last byte is still the NUL. The length is the
        // largest a 32-bit field can hold.
        QTest::newRow("longer name is cut, never overflows") << 0x31 << 0xFFFFFFFFu << QByteArray(300, 'x')
            << QByteArray::fromHex("31CCCCCC FFFFFFFF") + QByteArray(19, 'x') + QByteArray(1, '\0');
    }
    void requestEncoding()
    {
        QFETCH(int, kind);
        QFETCH(quint32, length);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, wire);
        const UpdateRequest r = kind == REQ_APP_UPGRADE ? UpdateRequest::forApp(length)
                                                        : UpdateRequest::forPicture(length, name.toStdString());
        // Both sides are compared as spaced hex, so a failure shows the differing byte. The size
        // check after it guards the table: a row with miscounted filler fails there.
        QCOMPARE(bytes(r.encode()).toHex(' '), wire.toHex(' '));
        QCOMPARE(wire.size(), qsizetype(UpdateRequest::kSize));
    }

    void applicationRequestNeverCarriesAName()
    {
        UpdateRequest r = UpdateRequest::forApp(42);
        // The name is set after forApp(), so encode() must go by the kind and not by whether the
        // name is empty.
        r.name = "qaldren";
        QCOMPARE(bytes(r.encode()).mid(8), cc(20));
    }

    void requestDecoding_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("application") << QByteArray::fromHex("21CCCCCC E0930400") + cc(20) << true << QByteArray();
        QTest::newRow("picture") << QByteArray::fromHex("31CCCCCC 88130000 4C4F474F2E424D50 00") + cc(11) << true
                                 << QByteArray("LOGO.BMP");
        // One byte short of a request: 8 + 19 = 27.
        QTest::newRow("short") << QByteArray::fromHex("21CCCCCC E0930400") + cc(19) << false << QByteArray();
        QTest::newRow("unknown kind") << QByteArray::fromHex("41CCCCCC 00000000") + cc(20) << false << QByteArray();
        // Filler contains no NUL, so the name has no end inside its field and the request must be
        // refused.
        QTest::newRow("name without NUL") << QByteArray::fromHex("31CCCCCC 00000000") + cc(20) << false << QByteArray();
        QTest::newRow("empty name") << QByteArray::fromHex("31CCCCCC 00000000 00") + cc(19) << false << QByteArray();
    }
    void requestDecoding()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, valid);
        QFETCH(QByteArray, name);
        const auto r = UpdateRequest::decode(std::span(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()));
        QCOMPARE(r.has_value(), valid);
        if (valid) {
            QCOMPARE(QByteArray::fromStdString(r->name), name);
            // Encoding the decoded request must give back the very bytes, so a valid row needs its
            // filler as encode() writes it.
            QCOMPARE(bytes(r->encode()), wire);
        }
    }

    // Names as the register's code page (949) spells them; hex of the UTF-8 on the left.
    void toCodePage949_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("cp949");
        QTest::newRow("ASCII unchanged") << QByteArray("LOGO.BMP") << true << QByteArray("LOGO.BMP");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        QTest::newRow("Hangul, 2 bytes a syllable") << QByteArray("사진.bmp") << true
                                                    << QByteArray::fromHex("BBE7C1F8 2E626D70");
        QTest::newRow("7 syllables + .bmp = 18 bytes") << QByteArray("가나다라마바사.bmp") << true
            << QByteArray::fromHex("B0A1 B3AA B4D9 B6F3 B8B6 B9D9 BBE7 2E626D70");
        QTest::newRow("syllable outside KS X 1001 (UHC)") << QByteArray("똠") << true << QByteArray::fromHex("8C63");
        QTest::newRow("Hanja") << QByteArray("漢") << true << QByteArray::fromHex("F9D3");
        QTest::newRow("euro sign") << QByteArray("€") << true << QByteArray::fromHex("A2E6");
        QTest::newRow("Latin letter CP949 lacks") << QByteArray("café.bmp") << false << QByteArray();
        QTest::newRow("Hanja CP949 lacks") << QByteArray("咖啡") << false << QByteArray();
        QTest::newRow("emoji") << QByteArray("\xF0\x9F\x98\x80.bmp") << false << QByteArray();
        QTest::newRow("not UTF-8 (CP949 bytes)") << QByteArray::fromHex("BBE7C1F8") << false << QByteArray();
        // An A followed by two bytes of a three-byte sequence: a valid start must not let the
        // cut-off end through.
        QTest::newRow("cut-off UTF-8") << QByteArray::fromHex("41EC82") << false << QByteArray();
        QTest::newRow("overlong UTF-8") << QByteArray::fromHex("C0AF") << false << QByteArray();
        QTest::newRow("UTF-8 surrogate") << QByteArray::fromHex("EDA080") << false << QByteArray();
    }
    void toCodePage949()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(bool, valid);
        QFETCH(QByteArray, cp949);
        const auto out = toRegisterCodePage(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        QCOMPARE(out.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(QByteArray::fromStdString(*out).toHex(' '), cp949.toHex(' '));
        // The way back must return the UTF-8 it began with, which holds both directions to the
        // same table.
        const auto back = fromRegisterCodePage(*out);
        QVERIFY(back);
        QCOMPARE(QByteArray::fromStdString(*back), utf8);
    }

    void fromCodePage949_data()
    {
        QTest::addColumn<QByteArray>("cp949");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("ASCII unchanged") << QByteArray("LOGO.BMP") << true << QByteArray("LOGO.BMP");
        QTest::newRow("Hangul") << QByteArray::fromHex("BBE7C1F8 2E626D70") << true << QByteArray("사진.bmp");
        QTest::newRow("UHC syllable") << QByteArray::fromHex("8C63") << true << QByteArray("똠");
        // BB E7 is a whole character; C1 is a lead byte with nothing after it, so the whole name
        // is refused.
        QTest::newRow("cut-off lead byte") << QByteArray::fromHex("BBE7C1") << false << QByteArray();
        QTest::newRow("0x80") << QByteArray::fromHex("80") << false << QByteArray();
        QTest::newRow("0xFF") << QByteArray::fromHex("FF") << false << QByteArray();
        QTest::newRow("user-defined area") << QByteArray::fromHex("C9A1") << false << QByteArray();
    }
    void fromCodePage949()
    {
        QFETCH(QByteArray, cp949);
        QFETCH(bool, valid);
        QFETCH(QByteArray, utf8);
        const auto out = fromRegisterCodePage(std::string_view(cp949.constData(), std::size_t(cp949.size())));
        QCOMPARE(out.has_value(), valid);
        if (valid)
            QCOMPARE(QByteArray::fromStdString(*out), utf8);
    }

    void replyCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text");
        const int none = int(ReplyAction::None), verdict = int(ReplyAction::Verdict);
        QTest::newRow("0x11") << 0x11 << int(ReplyAction::SendApp) << QString();
        QTest::newRow("0x12") << 0x12 << int(ReplyAction::SendPicture) << QString();
        QTest::newRow("0x13") << 0x13 << none << QString();
        QTest::newRow("0x14") << 0x14 << none << QString();
        QTest::newRow("0x15") << 0x15 << verdict << "APP Upgrade OK";
        QTest::newRow("0x16") << 0x16 << verdict << "App Upgrade FAIL";
        QTest::newRow("0x17") << 0x17 << verdict << "Image File upload OK";
        QTest::newRow("0x18") << 0x18 << verdict << "Image File upload FAIL";
        QTest::newRow("0x00") << 0x00 << none << QString();
        QTest::newRow("0x10") << 0x10 << none << QString();
        QTest::newRow("0x19") << 0x19 << none << QString();
        QTest::newRow("0xFF") << 0xFF << none << QString();
    }
    void replyCodes()
    {
        QFETCH(int, code);
        QFETCH(int, action);
        QFETCH(QString, text);
        // The second byte is not part of the reply code: decode() must take the first byte and
        // accept that more follows.
        const std::uint8_t wire[2] = {std::uint8_t(code), 0x5A};
        const auto reply = UpdateReply::decode(wire);
        QVERIFY(reply);
        QCOMPARE(int(reply->code), code);
        QCOMPARE(int(actionOf(reply->code)), action);
        // An empty text column matches a null or an empty string, as QString compares the two as
        // equal.
        QCOMPARE(QString::fromLatin1(verdictText(reply->code)), text);
    }

    void replyNeedsOneByte()
    {
        QVERIFY(!UpdateReply::decode(std::span<const std::uint8_t>()));
        const std::uint8_t lone[1] = {0x15};
        QCOMPARE(int(UpdateReply::decode(lone)->code), 0x15);
    }
};

// No application object is created, which is enough because the tests only call plain functions.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
