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
    /// The next chunk, or none at the end. Throws std::runtime_error on a read error.
    virtual std::optional<QByteArray> next() = 0;
};

class FileReading {
public:
    virtual ~FileReading() = default;
    /// The file's length in bytes. Throws std::runtime_error when it cannot be read.
    virtual qint64 length(const QString& path) = 0;
    /// Opens the file for reading in chunks of at most `chunkBytes`. Throws
    /// std::runtime_error when it cannot be opened.
    virtual std::unique_ptr<FileChunks> open(const QString& path, qint64 chunkBytes) = 0;

    /// Plain local files through QFile.
    static std::shared_ptr<FileReading> create();
};

}  // namespace quorva
