#include "framereader.h"
#include "fsbmessage.h"
#include "protocoltexts.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

struct Seen
{
    QList<FsbMessage> messages;
    QStringList idFields;
    int wrongMessages = 0;
};

Seen drain(FrameReader &reader, Seen seen = {})
{
    FrameEvent event;
    while (reader.next(event)) {
        if (event.kind == FrameEvent::Message) {
            seen.messages.append(event.message);
            seen.idFields.append(QString::fromStdString(event.idField));
        } else {
            ++seen.wrongMessages;
        }
    }
    return seen;
}

Seen readAll(const QByteArray &stream)
{
    FrameReader reader;
    reader.feed(stream);
    return drain(reader);
}

// Feeds the stream in pieces that end at the given cut positions.
Seen readInPieces(const QByteArray &stream, QList<int> cuts)
{
    FrameReader reader;
    Seen seen;
    int from = 0;
    cuts.append(stream.size());
    for (int cut : cuts) {
        reader.feed(stream.mid(from, cut - from));
        seen = drain(reader, seen);
        from = cut;
    }
    return seen;
}

QByteArray wire(quint8 command, quint8 id, const QByteArray &payload)
{
    return FsbMessage(command, id, payload).toWire();
}

} // namespace

Q_DECLARE_METATYPE(FsbMessage)

class tst_Framing : public QObject
{
    Q_OBJECT

private slots:
    void toWire_data();
    void toWire();
    void builders();
    void commandName_data();
    void commandName();

    void reads_data();
    void reads();
    void sameMessagesInEverySplit_data();
    void sameMessagesInEverySplit();
    void incompleteMessageIsReported();
    void leftoversInTheirOwnPieces_data();
    void leftoversInTheirOwnPieces();
    void memoryFollowsReceivedBytes();
    void announcedPayloadOverTheLimit_data();
    void announcedPayloadOverTheLimit();
    void memoryNeverPassesTheLimit();
    void gateHoldsThePayloadBuffer();
};

void tst_Framing::toWire_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty request") << 6 << 2 << QByteArray() << QByteArray("@0006;0002;00000000;");
    QTest::newRow("aircraft answer") << 7 << 2 << QByteArray("Height=0") << QByteArray("@0007;0002;00000008;Height=0");
    QTest::newRow("error answer") << 8 << 3 << QByteArray("ERROR") << QByteArray("@0008;0003;00000005;ERROR");
    QTest::newRow("largest codes") << 255 << 255 << QByteArray("x") << QByteArray("@0255;0255;00000001;x");
    QTest::newRow("utf-8 counts bytes") << 7 << 20 << QByteArray("Z\xC3\xBCrich") << QByteArray("@0007;0020;00000007;Z\xC3\xBCrich");
}

void tst_Framing::toWire()
{
    QFETCH(int, command);
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    const FsbMessage message(static_cast<quint8>(command), static_cast<quint8>(id), payload);
    QCOMPARE(message.toWire(), expected);
    QCOMPARE(message.length(), quint32(payload.size()));
}

void tst_Framing::builders()
{
    const FsbMessage fromText(FsbMessage::ANSW, 20, "OK\0ignored");
    QCOMPARE(fromText.payload(), QByteArray("OK"));
    QCOMPARE(fromText.length(), 2u);

    const char bytes[] = {'a', '\0', 'b'};
    const FsbMessage fromBytes(FsbMessage::WRIT, 14, bytes, 3);
    QCOMPARE(fromBytes.payload(), QByteArray(bytes, 3));
    QCOMPARE(fromBytes.toWire(), QByteArray("@0005;0014;00000003;a\0b", 23));

    FsbMessage cleared = fromBytes;
    cleared.clearPayload();
    QCOMPARE(cleared.toWire(), QByteArray("@0005;0014;00000000;"));
    QCOMPARE(fromBytes.length(), 3u);
}

void tst_Framing::commandName_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("name");
    const char *names[] = {"NCMD", "HELO", "COFS", "FSST", "READ", "WRIT", "REQUEST", "ANSW", "NCMD", "QUIT", "NCMD"};
    for (int code = 0; code <= 10; ++code)
        QTest::addRow("%d", code) << code << QString::fromLatin1(names[code]);
    QTest::newRow("255") << 255 << "NCMD";
}

void tst_Framing::commandName()
{
    QFETCH(int, command);
    QFETCH(QString, name);
    QCOMPARE(FsbMessage(static_cast<quint8>(command), 1, "").commandName(), name);
}

// Streams with what the reader must make of them, fed all at once.
void tst_Framing::reads_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("expected"); // each as it would go back on the wire
    QTest::addColumn<QStringList>("idFields");
    QTest::addColumn<int>("wrongMessages");

    using L = QList<QByteArray>;
    QTest::newRow("name before the mark is ignored")
        << QByteArray("READ@0006;0002;00000000;") << L{"@0006;0002;00000000;"} << QStringList{"0002"} << 0;
    QTest::newRow("payload")
        << QByteArray("@0005;0020;00000005;hello") << L{"@0005;0020;00000005;hello"} << QStringList{"0020"} << 0;
    QTest::newRow("command keeps its low 8 bits")
        << QByteArray("@0263;0258;00000000;") << L{"@0007;0002;00000000;"} << QStringList{"0258"} << 0;
    QTest::newRow("length that is not a number is 0")
        << QByteArray("@0006;0002;0000x000;") << L{"@0006;0002;00000000;"} << QStringList{"0002"} << 0;
    QTest::newRow("command that is not a number is 0")
        << QByteArray("@WRIT;0002;00000000;") << L{"@0000;0002;00000000;"} << QStringList{"0002"} << 0;
    QTest::newRow("two messages in one piece")
        << QByteArray("@0006;0002;00000000;@0006;0003;00000000;")
        << L{"@0006;0002;00000000;", "@0006;0003;00000000;"} << QStringList{"0002", "0003"} << 0;
    QTest::newRow("payload may hold a mark")
        << QByteArray("@0005;0020;00000003;a@b@0006;0002;00000000;")
        << L{"@0005;0020;00000003;a@b", "@0006;0002;00000000;"} << QStringList{"0020", "0002"} << 0;
    QTest::newRow("no mark at all") << QByteArray("hello world") << L{} << QStringList{} << 1;
    QTest::newRow("header without three fields resynchronises")
        << QByteArray("@garbage-garbage-garbage@0006;0002;00000000;") << L{"@0006;0002;00000000;"}
        << QStringList{"0002"} << 1;
    QTest::newRow("mark inside a bad header is found again")
        << QByteArray("@abcdefghij@0006;0002;00000000;") << L{"@0006;0002;00000000;"} << QStringList{"0002"} << 1;
    QTest::newRow("negative length is a bad header at once")
        << QByteArray("@0006;0002;-0000001;@0006;0002;00000000;") << L{"@0006;0002;00000000;"}
        << QStringList{"0002"} << 1;
    QTest::newRow("length beyond the field's 8 digits is a bad header")
        << QByteArray("@6;2;999999999;....@0006;0002;00000000;") << L{"@0006;0002;00000000;"}
        << QStringList{"0002"} << 1;
    QTest::newRow("short fields take their payload after the 19-byte block")
        << QByteArray("@6;2;2;xxxxxxxxxxxxxab") << L{"@0006;0002;00000002;ab"} << QStringList{"2"} << 0;
    QTest::newRow("blank-padded numbers")
        << QByteArray("@   6;  84;       0;") << L{"@0006;0084;00000000;"} << QStringList{"  84"} << 0;
    QTest::newRow("tab and blanks before the length")
        << QByteArray("@ 5;\t20; \t        2;ok") << L{"@0005;0020;00000002;ok"} << QStringList{"\t20"} << 0;
    QTest::newRow("a blank after the digits is still not a number")
        << QByteArray("@6 ;2;0;            ") << L{"@0000;0002;00000000;"} << QStringList{"2"} << 0;
    QTest::newRow("line ends after each message are skipped")
        << QByteArray("@0006;0002;00000000;\r\n@0006;0003;00000000;\r\n")
        << L{"@0006;0002;00000000;", "@0006;0003;00000000;"} << QStringList{"0002", "0003"} << 0;
    QTest::newRow("NUL padding after a message is skipped")
        << QByteArray("@0005;0020;00000002;ok\0\0\0\0", 26) << L{"@0005;0020;00000002;ok"} << QStringList{"0020"}
        << 0;
}

void tst_Framing::reads()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QStringList, idFields);
    QFETCH(int, wrongMessages);

    const Seen seen = readAll(stream);
    QList<QByteArray> wires;
    for (const FsbMessage &message : seen.messages)
        wires.append(message.toWire());
    QCOMPARE(wires, expected);
    QCOMPARE(seen.idFields, idFields);
    QCOMPARE(seen.wrongMessages, wrongMessages);
}

void tst_Framing::sameMessagesInEverySplit_data()
{
    QTest::addColumn<QByteArray>("stream");

    QByteArray big(70000, 'w');
    for (int i = 0; i < big.size(); i += 97)
        big[i] = '@';
    QTest::newRow("requests") << wire(6, 2, "") + wire(6, 3, "") + wire(6, 18, "") + wire(6, 23, "");
    QTest::newRow("writes with payloads")
        << wire(5, 3, protocoltexts::kOneTank)
               + wire(5, 20, "Hello from the tower") + wire(1, 1, "CLIENTAPI=3.3;x");
    QTest::newRow("garbage between messages")
        << "HELO" + wire(1, 1, "V=3.3") + "READ" + wire(6, 2, "") + "\r\n" + wire(5, 8, "EDDF 121250Z");
    QTest::newRow("large payload full of marks") << wire(5, 14, big) + wire(6, 2, "");
}

void tst_Framing::sameMessagesInEverySplit()
{
    QFETCH(QByteArray, stream);

    const Seen whole = readAll(stream);
    QVERIFY(!whole.messages.isEmpty());
    auto wiresOf = [](const Seen &seen) {
        QList<QByteArray> wires;
        for (const FsbMessage &message : seen.messages)
            wires.append(message.toWire());
        return wires;
    };
    const QList<QByteArray> expected = wiresOf(whole);

    if (stream.size() < 5000) {
        QList<int> everyByte;
        for (int i = 1; i < stream.size(); ++i)
            everyByte.append(i);
        QCOMPARE(wiresOf(readInPieces(stream, everyByte)), expected);
    }
    // A consumer that lets each message go before the next one: the reader reuses the buffer.
    {
        FrameReader reader;
        QList<QByteArray> wires;
        FrameEvent event;
        for (int at = 0; at < stream.size(); at += 1000) {
            reader.feed(stream.mid(at, 1000));
            while (reader.next(event)) {
                if (event.kind == FrameEvent::Message)
                    wires.append(event.message.toWire());
            }
        }
        QCOMPARE(wires, expected);
    }

    QRandomGenerator random(20261212);
    for (int round = 0; round < 50; ++round) {
        QList<int> cuts;
        for (int i = 0; i < 8; ++i)
            cuts.append(static_cast<int>(random.bounded(stream.size() + 1)));
        std::sort(cuts.begin(), cuts.end());
        QCOMPARE(wiresOf(readInPieces(stream, cuts)), expected);
    }
}

void tst_Framing::incompleteMessageIsReported()
{
    FrameReader reader;
    Seen seen;
    auto feed = [&](const char *bytes) {
        reader.feed(QByteArray(bytes));
        seen = drain(reader, seen);
        return reader.hasIncompleteMessage();
    };
    QVERIFY(!reader.hasIncompleteMessage());
    QVERIFY(!feed("junk"));
    QVERIFY(feed("@0006;00"));
    QVERIFY(feed("02;00000004;ab"));
    QVERIFY(!feed("cd"));
    QCOMPARE(seen.messages.size(), 1);
    QCOMPARE(seen.messages.first().payload(), QByteArray("abcd"));
}

// Each piece is an arrival of its own: what follows a whole message stays silent until the
// next '@', whatever pieces it comes in; bytes that follow nothing whole are still reported.
void tst_Framing::leftoversInTheirOwnPieces_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("wrongMessages");

    using L = QList<QByteArray>;
    const QByteArray request("@0006;0002;00000000;");
    QTest::newRow("CR LF after each message") << L{request, "\r\n", request, "\r\n"} << 2 << 0;
    QTest::newRow("padding in several pieces") << L{request, QByteArray(3, '\0'), QByteArray(5, '\0'), request} << 2 << 0;
    QTest::newRow("junk before any message") << L{"junk", request} << 1 << 1;
    QTest::newRow("junk after a rejected header") << L{request, "\r\n", "@bad-bad-bad-bad-bad", "zz"} << 1 << 2;
}

void tst_Framing::leftoversInTheirOwnPieces()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, messages);
    QFETCH(int, wrongMessages);
    FrameReader reader;
    Seen seen;
    for (const QByteArray &piece : pieces) {
        reader.feed(piece);
        seen = drain(reader, seen);
    }
    QCOMPARE(seen.messages.size(), messages);
    QCOMPARE(seen.wrongMessages, wrongMessages);
}

// A header that announces 99 MB and sends a few bytes must not cost 99 MB.
void tst_Framing::memoryFollowsReceivedBytes()
{
    FrameReader reader;
    reader.feed(QByteArray("@0005;0014;99999999;"));
    reader.feed(QByteArray(1000, 'x'));
    FrameEvent event;
    QVERIFY(!reader.next(event));
    QVERIFY(reader.hasIncompleteMessage());
    QVERIFY2(reader.heldBytes() < 4096, qPrintable(QString::number(reader.heldBytes())));
    reader.feed(QByteArray(9000, 'y'));
    QVERIFY(!reader.next(event));
    QVERIFY(reader.heldBytes() >= 10000);
    QVERIFY2(reader.heldBytes() < 40000, qPrintable(QString::number(reader.heldBytes())));
}

void tst_Framing::announcedPayloadOverTheLimit_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("events");

    using L = QStringList;
    QTest::newRow("at the limit") << QByteArray("@0005;0020;00000016;0123456789abcdef") << L{"message 16"};
    QTest::newRow("one above, rejected before any payload") << QByteArray("@0005;0020;00000017;") << L{"too large"};
    QTest::newRow("the most a header can announce") << QByteArray("@0005;0020;99999999;") << L{"too large"};
    QTest::newRow("beyond the field's 8 digits") << QByteArray("@6;2;999999999;.....") << L{"too large"};
    QTest::newRow("negative is a wrong header, not a large one") << QByteArray("@0005;0020;-0000001;") << L{"wrong"};
    QTest::newRow("a reader that goes on finds the next mark")
        << QByteArray("@0005;0020;00000017;@0006;0002;00000000;") << L{"too large", "message 0"};
}

void tst_Framing::announcedPayloadOverTheLimit()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, events);

    FrameReader reader(16);
    reader.feed(stream);
    QStringList seen;
    FrameEvent event;
    while (reader.next(event)) {
        switch (event.kind) {
        case FrameEvent::Message:
            seen << QStringLiteral("message %1").arg(event.message.length());
            break;
        case FrameEvent::WrongMessage:
            seen << QStringLiteral("wrong");
            break;
        case FrameEvent::TooLarge:
            seen << QStringLiteral("too large");
            break;
        case FrameEvent::OverBudget:
            seen << QStringLiteral("over budget");
            break;
        }
    }
    QCOMPARE(seen, events);
}

// The gate is asked for every byte the payload buffer takes and told of every byte it gives
// back; a refusal leaves the bytes unread until the gate allows them.
void tst_Framing::gateHoldsThePayloadBuffer()
{
    qsizetype held = 0;
    qsizetype allowed = 100 * 1000 * 1000;
    FrameReader reader;
    reader.setGate([&](qsizetype change) {
        if (change > 0 && held + change > allowed)
            return false;
        held += change;
        return true;
    });
    // A large message: its buffer goes with it, and all of it comes back.
    const QByteArray big = FsbMessage(FsbMessage::WRIT, 7, QByteArray(3 * FrameReader::kSpareCapacity, 'b')).toWire();
    FrameEvent event;
    const int piece = 64 * 1024;
    for (int at = 0; at + piece < big.size(); at += piece) {
        reader.feed(big.mid(at, piece));
        QVERIFY(!reader.next(event));
        QCOMPARE(held, reader.heldBytes());
    }
    reader.feed(big.mid((big.size() - 1) / piece * piece));
    QVERIFY(reader.next(event));
    QCOMPARE(event.message.length(), quint32(3 * FrameReader::kSpareCapacity));
    QCOMPARE(held, 0);

    allowed = 1000;
    reader.feed("@0005;0007;00005000;" + QByteArray(2000, 'c'));
    QVERIFY(reader.next(event));
    QCOMPARE(event.kind, FrameEvent::OverBudget);
    QVERIFY(held <= allowed);
    allowed = 10000;
    reader.feed(QByteArray(3000, 'c'));
    QVERIFY(reader.next(event));
    QCOMPARE(event.kind, FrameEvent::Message);
    QCOMPARE(event.message.payloadRef(), QByteArray(5000, 'c'));
    QCOMPARE(held, reader.heldBytes());
}

// Whatever the peer sends, in whatever pieces: whole messages at the limit, a giant announced
// and sent, marks and junk behind it.
void tst_Framing::memoryNeverPassesTheLimit()
{
    constexpr qsizetype kLimit = 4096;
    QByteArray junk(200 * 1000, 'x');
    for (int i = 0; i < junk.size(); i += 997)
        junk[i] = '@';
    const QByteArray stream = wire(5, 20, QByteArray(kLimit, 'a')) + "@0005;0014;00200000;" + junk
                              + wire(5, 20, QByteArray(kLimit, 'b')) + wire(5, 20, QByteArray(kLimit + 1, 'c'));
    FrameReader reader(kLimit);
    FrameEvent event;
    qsizetype most = 0;
    int tooLarge = 0;
    for (int at = 0; at < stream.size(); at += 100) {
        reader.feed(stream.mid(at, 100));
        while (reader.next(event))
            tooLarge += event.kind == FrameEvent::TooLarge;
        most = std::max(most, reader.heldBytes());
    }
    QVERIFY2(most <= kLimit, qPrintable(QString::number(most)));
    QCOMPARE(tooLarge, 2);
}

QTEST_APPLESS_MAIN(tst_Framing)
#include "tst_framing.moc"
