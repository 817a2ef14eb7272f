#include "plugins/qt_file_picker.h"

#include <qcoro/qcorosignal.h>
#include <QFileDialog>

#include <memory>

namespace quorva::host {

QCoro::Task<std::optional<QString>> QtFilePicker::pickFile() {
    auto dialog = std::make_unique<QFileDialog>(parent_.data());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QPointer<QFileDialog> guard = dialog.get();
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QFileDialog::finished);
    if (!guard || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first();
}

}  // namespace quorva::host
