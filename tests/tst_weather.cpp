/*
 * Drives the weather text decoders with messages built from keyed fields and compares what they
 * produce against expectations assembled independently. ToNewWeather::FromString is checked byte
 * by byte against an Image of the fixed-size record. ToXPWeather::FromString, XPWeather::Wind and
 * Wind::ToWind are checked through text descriptions of every value, and each test also compares
 * the captured reports with the exact lines expected. The builders key(), fields(), firstItem(),
 * group() and message() lay text out the way the decoders read it, so most rows change one field
 * or separator of a full message. Further tests feed malformed, shuffled and decimal-comma-locale
 * input and check invariants that must hold for any text.
 */
#include "debugoutput.h"
#include "newweather.h"
#include "wind.h"
#include "xpweather.h"

#include "debugcapture.h"
#include "shuffledfragments.h"

#include <QtTest>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Registers the types fetched with QFETCH so they can serve as QTest data columns.
Q_DECLARE_METATYPE(XPWeather)
Q_DECLARE_METATYPE(ToXPWeather::WindLayers)
Q_DECLARE_METATYPE(std::vector<XPWindLayer>)
Q_DECLARE_METATYPE(Wind)

namespace {

// Builds the exact report text one decoder is expected to emit, newlines included, so rows compare
// captured output character for character; a row expecting several reports concatenates several of
// these.
QByteArray debugLine(const char *decoder, const char *what)
{
    return QByteArray("\nError in ") + decoder + " - " + what + "\n";
}

// In the rows below, kBadSubscript follows a header or cloud group with too few fields, and
// kBadPosition follows a field shorter than its key or a missing group or brace.
const char *const kBadSubscript = "invalid vector<T> subscript";
const char *const kBadPosition = "invalid string position";

// The decoders skip keys by length only, so any key of the right length will do: "kk..k=".
QByteArray key(int length)
{
    // The length counts the '=': key(4) gives "kkk=" and key(1) gives just "=", which is what the
    // first header field uses.
    return QByteArray(length - 1, 'k') + '=';
}

// Fields joined by ':', each with the key length given for its position; extra fields get "k=".
QByteArray fields(const std::vector<int> &keyLengths, const QList<QByteArray> &values)
{
    QList<QByteArray> parts;
    for (int i = 0; i < values.size(); ++i)
        parts << key(std::size_t(i) < keyLengths.size() ? keyLengths[std::size_t(i)] : 2) + values[i];
    // No separator is added at either end, so callers put '{', '|', '}' or ':' around the result
    // themselves.
    return parts.join(':');
}

// The same item with the field at index cut to one character, shorter than any key.
QByteArray withShortField(const QByteArray &item, int index)
{
    QList<QByteArray> parts = item.split(':');
    // Field 0 of a first item carries the '{', so cutting it would drop the brace as well; the
    // rows cut later fields.
    parts[index] = "k";
    return parts.join(':');
}

// Key lengths per field, '=' included, for the header and the four layer groups; their sizes 19,
// 4, 9, 3 and 11 are the field counts of a full header and of a full item in each group.
const std::vector<int> kHeaderKeys = {1, 5, 10, 5, 8, 8, 4, 4, 5, 10, 6, 6, 9, 9, 6, 9, 9, 10, 13};
const std::vector<int> kTempKeys = {4, 4, 12, 4};
const std::vector<int> kWindKeys = {9, 6, 5, 4, 11, 6, 9, 11, 9};
const std::vector<int> kVisKeys = {9, 9, 6};
const std::vector<int> kCloudKeys = {9, 9, 4, 6, 5, 11, 6, 11, 11, 11, 9};

using Layers = QList<QList<QByteArray>>;

// A group's first item, "{" included. The '{' counts against the first key, so that key is one
// character shorter for its value to be read, as the client writes it.
QByteArray firstItem(std::vector<int> keyLengths, const QList<QByteArray> &values)
{
    // With kTempKeys the first key drops from "kkk=" to "kk=", so "{kk=1000" still has four
    // characters before the value, as every later item does.
    keyLengths[0] -= 1;
    return '{' + fields(keyLengths, values);
}

// "{" + layers joined by '|' + "}".
QByteArray group(const std::vector<int> &keyLengths, const Layers &layers)
{
    // An empty group is "{}", which message() uses for any group a row leaves out.
    if (layers.isEmpty())
        return "{}";
    QByteArray text = firstItem(keyLengths, layers[0]);
    for (int i = 1; i < layers.size(); ++i)
        text += '|' + fields(keyLengths, layers[i]);
    return text + '}';
}

QByteArray message(const QList<QByteArray> &header, const Layers &temps, const Layers &winds, const Layers &vis,
                   const Layers &clouds)
{
    // The header's last field runs straight into the temperature group's '{' with no ':' between
    // them, while the four groups are separated by ':'; rows that drop or glue groups rely on this
    // layout.
    return fields(kHeaderKeys, header) + group(kTempKeys, temps) + ':' + group(kWindKeys, winds) + ':' +
           group(kVisKeys, vis) + ':' + group(kCloudKeys, clouds);
}

// A full header of nineteen fields; the last four, 2, 2, 2 and 1, agree with the layer counts of
// kTemps, kWinds, kClouds and kVis, in the order kHeaderBytes places them at 52, 248, 636 and 908.
const QList<QByteArray> kHeader = {"2",      "3",    "123456789", "EDDF", "5",     "2",   "50.0333",
                                   "8.5706", "364",  "1700000000", "1019", "-3",   "30000", "100",
                                   "9999",   "2",    "2",          "2",    "1"};

// Two temperature, two wind, one visibility and two cloud layers, each with the full field count
// of its group.
const Layers kTemps = {{"1000", "15", "8", "9"}, {"3000", "9", "5", "3"}};
const Layers kWinds = {{"1500", "12", "18", "270", "2", "1", "10", "20", "30"},
                       {"5000", "25", "0", "280", "0", "3", "11", "21", "31"}};
const Layers kVis = {{"10000", "5000", "20000"}};
const Layers kClouds = {{"3000", "2500", "6", "1", "2", "3", "4", "500", "5", "6", "7"},
                        {"8000", "7500", "2", "8", "9", "10", "11", "600", "12", "13", "14"}};

// Expected record images: the initial record with the given bytes written over it.

QByteArray littleEndian(qint64 value, int width)
{
    // Writes the low width bytes of value, least significant first: -3 at width 2 gives ff ff, and
    // 70000 at width 2 keeps only 70000 - 65536 = 4464.
    QByteArray bytes;
    for (int i = 0; i < width; ++i)
        bytes.append(char((quint64(value) >> (8 * i)) & 0xFF));
    return bytes;
}

QByteArray float64(double value)
{
    // memcpy copies the double's bit pattern into an integer without reading it through a mistyped
    // pointer, giving the eight little-endian bytes the record holds for latitude and longitude.
    qint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return littleEndian(bits, 8);
}

// Where each field of kHeader lands, in header order.
const QList<QPair<int, QByteArray>> kHeaderBytes = {
    {0, littleEndian(2, 2)},       {2, littleEndian(3, 2)},           {4, littleEndian(123456789, 4)},
    {8, "EDDF"},                   {12, littleEndian(5, 2)},          {14, littleEndian(2, 2)},
    {16, float64(50.0333)},        {24, float64(8.5706)},             {32, littleEndian(364, 4)},
    {36, littleEndian(1700000000, 4)}, {40, littleEndian(1019, 2)},   {42, littleEndian(-3, 2)},
    {44, littleEndian(30000, 2)},  {46, littleEndian(100, 2)},        {48, littleEndian(9999, 2)},
    {52, littleEndian(2, 4)},      {248, littleEndian(2, 4)},         {636, littleEndian(2, 4)},
    {908, littleEndian(1, 4)},
};

// Builds an expected record fluently: each call overwrites bytes of a zero-filled buffer of
// NewWeather::Size bytes and returns the image, and the conversion operator hands the result to
// differences().
class Image
{
public:
    // The initial record is zero except 1013 in the four bytes at offset 40, so rows with a short
    // header expect that value there; a full header's 1019 overwrites only the low two bytes, and
    // the high two bytes of 1013 are already zero.
    Image() { put(40, 4, 1013); }

    Image &put(int offset, int width, qint64 value) { return raw(offset, littleEndian(value, width)); }
    Image &f64(int offset, double value) { return raw(offset, float64(value)); }
    Image &raw(int offset, const QByteArray &bytes)
    {
        // The span replaced is exactly as long as the bytes written, so the image never changes
        // size.
        m_bytes.replace(offset, bytes.size(), bytes);
        return *this;
    }
    Image &layer(int offset, std::initializer_list<int> widths, const QList<qint64> &values)
    {
        // values.value() yields 0 past the end of the list, so a shorter list writes zeros over
        // the remaining fields; temp(0, {1, 2}) leaves the last two fields of slot 0 zero.
        int i = 0;
        for (int width : widths) {
            put(offset, width, values.value(i++));
            offset += width;
        }
        return *this;
    }
    // Slot layouts: a temperature layer is four 2-byte fields from 56, 8 bytes per slot; a wind
    // layer fills 16 bytes from 252; a visibility layer uses 6 of its 8 bytes from 912; a cloud
    // layer uses 15 of its 16 bytes from 640. With 24, 24, 14 and 16 slots these tables end at
    // 248, 636, 1024 and 896.
    Image &temp(int slot, const QList<qint64> &v) { return layer(56 + 8 * slot, {2, 2, 2, 2}, v); }
    Image &wind(int slot, const QList<qint64> &v) { return layer(252 + 16 * slot, {2, 2, 2, 2, 1, 1, 2, 2, 2}, v); }
    Image &vis(int slot, const QList<qint64> &v) { return layer(912 + 8 * slot, {2, 2, 2}, v); }
    Image &cloud(int slot, const QList<qint64> &v)
    {
        return layer(640 + 16 * slot, {2, 2, 2, 1, 1, 1, 1, 2, 1, 1, 1}, v);
    }

    // The first count fields of kHeader.
    Image &header(int count = 19)
    {
        // Copies kHeaderBytes in order, so header(10) expects only the first ten fields and leaves
        // the rest of the header as the initial record has it.
        for (int k = 0; k < count; ++k)
            raw(kHeaderBytes[k].first, kHeaderBytes[k].second);
        return *this;
    }

    // Layers of kTemps, kWinds, kVis and kClouds in their slots.
    Image &layers()
    {
        // These numbers repeat kTemps, kWinds, kVis and kClouds; if those lists change, these must
        // change with them.
        return temp(0, {1000, 15, 8, 9})
            .temp(1, {3000, 9, 5, 3})
            .wind(0, {1500, 12, 18, 270, 2, 1, 10, 20, 30})
            .wind(1, {5000, 25, 0, 280, 0, 3, 11, 21, 31})
            .vis(0, {10000, 5000, 20000})
            .cloud(0, {3000, 2500, 6, 1, 2, 3, 4, 500, 5, 6, 7})
            .cloud(1, {8000, 7500, 2, 8, 9, 10, 11, 600, 12, 13, 14});
    }

    operator QByteArray() const { return m_bytes; }

private:
    // Sized by NewWeather::Size, so a decoder result of another length shows up in differences()
    // as a size mismatch.
    QByteArray m_bytes = QByteArray(int(NewWeather::Size), '\0');
};

QByteArray bytesOf(const NewWeather &weather)
{
    // The local keeps the returned object alive while its data is copied out.
    const auto bytes = weather.bytes();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// The bytes that differ, so that a failure names the offsets.
QStringList differences(const QByteArray &actual, const QByteArray &expected)
{
    QStringList list;
    // A size mismatch is reported alone, since offsets cannot be matched; otherwise at most twelve
    // differing bytes are listed in hex to keep the failure message short.
    if (actual.size() != expected.size())
        return {QString("size %1, expected %2").arg(actual.size()).arg(expected.size())};
    for (int i = 0; i < actual.size() && list.size() < 12; ++i) {
        if (actual[i] != expected[i])
            list << QString("offset %1: %2, expected %3")
                        .arg(i)
                        .arg(quint8(actual[i]), 2, 16, QChar('0'))
                        .arg(quint8(expected[i]), 2, 16, QChar('0'));
    }
    return list;
}

// XPWeather texts, and descriptions that show every value when a comparison fails.

const std::vector<int> kXPHeaderKeys = {6, 4, 5, 4, 12, 20, 22, 18, 8, 11, 10, 11, 10, 14};
// Key lengths for the XPWeather texts: fourteen header fields, four per cloud item and six per
// keyed wind item; bare wind items carry no keys and eight numbers.
const std::vector<int> kXPCloudKeys = {5, 9, 5, 4};
const std::vector<int> kXPWindKeys = {4, 4, 6, 11, 9, 11};

// Values chosen so truncation shows: 8000.9, 12.7 and 6.9 come back from the decoder as 8000, 12
// and 6.
const QList<QByteArray> kXPHeader = {"29.5", "75000.5", "12.25", "3.5", "0.5", "1.25", "2.5",
                                     "3.75", "12.7",    "4.5",   "5.5", "6.9", "-7",   "8000.9"};

QByteArray xpMessage(const QList<QByteArray> &header, const QList<QByteArray> &cloudItems,
                     const QList<QByteArray> &windItems)
{
    // The header runs straight into the cloud group's '{', and the cloud and wind groups are
    // joined by ':'.
    return fields(kXPHeaderKeys, header) + '{' + cloudItems.join('|') + "}:{" + windItems.join('|') + '}';
}

QByteArray xpCloudItem(const QList<QByteArray> &values)
{
    return fields(kXPCloudKeys, values);
}

QByteArray xpWindItem(const QList<QByteArray> &values)
{
    return fields(kXPWindKeys, values);
}

XPWeather xpWithHeader()
{
    XPWeather w;
    // The fifteen scalars a full kXPHeader decodes to, not in header order: fields 0 to 2 fill
    // slots 0 to 2, fields 12 and 13 fill 4 and 5, fields 3 to 8 fill 6 to 11, field 11 fills 12,
    // field 10 fills 13 and field 9 fills 14, while slot 3 holds -99, which no header field
    // supplies.
    w.Scalars = {29.5f, 75000.5f, 12.25f, -99.0f, -7.0f, 8000.0f, 3.5f, 0.5f, 1.25f, 2.5f, 3.75f, 12.0f, 6.0f, 5.5f, 4.5f};
    return w;
}

XPWindLayer windLayer(std::initializer_list<float> values)
{
    XPWindLayer layer;
    // Copies only as many values as given, so a six-value keyed layer leaves the later entries of
    // Values as a default-constructed layer has them.
    std::copy(values.begin(), values.end(), layer.Values.begin());
    return layer;
}

QString number(double value)
{
    // Nine significant digits tell any two floats apart, so descriptions differ whenever the
    // values do.
    return QString::number(value, 'g', 9);
}

QString describe(const std::vector<XPWindLayer> &winds)
{
    // Compared as text, so a failure prints every value of both sides instead of a bare mismatch.
    QStringList lines;
    for (const XPWindLayer &layer : winds) {
        QStringList values;
        for (float value : layer.Values)
            values << number(value);
        lines << "wind " + values.join(' ');
    }
    return lines.join('\n');
}

QString describe(const XPWeather &w)
{
    // Cloud layers, scalars, wind layers and Text all go into the description, so comparing
    // descriptions compares every member shown here.
    QStringList lines;
    for (const XPCloudLayer &c : w.CloudLayers)
        lines << QString("cloud %1 %2 %3 %4").arg(c.Value1).arg(number(c.Value2), number(c.Value3), number(c.Value4));
    QStringList scalars;
    for (float value : w.Scalars)
        scalars << number(value);
    lines << "scalars " + scalars.join(' ') << describe(w.Winds) << "text '" + QString::fromStdString(w.Text) + "'";
    return lines.join('\n');
}

QString describe(const Wind &w)
{
    // Spare is included, so a decoder that writes it fails the comparison.
    return QString("%1 %2 %3 %4").arg(number(w.Direction), number(w.Speed), number(w.Extra), number(w.Spare));
}

Wind wind(float direction, float speed, float extra)
{
    // Spare stays as a default Wind has it.
    Wind w;
    w.Direction = direction;
    w.Speed = speed;
    w.Extra = extra;
    return w;
}

} // namespace

// Qt Test runs each private slot in turn; a slot with a matching _data slot runs once per row that
// slot adds.
class tst_Weather : public QObject
{
    Q_OBJECT

private slots:
    void newWeatherByteOrder();
    void toNewWeather_data();
    void toNewWeather();

    void toXPWeather_data();
    void toXPWeather();
    void xpWind_data();
    void xpWind();

    void toWind_data();
    void toWind();

    void decodersSurviveGarbage_data();
    void decodersSurviveGarbage();
    void decimalCommaLocale();
};

// The byte order spelt out, independent of the helpers that build the other expected images.
void tst_Weather::newWeatherByteOrder()
{
    // Ten header fields with keys of the kHeaderKeys lengths and values that make each byte
    // visible: 258 is 0x0102 so offset 0 reads 02 01, -2 at width 4 gives fe ff ff ff, and
    // 305419896 is 0x12345678 so offset 36 reads 78 56 34 12.
    const QByteArray text = "=258:kkkk=3:kkkkkkkkk=-2:kkkk=LSZH:kkkkkkk=0:kkkkkkk=0:kkk=53.63:kkk=-1.5:kkkk=-2:"
                            "kkkkkkkkk=305419896{}:{}:{}:{}";
    // The header stops at ten fields, so the decoder reports a bad subscript looking for the
    // eleventh, and offset 40 keeps the initial 1013, read as f5 03 00 00.
    DebugCapture capture;
    const QByteArray bytes = bytesOf(ToNewWeather::FromString(text.toStdString()));

    QCOMPARE(bytes.mid(0, 2).toHex(' '), QByteArray("02 01"));
    QCOMPARE(bytes.mid(4, 4).toHex(' '), QByteArray("fe ff ff ff"));
    QCOMPARE(bytes.mid(8, 4), QByteArray("LSZH"));
    // Latitude 53.63 and longitude -1.5 appear as little-endian doubles at 16 and 24.
    QCOMPARE(bytes.mid(16, 8).toHex(' '), QByteArray("71 3d 0a d7 a3 d0 4a 40"));
    QCOMPARE(bytes.mid(24, 8).toHex(' '), QByteArray("00 00 00 00 00 00 f8 bf"));
    QCOMPARE(bytes.mid(32, 4).toHex(' '), QByteArray("fe ff ff ff"));
    QCOMPARE(bytes.mid(36, 4).toHex(' '), QByteArray("78 56 34 12"));
    QCOMPARE(bytes.mid(40, 4).toHex(' '), QByteArray("f5 03 00 00"));
    QCOMPARE(capture.text(), debugLine("ToNewWeather::FromString", kBadSubscript));
}

void tst_Weather::toNewWeather_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("debug");

    const QByteArray header = fields(kHeaderKeys, kHeader);
    // full carries every group and must decode to the whole header and all layers; most rows below
    // vary one part of it.
    const QByteArray full = message(kHeader, kTemps, kWinds, kVis, kClouds);
    // Copies kHeader with one value replaced, so a row can change a single header field.
    const auto withHeaderField = [](int index, const QByteArray &value) {
        QList<QByteArray> h = kHeader;
        h[index] = value;
        return h;
    };

    // Empty text and a header with no '{' both leave the initial record untouched and report
    // nothing.
    QTest::newRow("empty text") << QByteArray() << QByteArray(Image()) << QByteArray();
    QTest::newRow("header without a brace is not read") << header << QByteArray(Image()) << QByteArray();
    QTest::newRow("full message") << full << QByteArray(Image().header().layers()) << QByteArray();
    // Twentieth and twenty-first fields before the '{' change nothing, since only nineteen header
    // fields land in the record.
    QTest::newRow("fields after the nineteenth ignored")
        << message(kHeader + QList<QByteArray>{"77", "88"}, kTemps, kWinds, kVis, kClouds)
        << QByteArray(Image().header().layers()) << QByteArray();

    // The ten fields present land, the rest keep the initial record, and the missing eleventh is
    // reported as a bad subscript.
    QTest::newRow("header of ten fields") << fields(kHeaderKeys, kHeader.mid(0, 10)) + "{}:{}:{}:{}"
                                          << QByteArray(Image().header(10))
                                          << debugLine("ToNewWeather::FromString", kBadSubscript);
    // The third field, "kkkkk=1", has seven characters where its key needs ten, so reading stops
    // with a bad position after the first two fields land.
    QTest::newRow("header field shorter than its key")
        << fields(kHeaderKeys, kHeader.mid(0, 2)) + ":kkkkk=1" + "{}:{}:{}:{}" << QByteArray(Image().header(2))
        << debugLine("ToNewWeather::FromString", kBadPosition);
    // The station takes four bytes at offset 8: "EDD" is padded with a zero byte and "EDDFX" loses
    // its fifth letter.
    QTest::newRow("three-letter station ends in a zero byte")
        << message(withHeaderField(3, "EDD"), kTemps, kWinds, kVis, kClouds)
        << QByteArray(Image().header().layers().raw(8, QByteArray("EDD\0", 4))) << QByteArray();
    QTest::newRow("station of five letters keeps four")
        << message(withHeaderField(3, "EDDFX"), kTemps, kWinds, kVis, kClouds)
        << QByteArray(Image().header().layers()) << QByteArray();
    // 53,63 reads as 53: the comma ends the number instead of acting as a decimal point.
    QTest::newRow("decimal comma ends the latitude")
        << message(withHeaderField(6, "53,63"), kTemps, kWinds, kVis, kClouds)
        << QByteArray(Image().header().layers().f64(16, 53.0)) << QByteArray();
    // The last four header fields are written as given even when they disagree with the layers
    // decoded, and the layers still fill their slots.
    QTest::newRow("counts kept when they disagree with the groups")
        << message(kHeader.mid(0, 15) + QList<QByteArray>{"2000000000", "-5", "0", "99"}, kTemps, kWinds, kVis,
                   kClouds)
        << QByteArray(Image().header().layers().put(52, 4, 2000000000).put(248, 4, -5).put(636, 4, 0).put(908, 4, 99))
        << QByteArray();
    // Each value keeps only its field's low bytes: 65537 at width 2 becomes 1, -1 becomes 0xFFFF,
    // 65536 becomes 0, 70000 becomes 4464, and at width 1 300 becomes 44 and -1 becomes 0xFF.
    QTest::newRow("values cut to their field's width")
        << message(withHeaderField(0, "65537"), {{"-1", "65535", "65536", "70000"}},
                   {{"1", "2", "3", "4", "300", "-1", "7", "8", "9"}}, {}, {})
        << QByteArray(Image()
                          .header()
                          .put(0, 2, 1)
                          .temp(0, {0xFFFF, 0xFFFF, 0, 70000 - 65536})
                          .wind(0, {1, 2, 3, 4, 300 - 256, 0xFF, 7, 8, 9}))
        << QByteArray();

    // The first item begins with the group's '{', which takes the place of a key character.
    QTest::newRow("first key as long as the others reads 0")
        << header + '{' + fields(kTempKeys, {"1000", "15", "8", "9"}) + '|' + fields(kTempKeys, {"3000", "9", "5", "3"}) +
               "}:{}:{}:{}"
        << QByteArray(Image().header().temp(0, {0, 15, 8, 9}).temp(1, {3000, 9, 5, 3})) << QByteArray();
    // The first item is just "{x", short enough to be a placeholder, so slot 0 stays zero while
    // the next item goes to slot 1.
    QTest::newRow("placeholder item keeps its slot")
        << header + "{x|" + fields(kTempKeys, {"3000", "9", "5", "3"}) + "}:{}:{}:{}"
        << QByteArray(Image().header().temp(1, {3000, 9, 5, 3})) << QByteArray();
    // Each of these items has four fields too short for their keys: parsed, it would report.
    QTest::newRow("item of ten characters is a placeholder")
        << header + "{x|1:2:3:4567}:{}:{}:{}" << QByteArray(Image().header()) << QByteArray();
    // The second item, "1:2:3:45678", is eleven characters, so it is parsed; its first field is
    // shorter than its four-character key, so NewTemp reports a bad position before writing
    // anything.
    QTest::newRow("item of eleven characters is parsed")
        << header + "{x|1:2:3:45678}:{}:{}:{}" << QByteArray(Image().header())
        << debugLine("NewWeather::NewTemp", kBadPosition);
    // Wind items of 9, 8, 9 and 10 fields: the eight- and ten-field items still take slots 1 and 3
    // but leave them zero, without a report.
    QTest::newRow("item with the wrong number of fields gives a zero layer")
        << message(kHeader, {}, {kWinds[0], kWinds[1].mid(0, 8), kWinds[1], kWinds[1] + QList<QByteArray>{"1"}}, {},
                   {})
        << QByteArray(Image().header().wind(0, {1500, 12, 18, 270, 2, 1, 10, 20, 30}).wind(2, {5000, 25, 0, 280, 0, 3, 11, 21, 31}))
        << QByteArray();
    // Cloud layers report under the wind parser's name.
    QTest::newRow("short field in a layer ends that layer only")
        << header + withShortField(firstItem(kTempKeys, {"1", "2", "3", "4"}), 2) + '|' +
               fields(kTempKeys, {"5", "6", "7", "8"}) + "}:" +
               withShortField(firstItem(kWindKeys, kWinds[0]), 3) + '|' + fields(kWindKeys, kWinds[1]) + "}:" +
               withShortField(firstItem(kVisKeys, {"1", "2", "3"}), 2) + '|' + fields(kVisKeys, kVis[0]) + "}:" +
               withShortField(firstItem(kCloudKeys, kClouds[0]), 10) + '|' + fields(kCloudKeys, kClouds[1]) + '}'
        << QByteArray(Image()
                          .header()
                          .temp(0, {1, 2})
                          .temp(1, {5, 6, 7, 8})
                          .wind(0, {1500, 12, 18})
                          .wind(1, {5000, 25, 0, 280, 0, 3, 11, 21, 31})
                          .vis(0, {1, 2})
                          .vis(1, {10000, 5000, 20000})
                          .cloud(0, {3000, 2500, 6, 1, 2, 3, 4, 500, 5, 6})
                          .cloud(1, {8000, 7500, 2, 8, 9, 10, 11, 600, 12, 13, 14}))
        << debugLine("NewWeather::NewTemp", kBadPosition) + debugLine("NewWeather::NewWind", kBadPosition) +
               debugLine("NewWeather::NewVis", kBadPosition) + debugLine("NewWeather::NewWind", kBadPosition);

    // Thirty layers per group, more than any table holds; the expected image fills only the first
    // 24 temperature, 24 wind, 14 visibility and 16 cloud slots, while the header still claims 2,
    // 2, 2 and 1.
    Layers temps, winds, vis, clouds;
    Image capacity;
    capacity.header();
    for (int i = 0; i < 30; ++i) {
        temps << QList<QByteArray>{QByteArray::number(100 + i), "1", "2", "3"};
        winds << QList<QByteArray>{QByteArray::number(200 + i), "1", "2", "3", "4", "5", "6", "7", "8"};
        vis << QList<QByteArray>{QByteArray::number(300 + i), "1", "2"};
        clouds << QList<QByteArray>{QByteArray::number(400 + i), "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        if (i < 24)
            capacity.temp(i, {100 + i, 1, 2, 3}).wind(i, {200 + i, 1, 2, 3, 4, 5, 6, 7, 8});
        if (i < 14)
            capacity.vis(i, {300 + i, 1, 2});
        if (i < 16)
            capacity.cloud(i, {400 + i, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    }
    QTest::newRow("layers past a table's capacity dropped")
        << message(kHeader, temps, winds, vis, clouds) << QByteArray(capacity) << QByteArray();

    // Dropping the wind group's '}' loses the winds and every group after them; the temperatures
    // already decoded stay, and a bad position is reported.
    QTest::newRow("missing closing brace keeps the groups before it")
        << fields(kHeaderKeys, kHeader) + group(kTempKeys, kTemps) + ":" + group(kWindKeys, kWinds).chopped(1)
        << QByteArray(Image().header().temp(0, {1000, 15, 8, 9}).temp(1, {3000, 9, 5, 3}))
        << debugLine("ToNewWeather::FromString", kBadPosition);
    // A message ending after the temperature group behaves the same way: what came before is kept.
    QTest::newRow("missing groups after the first")
        << fields(kHeaderKeys, kHeader) + group(kTempKeys, kTemps)
        << QByteArray(Image().header().temp(0, {1000, 15, 8, 9}).temp(1, {3000, 9, 5, 3}))
        << debugLine("ToNewWeather::FromString", kBadPosition);
    // The '{' right after a '}' is skipped unread, so the next '}' found comes before the next '{'.
    QTest::newRow("group glued to the one before ends reading")
        << fields(kHeaderKeys, kHeader) + group(kTempKeys, kTemps) + group(kWindKeys, kWinds) + ":" +
               group(kVisKeys, kVis) + ":" + group(kCloudKeys, kClouds)
        << QByteArray(Image().header().temp(0, {1000, 15, 8, 9}).temp(1, {3000, 9, 5, 3}))
        << debugLine("ToNewWeather::FromString", kBadPosition);
}

// Checks the whole record and the exact reports for each row of toNewWeather_data.
void tst_Weather::toNewWeather()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, debug);

    // Created before decoding, so the reports of this call end up in capture.text().
    DebugCapture capture;
    const NewWeather weather = ToNewWeather::FromString(text.toStdString());
    // Differences are listed by offset, so a failing row names the bytes instead of only saying
    // the images differ.
    const QStringList wrong = differences(bytesOf(weather), image);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    QCOMPARE(capture.text(), debug);
}

// Rows pair a text with the wind-layer mode passed to ToXPWeather::FromString: KeyedWindLayers
// reads six keyed fields per wind item, BareWindLayers eight bare numbers.
void tst_Weather::toXPWeather_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ToXPWeather::WindLayers>("windLayers");
    QTest::addColumn<XPWeather>("weather");
    QTest::addColumn<QByteArray>("debug");

    const auto keyed = ToXPWeather::KeyedWindLayers;
    const auto bare = ToXPWeather::BareWindLayers;

    const QList<QByteArray> clouds = {xpCloudItem({"1", "2500.5", "0.75", "3"}), xpCloudItem({"2", "6000", "0.5", "4"}),
                                      xpCloudItem({"3", "9000.25", "0.25", "5"})};
    const QByteArray wind1 = xpWindItem({"270", "15.5", "3", "1000", "2", "0.5"});
    const QByteArray wind2 = xpWindItem({"280", "25", "6.5", "5000", "0", "1.5"});

    // withClouds is the result expected from the full header plus three cloud items, with no
    // winds; withWinds adds the winds a row expects.
    XPWeather withClouds = xpWithHeader();
    withClouds.CloudLayers = {XPCloudLayer{1, 2500.5f, 0.75f, 3}, XPCloudLayer{2, 6000, 0.5f, 4},
                              XPCloudLayer{3, 9000.25f, 0.25f, 5}};
    const auto withWinds = [&withClouds](std::vector<XPWindLayer> winds) {
        XPWeather w = withClouds;
        w.Winds = std::move(winds);
        return w;
    };
    const XPWindLayer layer1 = windLayer({270, 15.5f, 3, 1000, 2, 0.5f});
    const XPWindLayer layer2 = windLayer({280, 25, 6.5f, 5000, 0, 1.5f});

    // Empty text and a header with no '{' give a default XPWeather without any report.
    QTest::newRow("empty text") << QByteArray() << keyed << XPWeather() << QByteArray();
    QTest::newRow("header without a brace is not read")
        << fields(kXPHeaderKeys, kXPHeader) << keyed << XPWeather() << QByteArray();
    QTest::newRow("keyed wind layers") << xpMessage(kXPHeader, clouds, {wind1, wind2}) << keyed
                                       << withWinds({layer1, layer2}) << QByteArray();
    QTest::newRow("bare-number wind layers")
        << xpMessage(kXPHeader, clouds, {"1:2:3:4:5:6:7:8", "-1.5:0:0:0:0:0:0:9.25"}) << bare
        << withWinds({windLayer({1, 2, 3, 4, 5, 6, 7, 8}), windLayer({-1.5f, 0, 0, 0, 0, 0, 0, 9.25f})})
        << QByteArray();
    // A keyed wind item of eight fields, or a bare one of six, ends the wind group quietly: layers
    // before it stay and those after it are dropped.
    QTest::newRow("keyed item of eight fields ends the wind group")
        << xpMessage(kXPHeader, clouds, {wind1, "1:2:3:4:5:6:7:8", wind2}) << keyed << withWinds({layer1})
        << QByteArray();
    QTest::newRow("bare item of six fields ends the wind group")
        << xpMessage(kXPHeader, clouds, {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6", "1:2:3:4:5:6:7:8"}) << bare
        << withWinds({windLayer({1, 2, 3, 4, 5, 6, 7, 8})}) << QByteArray();
    // "1:2:3" is short enough to be a placeholder, so it is skipped without adding a layer.
    QTest::newRow("wind placeholder skipped")
        << xpMessage(kXPHeader, clouds, {"1:2:3", wind1}) << keyed << withWinds({layer1}) << QByteArray();
    // The middle item's fourth field, "kkkkkk=4", is eight characters against an eleven-character
    // key, so that layer alone is dropped with a bad position while the layers on either side
    // survive.
    QTest::newRow("short wind field drops that layer only")
        << xpMessage(kXPHeader, clouds, {wind1, "kkk=1:kkk=2:kkkkk=3:kkkkkk=4:kkkkkkkk=5:kkkkkkkkkk=6", wind2}) << keyed
        << withWinds({layer1, layer2}) << debugLine("XPWeather::Wind", kBadPosition);

    // With only two cloud items the third cloud slot stays zero, the missing item is reported as a
    // bad subscript, and no winds are decoded.
    XPWeather twoClouds = withClouds;
    twoClouds.CloudLayers[2] = {};
    QTest::newRow("cloud group of two items")
        << xpMessage(kXPHeader, clouds.mid(0, 2), {wind1}) << keyed << twoClouds
        << debugLine("ToXPWeather::FromString", kBadSubscript);
    // A cloud item of three fields stops decoding without a report, so the third cloud and all
    // winds are missing.
    QTest::newRow("cloud item of three fields ends reading quietly")
        << xpMessage(kXPHeader, {clouds[0], clouds[1], "kkkk=3:kkkkkkkk=9000:kkkk=1", clouds[2]}, {wind1}) << keyed
        << twoClouds << QByteArray();

    // "x" leaves cloud slot 0 zero, and a fourth cloud item past the three slots is ignored while
    // the winds after it are still read.
    XPWeather placeholderCloud = withWinds({layer1});
    placeholderCloud.CloudLayers[0] = {};
    QTest::newRow("cloud placeholder stays zero, fourth cloud ignored")
        << xpMessage(kXPHeader, {"x", clouds[1], clouds[2], "kkkk=9:junk"}, {wind1}) << keyed << placeholderCloud
        << QByteArray();

    // The third field "kk" is shorter than its five-character key, so the second cloud keeps 7 and
    // 100, its last two values stay zero, and a bad position is reported.
    XPWeather shortCloud = withWinds({layer1});
    shortCloud.CloudLayers[1] = XPCloudLayer{7, 100, 0, 0};
    QTest::newRow("short cloud field keeps the layer so far")
        << xpMessage(kXPHeader, {clouds[0], "kkkk=7:kkkkkkkk=100:kk:kkk=1", clouds[2]}, {wind1}) << keyed << shortCloud
        << debugLine("XPWeather::Clouds", kBadPosition);

    // Without a wind group after the clouds, the clouds stay and a bad position is reported.
    QTest::newRow("missing wind group keeps the clouds")
        << fields(kXPHeaderKeys, kXPHeader) + '{' + clouds.join('|') + '}' << keyed << withClouds
        << debugLine("ToXPWeather::FromString", kBadPosition);

    // Only the first two scalars are set; every other member keeps the value a default XPWeather
    // has.
    XPWeather partHeader;
    partHeader.Scalars[0] = 29.5f;
    partHeader.Scalars[1] = 75000.5f;
    QTest::newRow("header of two fields")
        << fields(kXPHeaderKeys, kXPHeader.mid(0, 2)) + '{' + clouds.join('|') + "}:{" + wind1 + '}' << keyed
        << partHeader << debugLine("ToXPWeather::FromString", kBadSubscript);
    // The third header field "kk" is shorter than its five-character key, so a bad position
    // replaces the bad subscript of the row above, with the same result.
    QTest::newRow("header field shorter than its key")
        << fields(kXPHeaderKeys, kXPHeader.mid(0, 2)) + ":kk" + '{' + clouds.join('|') + "}:{" + wind1 + '}' << keyed
        << partHeader << debugLine("ToXPWeather::FromString", kBadPosition);
}

void tst_Weather::toXPWeather()
{
    QFETCH(QByteArray, text);
    QFETCH(ToXPWeather::WindLayers, windLayers);
    QFETCH(XPWeather, weather);
    QFETCH(QByteArray, debug);

    DebugCapture capture;
    // Both sides go through describe(), so a failing row prints both results in full.
    QCOMPARE(describe(ToXPWeather::FromString(text.toStdString(), windLayers)), describe(weather));
    QCOMPARE(capture.text(), debug);
}

// Rows show XPWeather::Wind reading keyed wind layers from the first '{...}' group of its text
// only.
void tst_Weather::xpWind_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<XPWindLayer>>("layers");
    QTest::addColumn<QByteArray>("debug");

    const QByteArray wind1 = xpWindItem({"270", "15.5", "3", "1000", "2", "0.5"});
    const QByteArray wind2 = xpWindItem({"280", "25", "6.5", "5000", "0", "1.5"});
    const XPWindLayer layer1 = windLayer({270, 15.5f, 3, 1000, 2, 0.5f});
    const XPWindLayer layer2 = windLayer({280, 25, 6.5f, 5000, 0, 1.5f});

    QTest::newRow("two layers") << '{' + wind1 + '|' + wind2 + '}' << std::vector<XPWindLayer>{layer1, layer2}
                                << QByteArray();
    QTest::newRow("text around the group ignored")
        << "winds:{" + wind1 + "}:{" + wind2 + '}' << std::vector<XPWindLayer>{layer1} << QByteArray();
    // After the placeholder "x" is skipped, a seven-field item ends the list, so the wind1 after
    // it is never read.
    QTest::newRow("placeholder skipped, other field count ends the list")
        << '{' + wind1 + "|x|" + wind2 + "|1:2:3:4:5:6:7|" + wind1 + '}'
        << std::vector<XPWindLayer>{layer1, layer2} << QByteArray();
    QTest::newRow("short field drops that layer only")
        << "{kkk=1:kkk=2:kkkkk=3:kkkkkk=4:kkkkkkkk=5:kkkkkkkkkk=6|" + wind2 + '}'
        << std::vector<XPWindLayer>{layer2} << debugLine("XPWeather::Wind", kBadPosition);
    // Without a '{' there is no group: the result is empty and a bad position is reported, for
    // empty text too.
    QTest::newRow("no group") << wind1 << std::vector<XPWindLayer>{} << debugLine("XPWeather::Wind", kBadPosition);
    QTest::newRow("empty text") << QByteArray() << std::vector<XPWindLayer>{}
                                << debugLine("XPWeather::Wind", kBadPosition);
}

void tst_Weather::xpWind()
{
    QFETCH(QByteArray, text);
    QFETCH(std::vector<XPWindLayer>, layers);
    QFETCH(QByteArray, debug);

    DebugCapture capture;
    QCOMPARE(describe(XPWeather::Wind(text.toStdString())), describe(layers));
    QCOMPARE(capture.text(), debug);
}

void tst_Weather::toWind_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Wind>("wind");
    QTest::addColumn<QByteArray>("debug");

    // Wind::ToWind takes exactly three fields with keys of four, six and five characters, filling
    // Direction, Speed and Extra.
    QTest::newRow("three fields") << QByteArray("dir=270:speed=15.5:gust=25") << wind(270, 15.5f, 25) << QByteArray();
    // Only key lengths matter: "abc=", "abcde=" and "abcd=" are as long as "dir=", "speed=" and
    // "gust=", so the result is the same.
    QTest::newRow("misspelt keys of the right length") << QByteArray("abc=270:abcde=15.5:abcd=25")
                                                        << wind(270, 15.5f, 25) << QByteArray();
    QTest::newRow("empty text") << QByteArray() << Wind() << QByteArray();
    // Two or four fields give a default Wind with no report.
    QTest::newRow("two fields") << QByteArray("dir=270:speed=15.5") << Wind() << QByteArray();
    QTest::newRow("four fields") << QByteArray("dir=270:speed=15.5:gust=25:dir=1") << Wind() << QByteArray();
    // A short first field leaves a default Wind, while a short third field keeps the two values
    // read before it; both report a bad position.
    QTest::newRow("short first field") << QByteArray("dir:speed=15.5:gust=25") << Wind()
                                       << debugLine("Wind::ToWind", kBadPosition);
    QTest::newRow("short third field keeps direction and speed")
        << QByteArray("dir=270:speed=15.5:gus") << wind(270, 15.5f, 0) << debugLine("Wind::ToWind", kBadPosition);
    // 15,5 reads as 15, the comma ending the number.
    QTest::newRow("decimal comma ends the number") << QByteArray("dir=270:speed=15,5:gust=25")
                                                   << wind(270, 15, 25) << QByteArray();
}

void tst_Weather::toWind()
{
    QFETCH(QByteArray, text);
    QFETCH(Wind, wind);
    QFETCH(QByteArray, debug);

    DebugCapture capture;
    // constData() is NUL-terminated, so the row's bytes reach ToWind as a C string.
    QCOMPARE(describe(Wind::ToWind(text.constData())), describe(wind));
    QCOMPARE(capture.text(), debug);
}

void tst_Weather::decodersSurviveGarbage_data()
{
    // Rows here are text no well-formed message looks like; the test checks only invariants that
    // must hold for any input.
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    // sizeof - 1 keeps the embedded NULs but drops the terminator the literal adds.
    static const char binary[] = "\0\x01\xFF{:\0|=\x80}:{\0|\0}{";
    QTest::newRow("binary with NULs") << QByteArray(binary, sizeof binary - 1);
    QTest::newRow("braces only") << QByteArray("{{{{}}}}{}{}");
    QTest::newRow("closing before opening") << QByteArray("}}}{|||{");
    QTest::newRow("missing braces") << QByteArray("kk=1:kk=2|kk=3:kk=4");
    QTest::newRow("separators only") << QByteArray(":::|||:::===");
    // Nearly every field is one character, shorter than its key, while the header and items keep
    // the field counts of both layouts so that the layer parsers are reached.
    QTest::newRow("fields shorter than their keys")
        << QByteArray("a:b:c:d:e:f:g:h:i:j:k:l:m:n:o:p:q:r:s{a:b:c:d|a:b:c:d:e:f:g:h:i|a:b:c|a:b:c:d:e:f:g:h:i:j:k}"
                      ":{a:b:c:d:e:f|1:2:3:4:5:6:7:8}:{a:b:c}:{a:b:c:d:e:f:g:h:i:j:k}");
    // Count fields at and beyond the limits of a 32-bit int, with the same layers as a full
    // message.
    QTest::newRow("huge layer counts")
        << message(kHeader.mid(0, 15) + QList<QByteArray>{"2147483647", "-2147483648", "99999999999", "-1"}, kTemps,
                   kWinds, kVis, kClouds);

    // Two thousand layers per group, far past every table's capacity.
    Layers temps, winds, vis, clouds;
    for (int i = 0; i < 2000; ++i) {
        temps << kTemps[1];
        winds << kWinds[1];
        vis << kVis[0];
        clouds << kClouds[1];
    }
    QTest::newRow("far too many layers") << message(kHeader, temps, winds, vis, clouds);

    // Fragments of real messages shuffled together, the way a torn or interleaved stream looks.
    addShuffledFragmentRows({"kkkkkkkkk=", "kkkk=", "kkkkkkkkkkk=", "=", ":", "|", "{", "}", "1000",
                                 "-1", "2000000000", "53,63", "1e400", "\xC3", QByteArray(1, '\0'),
                                 "1:2:3:4:5:6:7:8", "kkkk=1:kkkk=2:kkkkkkkkkkk=3:kkkk=4"},
                            20240612, 120, 60);
}

// Whatever the text, the bytes no field owns stay zero, which a layer written past its table
// would break, and the layers keep their shape.
void tst_Weather::decodersSurviveGarbage()
{
    QFETCH(QByteArray, text);
    const std::string input = text.toStdString();

    DebugCapture capture;
    const QByteArray bytes = bytesOf(ToNewWeather::FromString(input));
    // Bytes 50 and 51 lie between the last 2-byte header field at 48 and the field at 52, and
    // bytes 896 to 907 between the cloud table's end and the field at 908; no field writes there.
    QCOMPARE(bytes.mid(50, 2), QByteArray(2, '\0'));
    QCOMPARE(bytes.mid(896, 12), QByteArray(12, '\0'));
    // Byte 15 of every cloud slot and bytes 6 and 7 of every visibility slot lie outside their
    // layouts, so a nonzero value there means a layer wrote past its fields.
    for (std::size_t slot = 0; slot < NewWeather::CloudCapacity; ++slot)
        QCOMPARE(bytes[int(640 + 16 * slot + 15)], '\0');
    for (std::size_t slot = 0; slot < NewWeather::UpperVisCapacity; ++slot)
        QCOMPARE(bytes.mid(int(912 + 8 * slot + 6), 2), QByteArray(2, '\0'));

    // Each wind layer takes an item of its own, and a text has at most one item more than it has
    // '|' separators, so no decoder may return more layers than that.
    const int items = text.count('|') + 1;
    const auto checkWinds = [items](const std::vector<XPWindLayer> &winds) {
        QVERIFY(int(winds.size()) <= items);
        for (const XPWindLayer &layer : winds) {
            // No item reaches Values[8] onward, keyed items filling six entries and bare ones
            // eight, so those entries must keep 0, 0 and -100.
            QCOMPARE(layer.Values[8], 0.0f);
            QCOMPARE(layer.Values[9], 0.0f);
            QCOMPARE(layer.Values[10], -100.0f);
        }
    };
    // The same text goes through both wind modes and through XPWeather::Wind.
    checkWinds(ToXPWeather::FromString(input, ToXPWeather::KeyedWindLayers).Winds);
    checkWinds(ToXPWeather::FromString(input, ToXPWeather::BareWindLayers).Winds);
    checkWinds(XPWeather::Wind(input));

    QCOMPARE(Wind::ToWind(text.constData()).Spare, 0.0f);
    // ToWind is also called with a null pointer and must still return a Wind whose Spare is 0.
    QCOMPARE(Wind::ToWind(nullptr).Spare, 0.0f);

    // The layer parsers on the whole text, as a careless caller might use them: they must
    // simply return (the sanitizer build watches their memory).
    NewWeather::NewTemp(input);
    NewWeather::NewWind(input);
    NewWeather::NewVis(input);
    NewWeather::NewCloud(input);
    XPWeather::Clouds(input);
}

void tst_Weather::decimalCommaLocale()
{
    // Passing nullptr only queries; the name is copied into a std::string because the returned
    // pointer can be overwritten by the next setlocale call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Skips instead of failing when the locale is missing, since the test needs a locale whose
    // decimal separator is a comma.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        QSKIP("the de_DE.UTF-8 locale is not installed (locale-gen de_DE.UTF-8)");
    // The destructor restores the previous locale on every return, including the early return a
    // failing QCOMPARE makes, so later tests run in the original locale.
    struct Restore
    {
        std::string locale;
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore{previous};
    // Proves the locale is active: atof now takes the comma as the decimal point, so the checks
    // below show the decoders read '.' regardless.
    QCOMPARE(std::atof("1,5"), 1.5);

    const NewWeather weather = ToNewWeather::FromString(message(kHeader, kTemps, kWinds, kVis, kClouds).toStdString());
    // A parse that followed the locale would stop at the '.' and give 50 and 8.
    QCOMPARE(weather.Latitude.get(), 50.0333);
    QCOMPARE(weather.Longitude.get(), 8.5706);

    // Cloud items two and three are placeholders, so only the first cloud and the bare wind item
    // matter.
    const QList<QByteArray> clouds = {xpCloudItem({"1", "2500.5", "0.75", "3"}), "x", "x"};
    const XPWeather xp = ToXPWeather::FromString(xpMessage(kXPHeader, clouds, {"1.5:2:3:4:5:6:7:8.25"}).toStdString(),
                                                 ToXPWeather::BareWindLayers);
    QCOMPARE(xp.Scalars[0], 29.5f);
    QCOMPARE(xp.CloudLayers[0].Value2, 2500.5f);
    QCOMPARE(describe(xp.Winds), describe(std::vector<XPWindLayer>{windLayer({1.5f, 2, 3, 4, 5, 6, 7, 8.25f})}));
    // The keyed item uses the kXPWindKeys lengths, and its 1.5 and 6.5 must keep their fractions.
    QCOMPARE(describe(XPWeather::Wind("{kkk=1.5:kkk=2:kkkkk=3:kkkkkkkkkk=4:kkkkkkkk=5:kkkkkkkkkk=6.5}")),
             describe(std::vector<XPWindLayer>{windLayer({1.5f, 2, 3, 4, 5, 6.5f})}));

    // ToWind must keep its fractions under this locale too.
    QCOMPARE(describe(Wind::ToWind("dir=270.5:speed=15.5:gust=2.5")), describe(wind(270.5f, 15.5f, 2.5f)));
}

// QTEST_APPLESS_MAIN runs the tests without creating an application object, which none of them
// needs.
QTEST_APPLESS_MAIN(tst_Weather)

#include "tst_weather.moc"
