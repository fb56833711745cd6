#include "widgettestmain.h"

#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

const QString kIcon = QStringLiteral(":/icons/res/Halvane_bridge_icon_128.png");
const QString kLogo = QStringLiteral(":/icons/res/Halvane_logo_mini.jpg");
const QString kStyle = QStringLiteral(":/style/mainwindow.qss");

// Collects the style sheet parser's complaints while alive; it reports through qWarning only.
class ParseWarnings
{
public:
    ParseWarnings() { previous = qInstallMessageHandler(&ParseWarnings::handle); }
    ~ParseWarnings()
    {
        qInstallMessageHandler(previous);
        messages().clear();
    }
    static QStringList &messages()
    {
        static QStringList captured;
        return captured;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (message.contains(QLatin1String("Could not parse")))
            messages().append(message);
    }
    QtMessageHandler previous = nullptr;
};

QString loadStyleSheet()
{
    QFile file(kStyle);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

class ExposedGroupBox : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;
    QStyleOptionGroupBox option() const
    {
        QStyleOptionGroupBox opt;
        initStyleOption(&opt);
        return opt;
    }
};

// The window the style sheet is written for: every widget kind it paints.
struct StyledWindow
{
    QMainWindow window;
    QToolBar *toolBar = window.addToolBar(QStringLiteral("Main"));
    QSplitter *splitter = new QSplitter(Qt::Vertical);
    ExposedGroupBox *groupBox = new ExposedGroupBox(QStringLiteral("Connection"));

    explicit StyledWindow(const QString &styleSheet)
    {
        window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("E&xit"));
        toolBar->addAction(QStringLiteral("Start"));
        window.statusBar()->showMessage(QStringLiteral("Listening"));
        auto *layout = new QVBoxLayout(groupBox);
        layout->addWidget(new QWidget);
        splitter->addWidget(groupBox);
        splitter->addWidget(new QWidget);
        window.setCentralWidget(splitter);
        window.resize(480, 360);
        window.setStyleSheet(styleSheet);
        window.show();
        QCoreApplication::processEvents();
    }
};

// Amber to pale orange, as in the icon's tile and the style sheet's warm gradient.
bool isWarm(QRgb c)
{
    return qRed(c) >= 230 && qRed(c) > qGreen(c) && qGreen(c) > qBlue(c) && qGreen(c) >= 140
        && qBlue(c) <= 170;
}

bool isBlueish(QRgb c)
{
    return qBlue(c) >= 245 && qRed(c) < qBlue(c) && qRed(c) < 245;
}

QRgb middlePixel(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void imageLoads_data();
    void imageLoads();
    void iconIsARoundedTile();
    void styleSheetParses_data();
    void styleSheetParses();
    void styleSheetPaintsTheWindow_data();
    void styleSheetPaintsTheWindow();
    void statusBarHasAGreyTopLine();
    void groupBoxTitleSitsCentredAboveTheFrame();
};

void TestResources::imageLoads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");  // invalid: any non-empty size

    QTest::newRow("window icon") << kIcon << QByteArray("png") << QSize(128, 128);
    QTest::newRow("about logo") << kLogo << QByteArray("jpeg") << QSize();
}

void TestResources::imageLoads()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);

    QImageReader reader(path);
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    if (size.isValid())
        QCOMPARE(image.size(), size);
    QVERIFY(image.width() > 0 && image.height() > 0);

    // Drawn art, not a blank canvas: many distinct colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));
}

void TestResources::iconIsARoundedTile()
{
    const QImage icon(kIcon);
    QVERIFY(icon.hasAlphaChannel());
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(127, 127)), 0);
    QCOMPARE(qAlpha(icon.pixel(64, 64)), 255);
    QVERIFY(isWarm(icon.pixel(64, 118)));
}

void TestResources::styleSheetParses_data()
{
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<bool>("parses");

    QTest::newRow("mainwindow.qss") << loadStyleSheet() << true;
    // Proves the capture hears the parser, so the row above cannot pass by deafness.
    QTest::newRow("stray brace") << QStringLiteral("QStatusBar { border-top: 1px solid gray; } }") << false;
}

void TestResources::styleSheetParses()
{
    QFETCH(QString, styleSheet);
    QFETCH(bool, parses);

    QVERIFY(!styleSheet.trimmed().isEmpty());
    ParseWarnings warnings;
    StyledWindow styled(styleSheet);
    for (QWidget *widget : styled.window.findChildren<QWidget *>())
        widget->ensurePolished();
    QCOMPARE(ParseWarnings::messages().isEmpty(), parses);
}

void TestResources::styleSheetPaintsTheWindow_data()
{
    QTest::addColumn<bool>("styled");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("colour");

    QTest::newRow("menu bar") << true << QStringLiteral("menuBar") << QStringLiteral("warm");
    QTest::newRow("status bar") << true << QStringLiteral("statusBar") << QStringLiteral("warm");
    QTest::newRow("splitter handle") << true << QStringLiteral("splitterHandle") << QStringLiteral("warm");
    QTest::newRow("tool bar") << true << QStringLiteral("toolBar") << QStringLiteral("blue");
    // Qt's own look is neither, so the rows above see the sheet's colours, not the default's.
    QTest::newRow("unstyled status bar") << false << QStringLiteral("statusBar") << QStringLiteral("plain");
    QTest::newRow("unstyled tool bar") << false << QStringLiteral("toolBar") << QStringLiteral("plain");
}

void TestResources::styleSheetPaintsTheWindow()
{
    QFETCH(bool, styled);
    QFETCH(QString, widget);
    QFETCH(QString, colour);

    StyledWindow window(styled ? loadStyleSheet() : QString());
    QWidget *target = nullptr;
    if (widget == QLatin1String("menuBar"))
        target = window.window.menuBar();
    else if (widget == QLatin1String("statusBar"))
        target = window.window.statusBar();
    else if (widget == QLatin1String("splitterHandle"))
        target = window.splitter->handle(1);
    else
        target = window.toolBar;
    QVERIFY(target);

    const QRgb pixel = middlePixel(target);
    const QByteArray seen = QColor(pixel).name().toLatin1();
    if (colour == QLatin1String("warm"))
        QVERIFY2(isWarm(pixel), seen);
    else if (colour == QLatin1String("blue"))
        QVERIFY2(isBlueish(pixel), seen);
    else
        QVERIFY2(!isWarm(pixel) && !isBlueish(pixel), seen);
}

void TestResources::statusBarHasAGreyTopLine()
{
    StyledWindow styled(loadStyleSheet());
    const QImage bar = styled.window.statusBar()->grab().toImage();
    const QColor line = bar.pixelColor(bar.width() / 2, 0);
    QCOMPARE(line, QColor(QStringLiteral("gray")));  // the style sheet's name, not Qt::gray
    QVERIFY(isWarm(bar.pixel(bar.width() / 2, 1)));
}

void TestResources::groupBoxTitleSitsCentredAboveTheFrame()
{
    StyledWindow styled(loadStyleSheet());
    ExposedGroupBox *box = styled.groupBox;
    const QStyleOptionGroupBox option = box->option();
    const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const QRect frame = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);

    QVERIFY(title.isValid());
    QVERIFY2(box->rect().contains(title), "title clipped by the box");
    QVERIFY2(title.bottom() < frame.top(), "frame border runs through the title");
    QVERIFY(title.width() >= box->fontMetrics().horizontalAdvance(box->title()));
    QVERIFY(qAbs(title.center().x() - box->width() / 2) <= 1);
}

HALVANE_WIDGET_TEST_MAIN(TestResources)
#include "tst_resources.moc"
