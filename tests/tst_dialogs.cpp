/*
 * Qt Test cases for the settings dialog, the about dialog and the status bar. Each case builds the
 * widget directly and finds its children by object name. Layout checks are table driven: the form
 * _data slots add formrows rows, and formrows::verify checks the built dialog against them.
 * Behaviour checks drive the real widgets with clicks and typed keys, then read a Settings object
 * back to see what was stored and when. File-picker cases use onNextModal to catch the modal
 * QFileDialog, record how it was opened, and accept or reject it.
 */
#include "dlgaboutme.h"
#include "dlgsettings.h"
#include "formrows.h"
#include "linkstate.h"
#include "modaldialogs.h"
#include "settings.h"
#include "statusbar.h"
#include "widgettestmain.h"
#include "workfolder.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSslSocket>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include <memory>

#include <zlib.h>

// Test object run by the test main macro at the end. Its private slots are the test functions, and
// each slot ending in _data supplies the rows for the slot of the same name without the suffix.
class tst_Dialogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsForm_data();
    void settingsForm();
    void settingsFieldsShowTheSettings();
    void folderChooser_data();
    void folderChooser();
    void typedPathsAreNotStored();
    void programSwitches_data();
    void programSwitches();
    void minimizeToTrayNeedsATray_data();
    void minimizeToTrayNeedsATray();
    void screenshotOfTheTraySettings();
    void aboutForm_data();
    void aboutForm();
    void aboutVersionLines();
    void statusBarWidgets();
    void statusBarServerText_data();
    void statusBarServerText();

private:
    // Scratch folder, replaced in init and released in cleanup. Only folderChooser uses it,
    // creating stored and picked folders inside it.
    std::unique_ptr<WorkFolder> m_folder;
};

namespace {

// Finds a descendant of type T by its Latin-1 object name. findChild returns null when nothing
// matches, and callers use the result directly, so each name they pass must exist in the form.
template <typename T>
T *childOf(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

void tst_Dialogs::init()
{
    // A new WorkFolder for every run, so files made by one row are not seen by the next.
    m_folder = std::make_unique<WorkFolder>();
}

void tst_Dialogs::cleanup()
{
    m_folder.reset();
}

void tst_Dialogs::settingsForm_data()
{
    // Each row names a child object, its expected class, one property to read and the text that
    // property must hold. Rows that read objectName only prove the child exists with that class.
    formrows::addColumns();
    formrows::add("gridLayout", "QGridLayout", "objectName", "gridLayout");
    formrows::add("buttonBox", "QDialogButtonBox", "objectName", "buttonBox");
    formrows::add("groupBox", "QGroupBox", "title", "Paths");
    formrows::add("gridLayout_2", "QGridLayout", "objectName", "gridLayout_2");
    formrows::add("label_2", "QLabel", "text", "Path to Halvane 3.0:");
    formrows::add("label", "QLabel", "text", "Simulator folder:");
    formrows::add("lineEdit_pathToSim", "QLineEdit", "objectName", "lineEdit_pathToSim");
    formrows::add("lineEdit_pathToHalvane", "QLineEdit", "toolTip",
                  "<html><head/><body><p>e.g. C:/Program Files (x86)/Halvane 3.0</p>"
                  "<p>Only required for Halvane APP.</p></body></html>");
    formrows::add("toolButton_openFolderToSim", "QToolButton", "text", "...");
    formrows::add("toolButton_openFolderToHalvane", "QToolButton", "text", "...");
    formrows::add("groupBox_program", "QGroupBox", "title", "Program");
    formrows::add("checkBox_minimizeToTray", "QCheckBox", "text", "Minimize to tray");
    formrows::add("checkBox_startServerOnLaunch", "QCheckBox", "text", "Start the server when the program opens");
    formrows::add("checkBox_logFile", "QCheckBox", "text", "Write the log to halvane_bridge.log");
}

void tst_Dialogs::settingsForm()
{
    Settings settings;
    DlgSettings dialog(&settings);
    // The expected title is the class name itself, and the fixed size pins the form as laid out.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("DlgSettings"));
    QCOMPARE(dialog.size(), QSize(451, 282));
    formrows::verify(&dialog);
}

void tst_Dialogs::settingsFieldsShowTheSettings()
{
    Settings settings;
    {
        // With untouched Settings the fields show the default paths. The inner scope destroys this
        // first dialog before the setters run.
        DlgSettings dialog(&settings);
        QCOMPARE(childOf<QLineEdit>(&dialog, "lineEdit_pathToSim")->text(), QStringLiteral("./"));
        QCOMPARE(childOf<QLineEdit>(&dialog, "lineEdit_pathToHalvane")->text(),
                 QStringLiteral("C:/Program Files (x86)/Halvane 3.0"));
    }
    // The fields are read from Settings when a dialog is built, so a new dialog is needed to see
    // the changed values.
    settings.setPathFs(QStringLiteral("/sims/p3d"));
    settings.setInstallPath(QStringLiteral("/opt/halvane"));
    DlgSettings dialog(&settings);
    QCOMPARE(childOf<QLineEdit>(&dialog, "lineEdit_pathToSim")->text(), QStringLiteral("/sims/p3d"));
    QCOMPARE(childOf<QLineEdit>(&dialog, "lineEdit_pathToHalvane")->text(), QStringLiteral("/opt/halvane"));
}

void tst_Dialogs::programSwitches_data()
{
    // Each row chooses whether Ok or Cancel closes the dialog after all three boxes are flipped.
    QTest::addColumn<bool>("accept");
    QTest::newRow("Ok stores") << true;
    QTest::newRow("Cancel leaves") << false;
}

void tst_Dialogs::programSwitches()
{
    QFETCH(bool, accept);
    Settings settings;
    // The order of the object names matches the order of the getters in stored and the order of
    // the values in defaults.
    const char *const boxes[] = {"checkBox_minimizeToTray", "checkBox_startServerOnLaunch", "checkBox_logFile"};
    const auto stored = [&settings] {
        return QList<bool>{settings.minimizeToTray(), settings.startServerOnLaunch(), settings.logFileEnabled()};
    };
    // Defaults: minimize to tray off, start server on launch off, log file on.
    const QList<bool> defaults{false, false, true};
    {
        // A desktop with a tray, so every switch can be flipped.
        DlgSettings dialog(&settings, true);
        // Each box must show its default before one click flips it.
        for (int i = 0; i < 3; ++i) {
            auto *box = childOf<QCheckBox>(&dialog, boxes[i]);
            QCOMPARE(box->isChecked(), defaults.at(i));
            box->click();
        }
        // Nothing is stored before the dialog closes.
        QCOMPARE(stored(), defaults);
        // Ok or Cancel closes the dialog, and the end of the scope destroys it before the stored
        // values are compared.
        if (accept)
            childOf<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        else
            childOf<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    }
    // Every default inverted by the single click on each box.
    const QList<bool> flipped{true, true, false};
    QCOMPARE(stored(), accept ? flipped : defaults);
    // A fresh dialog reads Settings again, so its boxes show the stored state: flipped after Ok,
    // defaults after Cancel.
    DlgSettings again(&settings, true);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(childOf<QCheckBox>(&again, boxes[i])->isChecked(), (accept ? flipped : defaults).at(i));
}

void tst_Dialogs::minimizeToTrayNeedsATray_data()
{
    QTest::addColumn<bool>("askDesktop"); // the dialog asks the desktop itself
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray") << false << true;
    QTest::newRow("no tray") << false << false;
    // This row uses the one-argument constructor and expects whatever QSystemTrayIcon reports, so
    // its expectation depends on the machine running the test.
    QTest::newRow("this desktop") << true << QSystemTrayIcon::isSystemTrayAvailable();
}

void tst_Dialogs::minimizeToTrayNeedsATray()
{
    QFETCH(bool, askDesktop);
    QFETCH(bool, tray);
    Settings settings;
    settings.setMinimizeToTray(true);
    // The ternary only chooses a constructor. Both branches give a unique_ptr, so the dialog lives
    // to the end of the function.
    const auto dialog = askDesktop ? std::make_unique<DlgSettings>(&settings)
                                   : std::make_unique<DlgSettings>(&settings, tray);
    auto *box = childOf<QCheckBox>(dialog.get(), "checkBox_minimizeToTray");
    // Without a tray the box is disabled, and its tooltip says why instead of describing the tray
    // behaviour.
    QCOMPARE(box->isEnabled(), tray);
    QCOMPARE(box->toolTip(), tray ? QStringLiteral("A minimized window goes to the tray; the tray icon brings it back")
                                  : QStringLiteral("This desktop has no system tray"));
    // The stored choice still shows, and Ok keeps it.
    QVERIFY(box->isChecked());
    // Ok on a disabled but checked box must still leave the stored choice true.
    childOf<QDialogButtonBox>(dialog.get(), "buttonBox")->button(QDialogButtonBox::Ok)->click();
    QVERIFY(settings.minimizeToTray());
}

void tst_Dialogs::screenshotOfTheTraySettings()
{
    Settings settings;
    settings.setMinimizeToTray(true);
    settings.setStartServerOnLaunch(true);
    settings.setPathFs(QStringLiteral("/sims/Prepar3D v4"));
    DlgSettings dialog(&settings);
    // The dialog is shown and exposed before grab so the image holds rendered pixels.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = dialog.grab().toImage();
    QVERIFY(!shot.isNull());
    // HALVANE_ARTIFACT_DIR comes from the build, and mkpath creates the folder when it is missing
    // so save can succeed.
    QDir().mkpath(QStringLiteral(HALVANE_ARTIFACT_DIR));
    QVERIFY(shot.save(QStringLiteral(HALVANE_ARTIFACT_DIR "/settings-tray.png")));
}

void tst_Dialogs::folderChooser_data()
{
    // Columns: the tool button to click, its line edit, the chooser's expected title and single
    // filter, the file to create and pick, whether the chooser is accepted, and whether the field
    // is cleared first.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("fieldEmpty");

    const QString sim = "toolButton_openFolderToSim", simField = "lineEdit_pathToSim";
    const QString halvane = "toolButton_openFolderToHalvane", halvaneField = "lineEdit_pathToHalvane";
    const QString simCaption = "Simulator folder", simFilter = "FSX/P3D (Prepar3D.exe fsx.exe)";
    const QString halvaneCaption = "Path to Halvane 3.0", halvaneFilter = "Halvane 3.0 (Halvanev3.exe)";
    // Each button gets three rows: accepted with text in the field, accepted with the field
    // cleared, and cancelled.
    QTest::newRow("sim accepted") << sim << simField << simCaption << simFilter << "Prepar3D.exe" << true << false;
    QTest::newRow("sim accepted, empty field")
        << sim << simField << simCaption << simFilter << "fsx.exe" << true << true;
    QTest::newRow("sim cancelled") << sim << simField << simCaption << simFilter << "fsx.exe" << false << false;
    QTest::newRow("halvane accepted") << halvane << halvaneField << halvaneCaption << halvaneFilter
                                      << "Halvanev3.exe" << true << false;
    QTest::newRow("halvane accepted, empty field")
        << halvane << halvaneField << halvaneCaption << halvaneFilter << "Halvanev3.exe" << true << true;
    QTest::newRow("halvane cancelled") << halvane << halvaneField << halvaneCaption << halvaneFilter
                                       << "Halvanev3.exe" << false << false;
}

void tst_Dialogs::folderChooser()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, caption);
    QFETCH(QString, filter);
    QFETCH(QString, executable);
    QFETCH(bool, accept);
    QFETCH(bool, fieldEmpty);

    QDir work(m_folder->path());
    QVERIFY(work.mkpath(QStringLiteral("stored")));
    QVERIFY(work.mkpath(QStringLiteral("picked")));
    // An empty file is enough, because the chooser only needs an existing file to select.
    QFile exe(work.filePath(QStringLiteral("picked/") + executable));
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.close();
    const QString stored = work.filePath(QStringLiteral("stored"));
    // The button name decides which Settings getter holds the path under test and which one must
    // stay untouched.
    const bool isSim = button.contains(QStringLiteral("Sim"));

    Settings settings;
    // Both paths start at stored, so the path the button does not own can be checked as unchanged
    // afterwards.
    settings.setPathFs(stored);
    settings.setInstallPath(stored);
    DlgSettings dialog(&settings);
    auto *edit = dialog.findChild<QLineEdit *>(field);
    if (fieldEmpty)
        edit->clear();
    else
        edit->setText(work.path());
    // The chooser opens at the field's text, or at the stored setting when the field is empty. For
    // example, a cleared field gives <work>/stored, otherwise <work>.
    const QString expectedStart = QDir(fieldEmpty ? stored : work.path()).absolutePath();

    QString seenCaption, seenStart;
    QStringList seenFilters;
    QFileDialog::FileMode seenMode = QFileDialog::AnyFile;
    // Registered before the click because the file dialog is modal. The handler records how the
    // dialog was opened before it accepts or rejects it, which ends the blocking click.
    onNextModal<QFileDialog>([&](QFileDialog *files) {
        seenCaption = files->windowTitle();
        seenStart = files->directory().absolutePath();
        seenFilters = files->nameFilters();
        seenMode = files->fileMode();
        if (accept)
            pickInFileDialog(files, exe.fileName());
        else
            files->reject();
    });
    QTest::mouseClick(dialog.findChild<QToolButton *>(button), Qt::LeftButton);

    QCOMPARE(seenCaption, caption);
    QCOMPARE(seenStart, expectedStart);
    QCOMPARE(seenFilters, QStringList{filter});
    // ExistingFile mode lets only an existing file be chosen, which is why the executable is
    // created first.
    QCOMPARE(seenMode, QFileDialog::ExistingFile);

    // The folder holding the file is kept, not the file itself: <work>/picked/<executable> gives
    // <work>/picked.
    const QString picked = QFileInfo(exe.fileName()).absolutePath();
    const QString storedNow = isSim ? settings.pathFs() : settings.installPath();
    const QString otherNow = isSim ? settings.installPath() : settings.pathFs();
    // After a cancel the field keeps what it had: empty, or the work folder path.
    QCOMPARE(edit->text(), accept ? picked : (fieldEmpty ? QString() : work.path()));
    QCOMPARE(storedNow, accept ? picked : stored);
    QCOMPARE(otherNow, stored);

    // Stored at once: cancelling the dialog afterwards takes nothing back.
    dialog.reject();
    // Settings are synced and read back through a second Settings object, which must see the
    // picked folder even though the dialog was rejected.
    settings.sync();
    Settings reread;
    QCOMPARE(isSim ? reread.pathFs() : reread.installPath(), accept ? picked : stored);
}

void tst_Dialogs::typedPathsAreNotStored()
{
    Settings settings;
    DlgSettings dialog(&settings);
    // keyClicks types into the fields, and these edits must not reach Settings even when Ok is
    // pressed. Only the folder chooser writes the paths.
    QTest::keyClicks(childOf<QLineEdit>(&dialog, "lineEdit_pathToSim"), QStringLiteral("/typed"));
    QTest::keyClicks(childOf<QLineEdit>(&dialog, "lineEdit_pathToHalvane"), QStringLiteral("/typed"));
    childOf<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    // Accepted confirms that Ok closed the dialog, so the unchanged paths do not come from a
    // cancel.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(settings.pathFs(), QStringLiteral("./"));
    QCOMPARE(settings.installPath(), QStringLiteral("C:/Program Files (x86)/Halvane 3.0"));
}

void tst_Dialogs::aboutForm_data()
{
    formrows::addColumns();
    formrows::add("gridLayout", "QGridLayout", "objectName", "gridLayout");
    formrows::add("gridLayout_2", "QGridLayout", "objectName", "gridLayout_2");
    formrows::add("buttonBox", "QDialogButtonBox", "objectName", "buttonBox");
    // Boolean properties are compared through their text form.
    formrows::add("label_icon", "QLabel", "scaledContents", "true");
    formrows::add("label_AppName", "QLabel", "text", "Halvane-Bridge");
    formrows::add("label_version", "QLabel", "text", "v 3.00.1");
    formrows::add("label_edition", "QLabel", "objectName", "label_edition");
    formrows::add("plainTextEdit_infos", "QPlainTextEdit", "readOnly", "true");
}

void tst_Dialogs::aboutForm()
{
    DlgAboutMe about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About me"));
    QCOMPARE(about.size(), QSize(369, 357));
    QVERIFY(!about.windowIcon().isNull());
    formrows::verify(&about);
}

void tst_Dialogs::aboutVersionLines()
{
    DlgAboutMe about;
    auto *name = childOf<QLabel>(&about, "label_AppName");
    QCOMPARE(name->font().family(), QStringLiteral("Arial"));
    QCOMPARE(name->font().pointSize(), 14);
    QVERIFY(name->font().bold());
    // The icon label must hold a loaded picture, read by value through the ReturnByValue overload.
    QVERIFY(!childOf<QLabel>(&about, "label_icon")->pixmap(Qt::ReturnByValue).isNull());

    // setVersionText replaces the version label, and addServerApiVersion adds the last info line.
    about.setVersionText(QStringLiteral("v3.0.0.1"));
    about.addServerApiVersion(QStringLiteral("3.3"));
    QCOMPARE(childOf<QLabel>(&about, "label_version")->text(), QStringLiteral("v3.0.0.1"));

    const QStringList lines = childOf<QPlainTextEdit>(&about, "plainTextEdit_infos")->toPlainText().split('\n');
    // Five lines: SSL build version, SSL runtime version, zlib, Qt, and the server API version.
    QCOMPARE(lines.size(), 5);
    // What the libraries in this process report, never a version fixed at writing time.
    if (!QSslSocket::sslLibraryBuildVersionString().isEmpty())
        QCOMPARE(lines.at(0), QSslSocket::sslLibraryBuildVersionString());
    // The SSL lines are compared only when Qt reports a value, so a build without an SSL backend
    // still passes.
    if (!QSslSocket::sslLibraryVersionString().isEmpty())
        QCOMPARE(lines.at(1), QSslSocket::sslLibraryVersionString());
    QCOMPARE(lines.at(2), QStringLiteral("zlib ") + QString::fromLatin1(zlibVersion()));
    QCOMPARE(lines.at(3), QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    // The version passed as 3.3 is shown with a v prefix.
    QCOMPARE(lines.at(4), QStringLiteral("Server API: v3.3"));
}

void tst_Dialogs::statusBarWidgets()
{
    StatusBar bar;
    // Labels are counted among direct children only, but the progress bar is searched at any
    // depth.
    const auto labels = bar.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    const auto progress = bar.findChildren<QProgressBar *>();
    QCOMPARE(labels.size(), 2);
    QCOMPARE(bar.serverText(), QStringLiteral("Stopped \u00B7 simulator not connected"));
    QCOMPARE(progress.size(), 1);
    // The progress bar starts hidden.
    QVERIFY(progress.first()->isHidden());
    QCOMPARE(progress.first()->alignment(), Qt::Alignment(Qt::AlignCenter));

    bar.setVersionText(QStringLiteral("v3.12.4"));
    QCOMPARE(bar.versionText(), QStringLiteral("v3.12.4"));
    // Finds the version label by its text, so the check does not depend on the order of the
    // children.
    QLabel *version = labels.last()->text() == QStringLiteral("v3.12.4") ? labels.last() : labels.first();
    QCOMPARE(version->text(), QStringLiteral("v3.12.4"));
    QCOMPARE(version->alignment(), Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(version->margin(), 4);
}

void tst_Dialogs::statusBarServerText_data()
{
    QTest::addColumn<int>("clients"); // -1: stopping
    QTest::addColumn<int>("simulator");
    QTest::addColumn<QString>("text");
    // The simulator column is an int that holds LinkState values. The rows show 0 clients and 2
    // clients in the plural, but 1 client in the singular.
    QTest::newRow("no client") << 0 << LinkState::NotConnected
                               << "Listening on 127.0.0.1:23500 \u00B7 0 clients \u00B7 simulator not connected";
    QTest::newRow("one client") << 1 << LinkState::Connected
                                << "Listening on 127.0.0.1:23500 \u00B7 1 client \u00B7 simulator connected";
    QTest::newRow("not answering") << 2 << LinkState::NotAnswering
                                   << "Listening on 127.0.0.1:23500 \u00B7 2 clients \u00B7 simulator not answering";
    QTest::newRow("stopping") << -1 << LinkState::Connected << "Stopping";
}

void tst_Dialogs::statusBarServerText()
{
    QFETCH(int, clients);
    QFETCH(int, simulator);
    QFETCH(QString, text);
    StatusBar bar;
    bar.setVersionText(QStringLiteral("v3.12.4"));
    // A negative client count marks the stopping row, which has no address or counts.
    if (clients < 0)
        bar.showStopping();
    else
        bar.showListening(QStringLiteral("127.0.0.1:23500"), clients, simulator);
    QCOMPARE(bar.serverText(), text);
    // One dot, U+00B7, between the parts.
    QCOMPARE(bar.serverText().count(QChar(0x00B7)), clients < 0 ? 0 : 2);
    // Changing the server text leaves the version label unchanged.
    QCOMPARE(bar.versionText(), QStringLiteral("v3.12.4"));
    bar.showStopped();
    // showStopped returns to the same text the bar starts with.
    QCOMPARE(bar.serverText(), QStringLiteral("Stopped \u00B7 simulator not connected"));
}

// Builds main for this widget test. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
HALVANE_WIDGET_TEST_MAIN(tst_Dialogs)
#include "tst_dialogs.moc"
