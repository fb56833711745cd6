/*
 * Lets the user point the program at the simulator's and the client's folders and set three
 * switches, all kept in the Settings object passed in by pointer. Each folder button opens a file
 * picker through chooseFolder, which reduces the picked executable to its folder, shows it in the
 * field and returns it. The button's slot then writes that folder to the settings at once, so a
 * later Cancel does not undo it. The check boxes are read back only by storeSwitches, which runs
 * on accepted, so Cancel leaves the switches as they were.
 */
#include "dlgsettings.h"
#include "ui_dlgsettings.h"

#include "halvanelog.h"
#include "settings.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSystemTrayIcon>

// Asks the desktop whether it has a tray and passes the answer on to the full constructor.
DlgSettings::DlgSettings(Settings *settings, QWidget *parent)
    : DlgSettings(settings, QSystemTrayIcon::isSystemTrayAvailable(), parent)
{
}

DlgSettings::DlgSettings(Settings *settings, bool trayAvailable, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::DlgSettings>())
    , m_settings(settings)
{
    ui->setupUi(this);
    ui->lineEdit_pathToSim->setText(m_settings->pathFs());
    ui->lineEdit_pathToHalvane->setText(m_settings->installPath());
    connect(ui->toolButton_openFolderToSim, &QToolButton::clicked, this, &DlgSettings::chooseSimFolder);
    connect(ui->toolButton_openFolderToHalvane, &QToolButton::clicked, this, &DlgSettings::chooseHalvaneFolder);
    ui->checkBox_minimizeToTray->setChecked(m_settings->minimizeToTray());
    // Without a tray a hidden window could not be brought back, so the switch is shown with its
    // stored value but cannot be changed.
    if (!trayAvailable) {
        ui->checkBox_minimizeToTray->setEnabled(false);
        ui->checkBox_minimizeToTray->setToolTip(QStringLiteral("This desktop has no system tray"));
    }
    ui->checkBox_startServerOnLaunch->setChecked(m_settings->startServerOnLaunch());
    ui->checkBox_logFile->setChecked(m_settings->logFileEnabled());
    connect(this, &QDialog::accepted, this, &DlgSettings::storeSwitches);
}

DlgSettings::~DlgSettings() = default;

void DlgSettings::storeSwitches()
{
    m_settings->setMinimizeToTray(ui->checkBox_minimizeToTray->isChecked());
    m_settings->setStartServerOnLaunch(ui->checkBox_startServerOnLaunch->isChecked());
    m_settings->setLogFileEnabled(ui->checkBox_logFile->isChecked());
}

void DlgSettings::chooseSimFolder()
{
    const QString folder = chooseFolder(ui->lineEdit_pathToSim, m_settings->pathFs(),
                                        simFolderName(),
                                        tr("FSX/P3D (Prepar3D.exe fsx.exe)"));
    if (!folder.isEmpty())
        m_settings->setPathFs(folder);
}

void DlgSettings::chooseHalvaneFolder()
{
    const QString folder = chooseFolder(ui->lineEdit_pathToHalvane, m_settings->installPath(),
                                        QStringLiteral("Path to Halvane 3.0"),
                                        tr("Halvane 3.0 (Halvanev3.exe)"));
    if (!folder.isEmpty())
        m_settings->setInstallPath(folder);
}

QString DlgSettings::chooseFolder(QLineEdit *field, const QString &storedFolder, const QString &caption,
                                  const QString &nameFilter)
{
    // The field may already hold a folder picked earlier in this dialog; only when it is empty
    // does the picker start in the stored folder.
    const QString startFolder = field->text().isEmpty() ? storedFolder : field->text();
    QFileDialog dialog(this, caption, startFolder, nameFilter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return QString();

    // The filter asks for an executable, but only its folder is kept: picking C:/Sim/fsx.exe
    // yields C:/Sim.
    const QString folder = QFileInfo(dialog.selectedFiles().value(0)).absolutePath();
    qCDebug(lcHalvane) << "Chosen folder" << folder;
    field->setText(folder);
    return folder;
}
