// The system's file picker for one file. Thread: the Qt main thread.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace quorva {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    /// Lets the person choose one file (no type filter, no start folder, default labels).
    /// Yields its full path, or none when the picker was closed without a choice.
    /// Throws when the picker cannot be shown.
    virtual QCoro::Task<std::optional<QString>> pickFile() = 0;
};

}  // namespace quorva
