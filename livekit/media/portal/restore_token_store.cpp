#include "portal/restore_token_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace quorva::livekit::media::portal {

namespace {
constexpr qint64 maxTokenBytes = 4096;
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}  // namespace

RestoreTokenStore::RestoreTokenStore(QString path) : path_(std::move(path)) {
    if (path_.isEmpty()) {
        path_ = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                QStringLiteral("/screen-cast-token");
    }
}

QString RestoreTokenStore::load() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(maxTokenBytes)).trimmed();
}

void RestoreTokenStore::save(const QString& token) const {
    if (token.isEmpty()) {
        QFile::remove(path_);
        return;
    }
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // Written beside and renamed over, so a reader never sees half a token; created
    // owner-only, and narrowed again in case the umask or an old file widened it.
    const QString partial = path_ + QStringLiteral(".partial");
    QFile::remove(partial);
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly, ownerOnly)) {
        return;
    }
    file.setPermissions(ownerOnly);
    const bool written = file.write(token.toUtf8()) >= 0 && file.flush();
    file.close();
    if (!written || ::rename(QFile::encodeName(partial).constData(),
                             QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(partial);
    }
}

}  // namespace quorva::livekit::media::portal
