// Where received files are saved. Thread: any.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace quorva {

class DownloadsFolder {
public:
    virtual ~DownloadsFolder() = default;
    /// The person's Downloads folder, or none when the system names none.
    virtual std::optional<QString> downloads() = 0;
    /// The application's documents folder, used when there is no Downloads folder.
    virtual std::optional<QString> documents() = 0;

    /// The folders QStandardPaths names (creating Downloads when it is missing).
    static std::shared_ptr<DownloadsFolder> create();
};

}  // namespace quorva
