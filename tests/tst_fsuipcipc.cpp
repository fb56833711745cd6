#include "fakefsuipc.h"
#include "fsuipcipc.h"
#include "winapi.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kServerVersion = 0x49990000;
constexpr std::uint32_t kSimVersionWord = 0xFADE000C;

std::uint32_t get32(const unsigned char *at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

using fsuipcrequest::readOf;
using fsuipcrequest::writeOf;
using Request = fsuipcrequest::Request;
using Batch = fsuipcrequest::Batch;

// The block as hex, with the bytes the pattern leaves open ("??") shown as such.
QString maskedHex(const QByteArray &bytes, const QString &pattern)
{
    QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    for (int i = 0; i + 1 < pattern.size() && i + 1 < hex.size(); i += 2) {
        if (pattern.mid(i, 2) == QLatin1String("??"))
            hex.replace(i, 2, QStringLiteral("??"));
    }
    return hex;
}

QString withoutSpaces(QString text)
{
    return text.remove(' ');
}

} // namespace

Q_DECLARE_METATYPE(Batch)
Q_DECLARE_METATYPE(FakeFsuipc::Mode)
Q_DECLARE_METATYPE(FakeFsuipc::Damage)

class tst_FsuipcIpc : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void open_data();
    void open();
    void openSendsVersionReadsAndLibraryVersion();
    void openWhileOpenChangesNothing();
    void openWithoutWindowIsNotConnected();
    void successiveOpensUseFreshBlockNames();
    void existingBlockOfOurNameFailsOpen();

    void blockLayout_data();
    void blockLayout();
    void capacity_data();
    void capacity();
    void refusedRequestKeepsEarlierOnes();
    void nullDestinationAndSizeZeroCollectNothing();
    void callsOnClosedLinkAndEmptyQueue();

    void failedExchange_data();
    void failedExchange();
    void damagedAnswer_data();
    void damagedAnswer();

    void resultText_data();
    void resultText();

    void batchesFromTwoThreads();

private:
    bool openLink();

    std::unique_ptr<QTemporaryDir> m_session;
    std::unique_ptr<FakeFsuipc> m_fake;
};

void tst_FsuipcIpc::init()
{
    m_session = std::make_unique<QTemporaryDir>();
    QVERIFY(m_session->isValid());
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
    FsuipcIpc::setTiming(FakeFsuipc::answeringTiming());
    m_fake = std::make_unique<FakeFsuipc>(kSimVersionWord);
    m_fake->put32(0x3304, kServerVersion);
}

void tst_FsuipcIpc::cleanup()
{
    FsuipcIpc::close();
    m_fake.reset();
    m_session.reset();
}

bool tst_FsuipcIpc::openLink()
{
    std::uint32_t result = 0xFF;
    const bool opened = m_fake->start(L"UIPCMAIN") && FsuipcIpc::open(result);
    return opened && result == FsuipcIpc::Ok;
}

void tst_FsuipcIpc::open_data()
{
    QTest::addColumn<QString>("windowClass");
    QTest::addColumn<quint32>("serverVersion");
    QTest::addColumn<quint32>("simVersionWord");
    QTest::addColumn<int>("zeroExchanges");
    QTest::addColumn<quint32>("result");
    QTest::addColumn<int>("exchanges");
    QTest::addColumn<quint32>("simVersion");

    QTest::newRow("FSUIPC") << "UIPCMAIN" << kServerVersion << 0xFADE0008u << 0 << 0u << 1 << 8u;
    QTest::newRow("lowest accepted version") << "UIPCMAIN" << 0x19980005u << 0xFADE0008u << 0 << 0u << 1 << 8u;
    QTest::newRow("relay answering zeros twice") << "FS98MAIN" << kServerVersion << 0xFADE000Cu << 2 << 0u << 3 << 12u;
    QTest::newRow("version too old") << "UIPCMAIN" << 0x19980004u << 0xFADE0008u << 0 << 7u << 1 << 0u;
    QTest::newRow("no check pattern") << "UIPCMAIN" << kServerVersion << 0x00000008u << 0 << 7u << 1 << 0u;
    QTest::newRow("no check pattern, relay") << "FS98MAIN" << kServerVersion << 0x00000008u << 0 << 14u << 1 << 0u;
    QTest::newRow("zeros all along") << "UIPCMAIN" << kServerVersion << 0xFADE0008u << 5 << 7u << 5 << 0u;
    QTest::newRow("relay without server") << "FS98MAIN" << kServerVersion << 0xFADE0008u << 9 << 14u << 5 << 0u;
}

void tst_FsuipcIpc::open()
{
    QFETCH(QString, windowClass);
    QFETCH(quint32, serverVersion);
    QFETCH(quint32, simVersionWord);
    QFETCH(int, zeroExchanges);
    QFETCH(quint32, result);
    QFETCH(int, exchanges);
    QFETCH(quint32, simVersion);

    m_fake->put32(0x3304, serverVersion);
    m_fake->put32(0x3308, simVersionWord);
    m_fake->answerZerosFor(zeroExchanges);
    QVERIFY(m_fake->start(windowClass.toStdWString()));

    std::uint32_t code = 0xFF;
    QCOMPARE(FsuipcIpc::open(code), result == FsuipcIpc::Ok);
    QCOMPARE(code, result);
    QCOMPARE(FsuipcIpc::isOpen(), result == FsuipcIpc::Ok);
    QCOMPARE(m_fake->sends(), exchanges);
    if (result == FsuipcIpc::Ok) {
        QCOMPARE(FsuipcIpc::simVersion(), simVersion);
        QCOMPARE(FsuipcIpc::serverVersion(), serverVersion);
        return;
    }
    // A failed open leaves nothing behind: neither the block's name nor its atom.
    const QString name = m_fake->blockNames().constLast();
    QCOMPARE(OpenFileMappingW(FILE_MAP_WRITE, 0, name.toStdWString().c_str()), nullptr);
    wchar_t resolved[256];
    QCOMPARE(GlobalGetAtomNameW(m_fake->atoms().constLast(), resolved, 256), UINT(0));
}

void tst_FsuipcIpc::openSendsVersionReadsAndLibraryVersion()
{
    m_fake->answerZerosFor(1);
    QVERIFY(openLink());

    const QVector<QByteArray> blocks = m_fake->blocks();
    QCOMPARE(blocks.size(), 2);
    const QString first = withoutSpaces("01000000 04330000 04000000 ???????? 00000000"
                                        "01000000 08330000 04000000 ???????? 00000000"
                                        "02000000 0A330000 02000000 D207"
                                        "00000000");
    QCOMPARE(maskedHex(blocks[0], first), first);
    // The library version is written once, not again with every pass.
    const QString second = withoutSpaces("01000000 04330000 04000000 ???????? 00000000"
                                         "01000000 08330000 04000000 ???????? 00000000"
                                         "00000000");
    QCOMPARE(maskedHex(blocks[1], second), second);
    QCOMPARE(m_fake->libraryVersion(), std::uint16_t(2002));
}

void tst_FsuipcIpc::openWhileOpenChangesNothing()
{
    QVERIFY(openLink());
    const int sends = m_fake->sends();
    m_fake->put32(0x0100, 0x11223344);
    std::uint32_t value = 0;
    std::uint32_t code = 0xFF;
    QVERIFY(FsuipcIpc::read(0x0100, 4, &value, code));

    m_fake->put32(0x3308, 0xFADE0009);
    QVERIFY(!FsuipcIpc::open(code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::AlreadyOpen));
    QVERIFY(FsuipcIpc::isOpen());
    QCOMPARE(FsuipcIpc::simVersion(), kSimVersionWord & 0xFFFF);
    QCOMPARE(m_fake->sends(), sends);

    QVERIFY(FsuipcIpc::process(code));
    QCOMPARE(value, 0x11223344u);
}

void tst_FsuipcIpc::openWithoutWindowIsNotConnected()
{
    std::uint32_t code = 0xFF;
    QVERIFY(!FsuipcIpc::open(code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::NotConnected));
    QVERIFY(!FsuipcIpc::isOpen());

    // Nothing was left behind that keeps a later open from working.
    QVERIFY(openLink());
}

void tst_FsuipcIpc::successiveOpensUseFreshBlockNames()
{
    QVERIFY(openLink());
    FsuipcIpc::close();
    QVERIFY(!FsuipcIpc::isOpen());
    std::uint32_t code = 0xFF;
    QVERIFY(FsuipcIpc::open(code));

    const QStringList names = m_fake->blockNames();
    QCOMPARE(names.size(), 2);
    const QRegularExpression format(QStringLiteral("^FsasmLib:IPC:([0-9A-F]+):([0-9A-F]+)$"));
    const QRegularExpressionMatch first = format.match(names[0]);
    const QRegularExpressionMatch second = format.match(names[1]);
    QVERIFY2(first.hasMatch(), qPrintable(names[0]));
    QVERIFY2(second.hasMatch(), qPrintable(names[1]));
    const QString pid = QString::number(QCoreApplication::applicationPid(), 16).toUpper();
    QCOMPARE(first.captured(1), pid);
    QCOMPARE(second.captured(1), pid);
    QCOMPARE(second.captured(2).toUInt(nullptr, 16), first.captured(2).toUInt(nullptr, 16) + 1);

    // The first link's block and atom went with its close (the atom's number may be taken again).
    QCOMPARE(OpenFileMappingW(FILE_MAP_WRITE, 0, names[0].toStdWString().c_str()), nullptr);
    wchar_t resolved[256] = {};
    GlobalGetAtomNameW(m_fake->atoms().constFirst(), resolved, 256);
    QVERIFY(QString::fromWCharArray(resolved) != names[0]);
}

void tst_FsuipcIpc::existingBlockOfOurNameFailsOpen()
{
    QVERIFY(openLink());
    FsuipcIpc::close();
    const QRegularExpression format(QStringLiteral("^(FsasmLib:IPC:[0-9A-F]+:)([0-9A-F]+)$"));
    const QRegularExpressionMatch match = format.match(m_fake->blockNames().constFirst());
    QVERIFY(match.hasMatch());
    const QString next = match.captured(1) + QString::number(match.captured(2).toUInt(nullptr, 16) + 1, 16).toUpper();
    HANDLE squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                         next.toStdWString().c_str());
    QVERIFY(squatter);

    std::uint32_t code = 0xFF;
    QVERIFY(!FsuipcIpc::open(code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::MappingFailed));
    QVERIFY(!FsuipcIpc::isOpen());
    QCOMPARE(m_fake->sends(), 1);
    QVERIFY(CloseHandle(squatter));

    QVERIFY(FsuipcIpc::open(code));
}

void tst_FsuipcIpc::blockLayout_data()
{
    QTest::addColumn<Batch>("batch");
    QTest::addColumn<QString>("block");

    QTest::newRow("read") << Batch{readOf(0x0560, 8)}
                          << "01000000 60050000 08000000 ???????? 0000000000000000 00000000";
    QTest::newRow("write") << Batch{writeOf(0x0BC8, QByteArray("\x34\x12", 2))}
                           << "02000000 C80B0000 02000000 3412 00000000";
    QTest::newRow("read without destination") << Batch{readOf(0x0238, 3, false)}
                                              << "01000000 38020000 03000000 00000000 000000 00000000";
    QTest::newRow("read of no bytes") << Batch{readOf(0x0238, 0)}
                                      << "01000000 38020000 00000000 ???????? 00000000";
    QTest::newRow("write of no bytes") << Batch{writeOf(0x3380, QByteArray())}
                                       << "02000000 80330000 00000000 00000000";
    QTest::newRow("mixed, end to end")
        << Batch{readOf(0x0560, 8), writeOf(0x3380, "Hello"), readOf(0x3304, 4), writeOf(0x32FA, QByteArray("\x05\x00", 2))}
        << "01000000 60050000 08000000 ???????? 0000000000000000"
           "02000000 80330000 05000000 48656C6C6F"
           "01000000 04330000 04000000 ???????? 00000000"
           "02000000 FA320000 02000000 0500"
           "00000000";
}

void tst_FsuipcIpc::blockLayout()
{
    QFETCH(Batch, batch);
    QFETCH(QString, block);

    QVERIFY(openLink());
    // Bytes from an earlier, longer batch must not show through a read's data area.
    std::uint32_t code = 0xFF;
    QVERIFY(FsuipcIpc::write(0x4000, 64, QByteArray(64, '\xAB').constData(), code));
    QVERIFY(FsuipcIpc::process(code));

    std::vector<std::vector<unsigned char>> destinations;
    for (const Request &request : qAsConst(batch)) {
        const auto size = std::uint32_t(request.bytes.size());
        if (request.write) {
            QVERIFY(FsuipcIpc::write(request.offset, size, request.bytes.data(), code));
        } else {
            destinations.emplace_back(std::max<std::uint32_t>(size, 1));
            QVERIFY(FsuipcIpc::read(request.offset, size, request.collect ? destinations.back().data() : nullptr,
                                    code));
        }
    }
    QVERIFY(FsuipcIpc::process(code));

    const QString pattern = withoutSpaces(block);
    QCOMPARE(maskedHex(m_fake->blocks().constLast(), pattern), pattern);
}

void tst_FsuipcIpc::capacity_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("result");

    QTest::newRow("largest read") << false << 32492u << 0u;
    QTest::newRow("read one byte more") << false << 32493u << 15u;
    QTest::newRow("largest write") << true << 32496u << 0u;
    QTest::newRow("write one byte more") << true << 32497u << 15u;
}

void tst_FsuipcIpc::capacity()
{
    QFETCH(bool, write);
    QFETCH(quint32, size);
    QFETCH(quint32, result);

    QVERIFY(openLink());
    QByteArray offsets(int(size), '\0');
    for (int i = 0; i < offsets.size(); ++i)
        offsets[i] = char(i * 7 + 1);
    QByteArray buffer = write ? offsets : QByteArray(int(size), '\0');
    if (!write)
        m_fake->putBytes(0, offsets);

    std::uint32_t code = 0xFF;
    const bool queued = write ? FsuipcIpc::write(0, size, buffer.constData(), code)
                              : FsuipcIpc::read(0, size, buffer.data(), code);
    QCOMPARE(code, result);
    QCOMPARE(queued, result == FsuipcIpc::Ok);

    const bool processed = FsuipcIpc::process(code);
    if (result != FsuipcIpc::Ok) {
        // A refused request leaves nothing in the queue.
        QVERIFY(!processed);
        QCOMPARE(code, std::uint32_t(FsuipcIpc::NothingQueued));
        return;
    }
    QVERIFY(processed);
    QCOMPARE(m_fake->blocks().constLast().size(), int((write ? 12 : 16) + size + 4));
    if (write)
        QVERIFY(m_fake->bytesAt(0, size) == offsets);
    else
        QVERIFY(buffer == offsets);
}

void tst_FsuipcIpc::refusedRequestKeepsEarlierOnes()
{
    QVERIFY(openLink());
    m_fake->put32(0x0100, 0xCAFEF00D);
    m_fake->putBytes(0x0200, QByteArray("\x12\x34", 2));
    std::uint32_t first = 0;
    std::uint16_t second = 0;
    const QByteArray tooLarge(32497, 'x');

    std::uint32_t code = 0xFF;
    QVERIFY(FsuipcIpc::read(0x0100, 4, &first, code));
    QVERIFY(!FsuipcIpc::write(0x1000, 32497, tooLarge.constData(), code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::BlockFull));
    QVERIFY(FsuipcIpc::read(0x0200, 2, &second, code));
    QVERIFY(FsuipcIpc::process(code));

    QCOMPARE(first, 0xCAFEF00Du);
    QCOMPARE(second, std::uint16_t(0x3412));
    QCOMPARE(m_fake->blocks().constLast().size(), 16 + 4 + 16 + 2 + 4);
}

void tst_FsuipcIpc::nullDestinationAndSizeZeroCollectNothing()
{
    QVERIFY(openLink());
    m_fake->putBytes(0x0100, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12));
    std::uint32_t untouched = 0xEEEEEEEE;
    std::uint32_t last = 0;

    std::uint32_t code = 0xFF;
    QVERIFY(FsuipcIpc::read(0x0100, 4, nullptr, code));
    QVERIFY(FsuipcIpc::read(0x0104, 0, &untouched, code));
    QVERIFY(FsuipcIpc::read(0x0108, 4, &last, code));
    QVERIFY(FsuipcIpc::process(code));

    QCOMPARE(m_fake->lastRequestPositions().size(), 3);
    QCOMPARE(untouched, 0xEEEEEEEEu);
    QCOMPARE(last, 0x0C0B0A09u);
}

void tst_FsuipcIpc::callsOnClosedLinkAndEmptyQueue()
{
    std::uint32_t value = 0;
    std::uint32_t code = 0xFF;
    QVERIFY(!FsuipcIpc::read(0x0100, 4, &value, code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::LinkNotOpen));
    QVERIFY(!FsuipcIpc::write(0x0100, 4, &value, code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::LinkNotOpen));
    QVERIFY(!FsuipcIpc::process(code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::LinkNotOpen));

    QVERIFY(openLink());
    const int sends = m_fake->sends();
    QVERIFY(!FsuipcIpc::process(code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::NothingQueued));
    QCOMPARE(m_fake->sends(), sends);

    FsuipcIpc::close();
    FsuipcIpc::close();
    QVERIFY(!FsuipcIpc::process(code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::LinkNotOpen));
}

void tst_FsuipcIpc::failedExchange_data()
{
    QTest::addColumn<FakeFsuipc::Mode>("mode");
    QTest::addColumn<quint32>("result");
    QTest::addColumn<int>("sends");

    QTest::newRow("never answers") << FakeFsuipc::Mode::Silent << 11u << 4;
    QTest::newRow("window gone") << FakeFsuipc::Mode::Gone << 12u << 0;
    QTest::newRow("answers 0") << FakeFsuipc::Mode::Bad << 13u << 1;
}

void tst_FsuipcIpc::failedExchange()
{
    QFETCH(FakeFsuipc::Mode, mode);
    QFETCH(quint32, result);
    QFETCH(int, sends);

    QVERIFY(openLink());
    FsuipcIpc::Timing timing = FakeFsuipc::answeringTiming();
    timing.sendTimeoutMs = 100;
    timing.tries = 4;
    FsuipcIpc::setTiming(timing);
    m_fake->setMode(mode);
    const int sendsBefore = m_fake->sends();

    m_fake->put32(0x0100, 0x01020304);
    std::uint32_t value = 0xEEEEEEEE;
    std::uint32_t code = 0xFF;
    QVERIFY(FsuipcIpc::read(0x0100, 4, &value, code));
    QVERIFY(!FsuipcIpc::process(code));
    QCOMPARE(code, result);
    QCOMPARE(value, 0xEEEEEEEEu);
    // The last unanswered message may reach the window only after we gave up on it.
    QTRY_COMPARE(m_fake->sends() - sendsBefore, sends);

    // The batch is gone, the link stays open.
    QVERIFY(FsuipcIpc::isOpen());
    QVERIFY(!FsuipcIpc::process(code));
    QCOMPARE(code, std::uint32_t(FsuipcIpc::NothingQueued));
    QCOMPARE(m_fake->sends() - sendsBefore, sends);
}

void tst_FsuipcIpc::damagedAnswer_data()
{
    QTest::addColumn<FakeFsuipc::Damage>("damage");
    QTest::addColumn<int>("damagedRequest");
    QTest::addColumn<QVector<bool>>("copied");

    using D = FakeFsuipc::Damage;
    QTest::newRow("intact") << D::None << 0 << QVector<bool>{true, true, true};
    QTest::newRow("unknown kind first") << D::UnknownKind << 0 << QVector<bool>{false, false, false};
    QTest::newRow("unknown kind second") << D::UnknownKind << 1 << QVector<bool>{true, false, false};
    QTest::newRow("size beyond the block") << D::HugeSize << 1 << QVector<bool>{true, false, false};
    QTest::newRow("size beyond the destination") << D::LargerSize << 0 << QVector<bool>{false, false, false};
    QTest::newRow("reference to no read") << D::ForeignReference << 1 << QVector<bool>{true, false, true};
    QTest::newRow("no terminator") << D::NoTerminator << 0 << QVector<bool>{true, true, true};
}

void tst_FsuipcIpc::damagedAnswer()
{
    QFETCH(FakeFsuipc::Damage, damage);
    QFETCH(int, damagedRequest);
    QFETCH(QVector<bool>, copied);

    QVERIFY(openLink());
    const std::uint32_t offsets[] = {0x0100, 0x0200, 0x0300};
    const std::uint32_t sizes[] = {4, 8, 2};
    // Exactly as large as queued, so that a copy of a byte more is caught.
    std::vector<std::unique_ptr<unsigned char[]>> destinations;
    std::uint32_t code = 0xFF;
    for (int i = 0; i < 3; ++i) {
        m_fake->putBytes(offsets[i], QByteArray(int(sizes[i]), char(0x11 * (i + 1))));
        destinations.emplace_back(new unsigned char[sizes[i]]);
        std::memset(destinations.back().get(), 0xEE, sizes[i]);
        QVERIFY(FsuipcIpc::read(offsets[i], sizes[i], destinations.back().get(), code));
    }
    m_fake->setDamage(damage, damagedRequest);
    QVERIFY(FsuipcIpc::process(code));

    for (int i = 0; i < 3; ++i) {
        const QByteArray received(reinterpret_cast<const char *>(destinations[i].get()), int(sizes[i]));
        const char expected = copied[i] ? char(0x11 * (i + 1)) : char(0xEE);
        QVERIFY2(received == QByteArray(int(sizes[i]), expected), qPrintable(QString::number(i)));
    }
    if (damage == FakeFsuipc::Damage::UnknownKind) {
        // The unknown kind is cleared in the block, ending the list there.
        const std::wstring name = m_fake->blockNames().constLast().toStdWString();
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, 0, name.c_str());
        QVERIFY(mapping);
        const auto *view = static_cast<const unsigned char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        QVERIFY(view);
        const std::uint32_t position = m_fake->lastRequestPositions()[damagedRequest];
        QCOMPARE(get32(view + position), 0u);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }

    // The link works on after a damaged answer.
    m_fake->setDamage(FakeFsuipc::Damage::None, 0);
    std::uint32_t value = 0;
    QVERIFY(FsuipcIpc::read(offsets[0], 4, &value, code));
    QVERIFY(FsuipcIpc::process(code));
    QCOMPARE(value, 0x11111111u);
}

void tst_FsuipcIpc::resultText_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0u << "Okay";
    QTest::newRow("11") << 11u << "IPC timed out all retries";
    QTest::newRow("14") << 14u << "Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC";
    QTest::newRow("16, the last") << 16u << "Wert nicht im Bereich";
    QTest::newRow("17") << 17u << "Unknown result code 17";
    QTest::newRow("largest") << 0xFFFFFFFFu << "Unknown result code 4294967295";
}

void tst_FsuipcIpc::resultText()
{
    QFETCH(quint32, code);
    QFETCH(QString, text);

    QCOMPARE(QString::fromStdWString(FsuipcIpc::resultText(code)), text);
}

void tst_FsuipcIpc::batchesFromTwoThreads()
{
    QVERIFY(openLink());
    m_fake->put32(0x0100, 0xAAAA0001);
    m_fake->put32(0x0200, 0xBBBB0002);

    constexpr int kBatches = 30;
    std::atomic<int> wrong{0};
    const auto run = [&](std::uint32_t offset, std::uint32_t expected) {
        for (int n = 0; n < kBatches; ++n) {
            std::lock_guard<std::mutex> lock(FsuipcIpc::linkMutex());
            std::uint32_t value = 0;
            std::uint32_t code = 0xFF;
            const bool done = FsuipcIpc::read(offset, 4, &value, code) && FsuipcIpc::process(code);
            if (!done || value != expected)
                ++wrong;
        }
    };
    std::thread first(run, 0x0100, 0xAAAA0001u);
    std::thread second(run, 0x0200, 0xBBBB0002u);
    first.join();
    second.join();

    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(tst_FsuipcIpc)

#include "tst_fsuipcipc.moc"
