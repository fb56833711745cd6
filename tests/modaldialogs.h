#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <functional>

// Acts on the next modal dialog of type T once it is up, from inside its exec() loop.
// When none comes, whatever modal dialog is up is rejected so that the test goes on and
// fails on what it expected instead of hanging.
template <typename T>
void onNextModal(std::function<void(T *)> action, int triesLeft = 500)
{
    QTimer::singleShot(10, [action, triesLeft] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<T *>(modal)) {
            action(dialog);
            return;
        }
        if (triesLeft > 0) {
            onNextModal<T>(action, triesLeft - 1);
            return;
        }
        if (auto *other = qobject_cast<QDialog *>(modal))
            other->reject();
    });
}

// Picks path in a widget file dialog and accepts it, the way a user types a name: the
// dialog's own selection fills in only once its folder model has loaded, too late for a test.
inline void pickInFileDialog(QFileDialog *dialog, const QString &path)
{
    auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (dialog->fileMode() == QFileDialog::Directory) {
        // With no name typed, a folder dialog answers the folder it shows.
        dialog->setDirectory(path);
        if (nameEdit)
            nameEdit->clear();
    } else {
        const QFileInfo file(path);
        dialog->setDirectory(file.absolutePath());
        if (nameEdit)
            nameEdit->setText(file.fileName());
    }
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own accept() is protected
}

// Picks path in the next file dialog, or cancels the dialog when path is empty.
inline void answerNextFileDialog(const QString &path)
{
    onNextModal<QFileDialog>([path](QFileDialog *dialog) {
        if (path.isEmpty())
            dialog->reject();
        else
            pickInFileDialog(dialog, path);
    });
}
