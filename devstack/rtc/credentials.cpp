/*
 * Keeps the API secret in a file between runs. An existing file is read; otherwise the folder is
 * created owner-only when it is missing, and the file is created exclusively with mode 0600 and
 * filled with 64 hex characters from the system random generator. Losing a creation race to
 * another process falls back to reading that process's file, and a failed write removes the
 * partial file. Every failure throws CredentialsError.
 */
#include "rtc/credentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorva::devstack {

namespace {

constexpr int secretBytes = 32;

QByteArray randomSecret() {
    // Eight 32-bit words supply the 32 random bytes; toHex then doubles them to 64 characters.
    std::array<quint32, secretBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), secretBytes).toHex();
}

QByteArray readSecret(const QString& secretFile) {
    QFile file(secretFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CredentialsError("cannot read the API secret file " + secretFile.toStdString());
    }
    // At most 4096 bytes are read, and surrounding whitespace, such as the newline written at
    // creation, is trimmed.
    QByteArray secret = file.read(4096).trimmed();
    if (secret.isEmpty()) {
        throw CredentialsError("the API secret file " + secretFile.toStdString() + " is empty");
    }
    return secret;
}

}  // namespace

QByteArray loadOrCreateApiSecret(const QString& secretFile) {
    const QFileInfo info(secretFile);
    if (info.exists()) {
        return readSecret(secretFile);
    }
    const QString folder = info.absolutePath();
    // The owner-only mode is applied only to a folder created here, and only to its last
    // component; an existing folder keeps its mode.
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder) ||
            !QFile::setPermissions(folder,
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            throw CredentialsError("cannot create the folder " + folder.toStdString());
        }
    }
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    // O_EXCL: never write into a file someone else created meanwhile.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // EEXIST means the file appeared between the exists check and open, so it is read instead
        // of overwritten.
        if (errno == EEXIST) {
            return readSecret(secretFile);
        }
        throw CredentialsError("cannot create the API secret file " + secretFile.toStdString() +
                               ": " + std::strerror(errno));
    }
    const QByteArray secret = randomSecret();
    const QByteArray content = secret + '\n';
    // A short write counts as a failure just like an error.
    const bool written = ::write(fd, content.constData(), content.size()) == content.size();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.constData());
        throw CredentialsError("cannot write the API secret file " + secretFile.toStdString());
    }
    return secret;
}

}  // namespace quorva::devstack
