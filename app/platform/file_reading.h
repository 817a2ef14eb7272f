// Reading a local file in chunks. Thread: the Qt main thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace quorva {

/// The chunks of one open file, in order. Closing happens on destruction.
class FileChunks {
public:
    virtual ~FileChunks() = default;
    /// The open file's length in bytes when it was opened (the chunks may differ if the
    /// file changes meanwhile). Throws std::runtime_error when it cannot be read.
    virtual qint64 length() = 0;
    /// The next chunk, or none at the end. Throws std::runtime_error on a read error.
    virtual std::optional<QByteArray> next() = 0;
};

class FileReading {
public:
    virtual ~FileReading() = default;
    /// Opens the regular file at `path` for reading in chunks of at most `chunkBytes`.
    /// Throws std::runtime_error when it cannot be opened or is not a regular file.
    virtual std::unique_ptr<FileChunks> open(const QString& path, qint64 chunkBytes) = 0;

    /// Plain local files through QFile.
    static std::shared_ptr<FileReading> create();
};

}  // namespace quorva
