#include "dlgaboutme.h"
#include "ui_dlgaboutme.h"

#include "halvanelog.h"

#include <QDebug>
#include <QSslSocket>

#include <zlib.h>

namespace {

// Without an SSL library the run-time text is empty; an empty line would tell the user nothing.
QString orNotAvailable(const QString &version)
{
    return version.isEmpty() ? QStringLiteral("SSL library not available") : version;
}

} // namespace

DlgAboutMe::DlgAboutMe(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::DlgAboutMe>())
{
    ui->setupUi(this);

#ifndef QT_NO_SSL
    const QString sslBuild = orNotAvailable(QSslSocket::sslLibraryBuildVersionString());
    const QString sslRunTime = orNotAvailable(QSslSocket::sslLibraryVersionString());
#else
    // A Qt built without TLS (the Windows build): the bridge itself never uses it.
    const QString sslBuild = orNotAvailable(QString());
    const QString sslRunTime = orNotAvailable(QString());
#endif
    const QString zlib = QString::fromLatin1(zlibVersion());
    qCDebug(lcHalvane) << sslBuild;
    qCDebug(lcHalvane) << sslRunTime;
    qCDebug(lcHalvane) << zlib;

    ui->plainTextEdit_infos->appendPlainText(sslBuild);
    ui->plainTextEdit_infos->appendPlainText(sslRunTime);
    ui->plainTextEdit_infos->appendPlainText(QStringLiteral("zlib %1").arg(zlib));
    ui->plainTextEdit_infos->appendPlainText(QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())));
}

DlgAboutMe::~DlgAboutMe() = default;

void DlgAboutMe::setVersionText(const QString &text)
{
    ui->label_version->setText(text);
}

void DlgAboutMe::addServerApiVersion(const QString &version)
{
    ui->plainTextEdit_infos->appendPlainText(QStringLiteral("Server API: v") + version);
}
