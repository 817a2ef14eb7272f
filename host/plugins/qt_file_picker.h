// The file picker over QFileDialog, shown without a nested event loop.
#pragma once

#include "platform/file_picker.h"

#include <QPointer>
#include <QWidget>

namespace quorva::host {

class QtFilePicker final : public FilePicker {
public:
    /// The dialog opens over `parent`, which may go away before a pick.
    explicit QtFilePicker(QWidget* parent) : parent_(parent) {}
    QCoro::Task<std::optional<QString>> pickFile() override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quorva::host
