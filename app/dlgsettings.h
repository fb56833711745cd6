#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;
class Settings;

namespace Ui {
class DlgSettings;
}

// Where the bridge finds the simulator and the client product, and how the program behaves.
// A folder is stored the moment it is picked; the program's switches when Ok is pressed.
class DlgSettings : public QDialog
{
    Q_OBJECT

public:
    // What the simulator's folder is called wherever the program names it.
    static QString simFolderName() { return QStringLiteral("Simulator folder"); }

    explicit DlgSettings(Settings *settings, QWidget *parent = nullptr);
    // trayAvailable: whether the desktop has a tray to minimize to.
    DlgSettings(Settings *settings, bool trayAvailable, QWidget *parent = nullptr);
    ~DlgSettings() override;

private:
    void storeSwitches();
    void chooseSimFolder();
    void chooseHalvaneFolder();
    // The folder of the executable the user picks, or an empty text when cancelled.
    QString chooseFolder(QLineEdit *field, const QString &storedFolder, const QString &caption,
                         const QString &nameFilter);

    std::unique_ptr<Ui::DlgSettings> ui;
    Settings *m_settings;
};
