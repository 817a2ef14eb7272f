// DownloadsFolder on QStandardPaths.
#include "platform/downloads_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace quorva {
namespace {

std::optional<QString> usable(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    // Qt names a Downloads folder even where none was ever made; make it, or report none.
    if (path.isEmpty() || !QDir().mkpath(path)) {
        return std::nullopt;
    }
    return path;
}

class QtDownloadsFolder final : public DownloadsFolder {
public:
    std::optional<QString> downloads() override { return usable(QStandardPaths::DownloadLocation); }
    std::optional<QString> documents() override {
        return usable(QStandardPaths::DocumentsLocation);
    }
};

}  // namespace

std::shared_ptr<DownloadsFolder> DownloadsFolder::create() {
    return std::make_shared<QtDownloadsFolder>();
}

}  // namespace quorva
