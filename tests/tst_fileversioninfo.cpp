#include "buildversion.h"
#include "fileversion.h"
#include "fileversioninfo.h"
#include "pefixture.h"
#include "versionblock.h"
#include "winapi.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

using pefixture::Format;
using pefixture::Resources;

Q_DECLARE_METATYPE(Format)

namespace {

// Where a node with this key starts in a block (its key follows the 6-byte header).
int nodeAt(const QByteArray &block, const char16_t *key)
{
    const std::u16string text(key);
    return block.indexOf(QByteArray(reinterpret_cast<const char *>(text.data()), int(text.size() * 2))) - 6;
}

const platform::VersionStrings kStrings = {
    {L"FileVersion", L"3.1.2.4"}, {L"ProductName", L"Halvane Br\u00fccke \U0001D11E"}, {L"Comments", L""}};

// Reads the file's block the way a Windows caller does; empty when there is none.
std::unique_ptr<char[]> readBlock(const QString &path)
{
    const std::wstring name = path.toStdWString();
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), nullptr);
    std::unique_ptr<char[]> data(size ? new char[size] : nullptr);
    if (data && !GetFileVersionInfoW(name.c_str(), 0, size, data.get()))
        data.reset();
    return data;
}

} // namespace

class tst_FileVersionInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fileVersion_data();
    void fileVersion();
    void translation_data();
    void translation();
    void noVersion_data();
    void noVersion();
    void damagedFiles_data();
    void damagedFiles();
    void nothingLoaded();
    void runningProgram_data();
    void runningProgram();
    void moduleFileName();
    void stringValues_data();
    void stringValues();
    void textEndingTheBlock_data();
    void textEndingTheBlock();
    void shortBuffersStayInside();

private:
    QString write(const QString &name, const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
    QLocale m_locale;
};

void tst_FileVersionInfo::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A locale that groups thousands and writes decimals with a comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void tst_FileVersionInfo::cleanupTestCase()
{
    QLocale::setDefault(m_locale);
}

QString tst_FileVersionInfo::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void tst_FileVersionInfo::fileVersion_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<QList<int>>("version");
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<QString>("commas");

    QTest::newRow("3.1.2.4") << Format::Pe32Plus << QList<int>{3, 1, 2, 4} << "3.12.4" << "3,1,2,4";
    QTest::newRow("3.0.0.1") << Format::Pe32Plus << QList<int>{3, 0, 0, 1} << "3.00.1" << "3,0,0,1";
    QTest::newRow("large numbers") << Format::Pe32Plus << QList<int>{10, 20, 300, 4000} << "10.20300.4000"
                                   << "10,20,300,4000";
    QTest::newRow("largest numbers") << Format::Pe32Plus << QList<int>{65535, 65535, 65535, 65535}
                                     << "65535.6553565535.65535" << "65535,65535,65535,65535";
    QTest::newRow("PE32") << Format::Pe32 << QList<int>{3, 1, 2, 4} << "3.12.4" << "3,1,2,4";
}

void tst_FileVersionInfo::fileVersion()
{
    QFETCH(Format, format);
    QFETCH(QList<int>, version);
    QFETCH(QString, dotted);
    QFETCH(QString, commas);

    const auto block = platform::makeVersionBlock(WORD(version[0]), WORD(version[1]), WORD(version[2]), WORD(version[3]));
    const QString path = write("program.exe", pefixture::make(block, Resources::Version, format).bytes);
    FileVersionInfo info;
    QVERIFY(info.load(path));
    QCOMPARE(info.fileVersion(true), dotted);
    QCOMPARE(info.fileVersion(false), commas);
}

void tst_FileVersionInfo::translation_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<quint32>("translation");

    QTest::newRow("German, Windows-1252") << 0x0407 << 0x04E4 << quint32(0x040704E4);
    QTest::newRow("US English, Unicode") << 0x0409 << 0x04B0 << quint32(0x040904B0);
    QTest::newRow("all bits") << 0xFFFF << 0xFFFF << quint32(0xFFFFFFFF);
}

void tst_FileVersionInfo::translation()
{
    QFETCH(int, language);
    QFETCH(int, codePage);
    QFETCH(quint32, translation);

    const auto block = platform::makeVersionBlock(3, 1, 2, 4, WORD(language), WORD(codePage), kStrings);
    const QString path = write("program.exe", pefixture::make(block).bytes);
    FileVersionInfo info;
    QVERIFY(info.load(path));
    QCOMPARE(info.translation(), translation);
}

void tst_FileVersionInfo::noVersion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DWORD>("error");

    const auto block = platform::makeVersionBlock(3, 1, 2, 4);
    QTest::newRow("missing file") << "missing.exe" << false << QByteArray() << ERROR_FILE_NOT_FOUND;
    QTest::newRow("folder") << "." << false << QByteArray() << ERROR_ACCESS_DENIED;
    QTest::newRow("empty file") << "empty.exe" << true << QByteArray() << ERROR_RESOURCE_DATA_NOT_FOUND;
    QTest::newRow("text file") << "readme.txt" << true << QByteArray("MZ is how a program starts.\n")
                               << ERROR_RESOURCE_DATA_NOT_FOUND;
    QTest::newRow("no resources") << "plain.exe" << true << pefixture::make(block, Resources::None).bytes
                                  << ERROR_RESOURCE_DATA_NOT_FOUND;
    QTest::newRow("other resource type only")
        << "manifest.exe" << true << pefixture::make(block, Resources::OtherType).bytes << ERROR_RESOURCE_TYPE_NOT_FOUND;
}

void tst_FileVersionInfo::noVersion()
{
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(QByteArray, bytes);
    QFETCH(DWORD, error);

    const QString path = create ? write(name, bytes) : m_dir->filePath(name);
    QVERIFY(!path.isEmpty());
    SetLastError(ERROR_SUCCESS);
    DWORD handle = 1;
    QCOMPARE(GetFileVersionInfoSizeW(path.toStdWString().c_str(), &handle), DWORD(0));
    QCOMPARE(GetLastError(), error);
    QCOMPARE(handle, DWORD(0));

    FileVersionInfo info;
    QVERIFY(!info.load(path));
    QCOMPARE(info.fileVersion(true), QString());
    QCOMPARE(info.fileVersion(false), QString());
    QCOMPARE(info.translation(), quint32(0));
}

void tst_FileVersionInfo::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const auto rawBlock = platform::makeVersionBlock(3, 1, 2, 4, 0x0409, 1200, kStrings);
    const pefixture::Image image = pefixture::make(rawBlock);
    const QByteArray &good = image.bytes;
    const QByteArray block(rawBlock.data(), int(rawBlock.size()));
    const int optionalSize = image.sectionTable - image.optionalHeader;

    // A file cut at each structure's start and one byte before its end.
    const struct
    {
        const char *name;
        int start;
        int size;
    } structures[] = {
        {"DOS header", 0, 64},
        {"PE header", image.peHeader, 24},
        {"optional header", image.optionalHeader, optionalSize},
        {"section table", image.sectionTable, 40},
        {"root directory", image.resources, 24},
        {"name directory", image.nameDirectory, 24},
        {"language directory", image.languageDirectory, 24},
        {"data entry", image.dataEntry, 16},
        {"version block", image.versionBlock, int(block.size())},
    };
    for (const auto &s : structures) {
        QTest::addRow("cut at %s", s.name) << good.left(s.start);
        QTest::addRow("cut in %s", s.name) << good.left(s.start + s.size - 1);
    }

    const auto patched = [&](int at, quint32 value, int bytes = 4) {
        QByteArray b = good;
        if (bytes == 2)
            pefixture::put16(b, at, quint16(value));
        else
            pefixture::put32(b, at, value);
        return b;
    };
    const int coff = image.peHeader + 4;
    const int section = image.sectionTable;
    const int resources = image.resources;
    QTest::newRow("PE header past the end") << patched(0x3C, 0x7FFFFFF0);
    QTest::newRow("PE header at 4 GiB") << patched(0x3C, 0xFFFFFFFF);
    QTest::newRow("no PE signature") << patched(image.peHeader, 0x0000584E);
    QTest::newRow("unknown optional header") << patched(image.optionalHeader, 0x30B, 2);
    QTest::newRow("no optional header") << patched(coff + 16, 0, 2);
    QTest::newRow("optional header past the end") << patched(coff + 16, 0xFFFF, 2);
    QTest::newRow("two data directories") << patched(image.resourceDirectory - 2 * 8 - 4, 2);
    QTest::newRow("no sections") << patched(coff + 2, 0, 2);
    QTest::newRow("section table past the end") << patched(coff + 2, 0xFFFF, 2);
    QTest::newRow("section moved away") << patched(section + 12, 0x5000);
    QTest::newRow("section data past the end") << patched(section + 20, 0x7FFFFFFF);
    QTest::newRow("resource directory outside") << patched(image.resourceDirectory, 0xFFFFFFF0);
    QTest::newRow("resource directory in headers") << patched(image.resourceDirectory, 0x10);
    QTest::newRow("resource directory too small") << patched(image.resourceDirectory + 4, 8);
    QTest::newRow("root entries past the end") << patched(resources + 14, 0xFFFF, 2);
    QTest::newRow("type entry leads to data") << patched(resources + 20, 0x18);
    QTest::newRow("name directory outside") << patched(resources + 20, 0xFFFFFFF0);
    QTest::newRow("name directory is the root") << patched(image.nameDirectory + 20, 0x80000000);
    QTest::newRow("no language") << patched(image.languageDirectory + 14, 0, 2);
    QTest::newRow("language entry leads to a directory") << patched(image.languageDirectory + 20, 0x80000048);
    QTest::newRow("data outside") << patched(image.dataEntry, 0xFFFFFFF0);
    QTest::newRow("data in headers") << patched(image.dataEntry, 0x10);
    QTest::newRow("data of no size") << patched(image.dataEntry + 4, 0);
    QTest::newRow("data of 4 GiB") << patched(image.dataEntry + 4, 0xFFFFFFFF);
    QTest::newRow("data past the section") << patched(image.dataEntry + 4, quint32(block.size() + 0x1000));
    QTest::newRow("block shorter than a header") << patched(image.versionBlock, 4, 2);
    QTest::newRow("block of another key") << patched(image.versionBlock + 6, 'X', 2);
    QTest::newRow("fixed info past the block") << patched(image.versionBlock + 2, 0xFFFF, 2);
    const int var = image.versionBlock + nodeAt(block, u"VarFileInfo");
    const int translation = image.versionBlock + nodeAt(block, u"Translation");
    QTest::newRow("VarFileInfo past the block") << patched(var, 0xFFFF, 2);
    QTest::newRow("Translation past its parent") << patched(translation, 0xFFFF, 2);
    QTest::newRow("Translation without its key's end") << patched(translation, 6 + 4, 2);
    QTest::newRow("Translation of one WORD") << patched(translation + 2, 2, 2);
}

void tst_FileVersionInfo::damagedFiles()
{
    QFETCH(QByteArray, bytes);

    const QString path = write("damaged.exe", bytes);
    QVERIFY(!path.isEmpty());
    FileVersionInfo info;
    QVERIFY(!info.load(path));
    QCOMPARE(info.fileVersion(true), QString());
    QCOMPARE(info.translation(), quint32(0));
}

void tst_FileVersionInfo::nothingLoaded()
{
    FileVersionInfo info;
    QCOMPARE(info.fileVersion(true), QString());
    QCOMPARE(info.fileVersion(false), QString());
    QCOMPARE(info.translation(), quint32(0));

    // A failed load leaves nothing of the one before.
    const QString path = write("program.exe", pefixture::make(platform::makeVersionBlock(3, 1, 2, 4)).bytes);
    QVERIFY(info.load(path));
    QVERIFY(!info.fileVersion(true).isEmpty());
    QVERIFY(!info.load(m_dir->filePath("missing.exe")));
    QCOMPARE(info.fileVersion(true), QString());
    QCOMPARE(info.fileVersion(false), QString());
    QCOMPARE(info.translation(), quint32(0));
}

void tst_FileVersionInfo::runningProgram_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("empty name") << QString();
    QTest::newRow("own path") << QCoreApplication::applicationFilePath();
}

void tst_FileVersionInfo::runningProgram()
{
    QFETCH(QString, name);

    const QString major = QString::number(platform::kVersionMajor);
    const QString minor = QString::number(platform::kVersionMinor);
    const QString patch = QString::number(platform::kVersionPatch);
    const QString build = QString::number(platform::kVersionBuild);

    FileVersionInfo info;
    QVERIFY(info.load(name));
    QCOMPARE(info.fileVersion(true), major + '.' + minor + patch + '.' + build);
    QCOMPARE(info.fileVersion(false), QStringList({major, minor, patch, build}).join(','));
    QCOMPARE(info.translation(), quint32(0x040904B0));

    const auto data = readBlock(QCoreApplication::applicationFilePath());
    QVERIFY(data);
    void *value = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(data.get(), L"\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
    QCOMPARE(QString::fromWCharArray(static_cast<const wchar_t *>(value)),
             QStringList({major, minor, patch, build}).join('.'));
}

void tst_FileVersionInfo::moduleFileName()
{
    const std::wstring expected = QCoreApplication::applicationFilePath().toStdWString();
    wchar_t path[4096];
    QCOMPARE(GetModuleFileNameW(nullptr, path, 4096), DWORD(expected.size()));
    QCOMPARE(std::wstring(path), expected);

    wchar_t shortPath[5];
    SetLastError(ERROR_SUCCESS);
    QCOMPARE(GetModuleFileNameW(nullptr, shortPath, 5), DWORD(5));
    QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    QCOMPARE(std::wstring(shortPath), expected.substr(0, 4));

    int other = 0;
    QCOMPARE(GetModuleFileNameW(&other, path, 4096), DWORD(0));
    QCOMPARE(GetLastError(), ERROR_MOD_NOT_FOUND);
}

void tst_FileVersionInfo::stringValues_data()
{
    QTest::addColumn<QString>("subBlock");
    QTest::addColumn<int>("valueLength"); // of FileVersion; -1: as written
    QTest::addColumn<QString>("text");    // null: not found

    const QString fileVersion = QStringLiteral("\\StringFileInfo\\040704E4\\FileVersion");
    QTest::newRow("FileVersion") << fileVersion << -1 << "3.1.2.4";
    QTest::newRow("length without the NUL") << fileVersion << 7 << "3.1.2.4";
    QTest::newRow("length in bytes") << fileVersion << 16 << "3.1.2.4";
    QTest::newRow("any ASCII case") << "\\stringfileinfo\\040704e4\\FILEVERSION" << -1 << "3.1.2.4";
    QTest::newRow("beyond the BMP") << "\\StringFileInfo\\040704E4\\ProductName" << -1
                                    << QString::fromWCharArray(L"Halvane Br\u00fccke \U0001D11E");
    QTest::newRow("empty text") << "\\StringFileInfo\\040704E4\\Comments" << -1 << "";
    QTest::newRow("key cut short") << "\\StringFileInfo\\040704E4\\FileVersio" << -1 << QString();
    QTest::newRow("key too long") << "\\StringFileInfo\\040704E4\\FileVersionX" << -1 << QString();
    QTest::newRow("other table") << "\\StringFileInfo\\040904B0\\FileVersion" << -1 << QString();
    QTest::newRow("no such value") << "\\VarFileInfo\\Comments" << -1 << QString();
}

void tst_FileVersionInfo::stringValues()
{
    QFETCH(QString, subBlock);
    QFETCH(int, valueLength);
    QFETCH(QString, text);

    const auto block = platform::makeVersionBlock(3, 1, 2, 4, 0x0407, 0x04E4, kStrings);
    pefixture::Image image = pefixture::make(block);
    if (valueLength >= 0) {
        const int node = nodeAt(QByteArray(block.data(), int(block.size())), u"FileVersion");
        pefixture::put16(image.bytes, image.versionBlock + node + 2, quint16(valueLength));
    }
    const QString path = write("program.exe", image.bytes);
    const DWORD size = GetFileVersionInfoSizeW(path.toStdWString().c_str(), nullptr);
    const auto data = readBlock(path);
    QVERIFY(data);

    void *value = nullptr;
    UINT length = 0;
    const BOOL found = VerQueryValueW(data.get(), subBlock.toStdWString().c_str(), &value, &length);
    QCOMPARE(bool(found), !text.isNull());
    if (!found)
        return;
    const auto *chars = static_cast<const wchar_t *>(value);
    QVERIFY(static_cast<const void *>(chars) >= data.get());
    QVERIFY(static_cast<const void *>(chars + length) <= data.get() + size);
    QCOMPARE(length, UINT(text.toStdWString().size() + 1));
    QVERIFY(chars[length - 1] == L'\0');
    QCOMPARE(QString::fromWCharArray(chars, int(length) - 1), text);
}

void tst_FileVersionInfo::textEndingTheBlock_data()
{
    QTest::addColumn<int>("valueLength");

    QTest::newRow("without a NUL") << 2;
    QTest::newRow("counted in bytes") << 4;
}

// The widened text's NUL has no UTF-16 unit of its own to stand for: it must still fit.
void tst_FileVersionInfo::textEndingTheBlock()
{
    QFETCH(int, valueLength);

    const auto full = platform::makeVersionBlock(3, 1, 2, 4);
    QByteArray block(full.data(), int(full.size()));
    block.truncate(nodeAt(block, u"VarFileInfo"));
    const int text = block.size();
    block += QByteArray(16, '\0');
    pefixture::put16(block, text, 16);
    pefixture::put16(block, text + 2, quint16(valueLength));
    pefixture::put16(block, text + 4, 1);
    pefixture::put16(block, text + 6, 'X');
    pefixture::put16(block, text + 12, 'a');
    pefixture::put16(block, text + 14, 'b');
    pefixture::put16(block, 0, quint16(block.size()));

    const QString path = write("program.exe", pefixture::make(std::vector<char>(block.begin(), block.end())).bytes);
    const auto data = readBlock(path);
    QVERIFY(data);
    void *value = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(data.get(), L"\\X", &value, &length));
    QCOMPARE(length, UINT(3));
    QCOMPARE(QString::fromWCharArray(static_cast<const wchar_t *>(value)), QStringLiteral("ab"));
}

void tst_FileVersionInfo::shortBuffersStayInside()
{
    const auto block = platform::makeVersionBlock(3, 1, 2, 4, 0x0407, 0x04E4, kStrings);
    const std::wstring path = write("program.exe", pefixture::make(block).bytes).toStdWString();
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    QVERIFY(size > 0);
    const wchar_t *subBlocks[] = {L"\\", L"\\VarFileInfo\\Translation", L"\\StringFileInfo\\040704E4\\ProductName"};

    // Exactly as many bytes as given, so that a sanitizer sees any read past them.
    for (DWORD length = 0; length <= size; ++length) {
        const auto data = std::make_unique<char[]>(length);
        SetLastError(ERROR_SUCCESS);
        if (!GetFileVersionInfoW(path.c_str(), 0, length, data.get())) {
            QVERIFY2(length < size, qPrintable(QString::number(length)));
            QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            continue;
        }
        int answered = 0;
        for (const wchar_t *subBlock : subBlocks) {
            void *value = nullptr;
            UINT valueLength = 0;
            if (!VerQueryValueW(data.get(), subBlock, &value, &valueLength))
                continue;
            ++answered;
            const std::size_t unit = subBlock == subBlocks[2] ? sizeof(wchar_t) : 1;
            const char *begin = static_cast<const char *>(value);
            QVERIFY2(begin >= data.get() && begin + valueLength * unit <= data.get() + length,
                     qPrintable(QString::number(length)));
        }
        if (length == size)
            QCOMPARE(answered, 3);
    }
}

QTEST_GUILESS_MAIN(tst_FileVersionInfo)
#include "tst_fileversioninfo.moc"
