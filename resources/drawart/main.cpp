// halvane-drawart ICON.png LOGO.jpg: draws the window icon and the about-box logo.
// halvane-drawart --hicolor FOLDER: the icon in the sizes desktops look for, as FOLDER/NxN/apps/.
// The art is code so that a fresh clone builds it and no binary image lives in git.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <cmath>
#include <cstdio>

namespace {

const QColor kInk(0x1d, 0x35, 0x57);        // navy: reads on amber and on white
const QColor kAmberTop(0xff, 0xd8, 0x9e);   // the style sheet's warm gradient, so icon and window match
const QColor kAmberMid(0xff, 0xc1, 0x51);
const QColor kAmberBottom(0xf5, 0xa0, 0x1a);
const QColor kRim(0xc2, 0x6f, 0x00);

QPainterPath cloudPath(QPointF c, qreal s)
{
    QPainterPath cloud;
    cloud.setFillRule(Qt::WindingFill);
    cloud.addEllipse(QPointF(c.x() - 0.55 * s, c.y() + 0.10 * s), 0.42 * s, 0.42 * s);
    cloud.addEllipse(QPointF(c.x() + 0.02 * s, c.y() - 0.22 * s), 0.58 * s, 0.58 * s);
    cloud.addEllipse(QPointF(c.x() + 0.62 * s, c.y() + 0.14 * s), 0.38 * s, 0.38 * s);
    cloud.addRoundedRect(QRectF(c.x() - 0.95 * s, c.y() + 0.05 * s, 1.95 * s, 0.47 * s), 0.23 * s, 0.23 * s);
    return cloud.simplified();
}

// Top view of an airliner, nose up, about one unit long, centred on the origin.
QPainterPath planePath()
{
    QPainterPath plane;
    plane.setFillRule(Qt::WindingFill);
    plane.addRoundedRect(QRectF(-0.07, -0.50, 0.14, 1.00), 0.07, 0.07);
    plane.addPolygon(QPolygonF({{-0.06, -0.14}, {0.06, -0.14}, {0.50, 0.10}, {0.50, 0.19},
                                {0.06, 0.07}, {-0.06, 0.07}, {-0.50, 0.19}, {-0.50, 0.10}}));
    plane.addPolygon(QPolygonF({{-0.05, 0.30}, {0.05, 0.30}, {0.22, 0.43}, {0.22, 0.49},
                                {0.05, 0.44}, {-0.05, 0.44}, {-0.22, 0.49}, {-0.22, 0.43}}));
    return plane.simplified();
}

// The mark, drawn in a 128 x 128 design space scaled onto target.
void drawMark(QPainter &p, const QRectF &target)
{
    p.save();
    p.translate(target.topLeft());
    p.scale(target.width() / 128.0, target.height() / 128.0);

    // Tile
    const QRectF tile(4, 4, 120, 120);
    QLinearGradient warm(tile.topLeft(), tile.bottomLeft());
    warm.setColorAt(0.0, kAmberTop);
    warm.setColorAt(0.75, kAmberMid);
    warm.setColorAt(1.0, kAmberBottom);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 26, 26);
    p.setPen(QPen(kRim, 2.5));
    p.setBrush(warm);
    p.drawPath(tilePath);

    // Soft light from the top left, kept inside the tile
    p.save();
    p.setClipPath(tilePath);
    QRadialGradient glow(QPointF(34, 22), 70);
    glow.setColorAt(0.0, QColor(255, 255, 255, 110));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawRect(tile);
    p.restore();

    // Tied arch bridge: arch, hangers, deck
    const qreal deckY = 92;
    const QPointF archCentre(64, deckY);
    const qreal archRadius = 46;
    p.setBrush(Qt::NoBrush);
    // Few hangers: more turn to mud when the icon is scaled to 16 px.
    p.setPen(QPen(kInk, 4, Qt::SolidLine, Qt::RoundCap));
    for (qreal x : {41.0, 64.0, 87.0}) {
        const qreal dx = x - archCentre.x();
        const qreal top = archCentre.y() - std::sqrt(archRadius * archRadius - dx * dx);
        p.drawLine(QPointF(x, top + 3), QPointF(x, deckY));
    }
    QPainterPath arch;
    arch.arcMoveTo(QRectF(archCentre.x() - archRadius, archCentre.y() - archRadius, 2 * archRadius, 2 * archRadius), 180);
    arch.arcTo(QRectF(archCentre.x() - archRadius, archCentre.y() - archRadius, 2 * archRadius, 2 * archRadius), 180, -180);
    p.setPen(QPen(kInk, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arch);
    p.setPen(QPen(kInk, 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, deckY), QPointF(116, deckY));

    // Water under the bridge
    p.setPen(QPen(QColor(255, 255, 255, 200), 3.5, Qt::SolidLine, Qt::RoundCap));
    QPainterPath wave;
    wave.moveTo(30, 107);
    wave.cubicTo(38, 102, 46, 112, 54, 107);
    wave.cubicTo(62, 102, 70, 112, 78, 107);
    wave.cubicTo(86, 102, 94, 112, 98, 108);
    p.drawPath(wave);

    // Weather on the left, flight on the right, the bridge between them
    const QPainterPath cloud = cloudPath(QPointF(30, 30), 15);
    p.setPen(QPen(kInk, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(cloud);

    QTransform toPlane;
    toPlane.translate(98, 30);
    toPlane.rotate(45);
    toPlane.scale(36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPath(toPlane.map(planePath()));

    p.restore();
}

QImage drawIcon(int size = 128)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawMark(p, image.rect());
    return image;
}

// Largest pixel size at which every line fits the width; fonts differ between machines.
QFont fittedFont(const QStringList &lines, qreal width, qreal maxPixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Bold);
    for (int px = int(maxPixels); px > 6; --px) {
        font.setPixelSize(px);
        const QFontMetricsF metrics(font);
        bool fits = true;
        for (const QString &line : lines)
            fits = fits && metrics.horizontalAdvance(line) <= width;
        if (fits)
            break;
    }
    return font;
}

QImage drawLogo()
{
    QImage image(256, 128, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient paper(0, 0, 0, 128);
    paper.setColorAt(0.0, Qt::white);
    paper.setColorAt(1.0, QColor(0xff, 0xf1, 0xd9));
    p.fillRect(image.rect(), paper);

    drawMark(p, QRectF(6, 8, 112, 112));

    const QStringList lines{QStringLiteral("Halvane"), QStringLiteral("Bridge")};
    const QRectF textArea(124, 14, 124, 100);
    const QFont font = fittedFont(lines, textArea.width(), 34);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal lineHeight = metrics.ascent() + metrics.descent() * 0.4;
    qreal baseline = textArea.center().y() - lineHeight + metrics.ascent();
    p.setPen(kInk);
    p.drawText(QPointF(textArea.left(), baseline), lines[0]);
    baseline += lineHeight;
    p.setPen(kRim);
    p.drawText(QPointF(textArea.left(), baseline), lines[1]);
    return image;
}

bool save(const QImage &image, const QString &path, const QByteArray &format)
{
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        std::fprintf(stderr, "halvane-drawart: Qt cannot write %s here (image format plugin missing)\n",
                     format.constData());
        return false;
    }
    QImageWriter writer(path, format);
    writer.setQuality(format == "jpg" ? 92 : -1);
    if (!writer.write(image)) {
        std::fprintf(stderr, "halvane-drawart: writing %s failed: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    // A writer can report success on a file that later reads back empty; check what landed.
    const QImage back = QImageReader(path).read();
    if (back.size() != image.size()) {
        std::fprintf(stderr, "halvane-drawart: %s does not read back as %dx%d\n", qPrintable(path),
                     image.width(), image.height());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Runs inside the build, where there may be no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    // The desktop's icon theme: one drawing for each size, none scaled from another.
    if (args.size() == 3 && args[1] == QLatin1String("--hicolor")) {
        bool ok = true;
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
            ok = QDir().mkpath(folder) && save(drawIcon(size), folder + QStringLiteral("/halvane-bridge.png"), "png") && ok;
        }
        return ok ? 0 : 1;
    }
    // The Windows programs' icon, compiled into each .exe.
    if (args.size() == 3 && args[1] == QLatin1String("--ico"))
        return save(drawIcon(64), args[2], "ico") ? 0 : 1;
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: halvane-drawart ICON.png LOGO.jpg\n       halvane-drawart --hicolor FOLDER\n"
                             "       halvane-drawart --ico ICON.ico\n");
        return 2;
    }
    const bool ok = save(drawIcon(), args[1], "png") && save(drawLogo(), args[2], "jpg");
    return ok ? 0 : 1;
}
