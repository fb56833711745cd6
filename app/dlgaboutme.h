#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class DlgAboutMe;
}

// The about box: the program's version and the versions of the libraries actually in use.
class DlgAboutMe : public QDialog
{
    Q_OBJECT

public:
    explicit DlgAboutMe(QWidget *parent = nullptr);
    ~DlgAboutMe() override;

    void setVersionText(const QString &text);
    void addServerApiVersion(const QString &version);

private:
    std::unique_ptr<Ui::DlgAboutMe> ui;
};
