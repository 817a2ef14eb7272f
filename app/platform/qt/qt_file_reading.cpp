// FileReading on QFile.
#include "platform/file_reading.h"

#include <QFile>

#include <stdexcept>

namespace quorva {
namespace {

// Opening in the constructor makes open() fail at once for an unopenable or non-regular file
// rather than at the first chunk; the QFile stays open until this object is destroyed.
class QtFileChunks final : public FileChunks {
public:
    QtFileChunks(const QString& path, qint64 chunkBytes) : file_(path), chunkBytes_(chunkBytes) {
        if (!file_.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot open " + path.toStdString() + ": " +
                                     file_.errorString().toStdString());
        }
        // Asked of the open file, not of its name, which may point elsewhere by now.
        if (file_.isSequential()) {
            throw std::runtime_error("not a regular file: " + path.toStdString());
        }
        // Taken once here, so length() never throws and ignores later growth or truncation of the
        // file.
        length_ = file_.size();
    }

    qint64 length() override { return length_; }

    std::optional<QByteArray> next() override {
        QByteArray chunk = file_.read(chunkBytes_);
        // An empty read is either the end or a failure, and the error state tells them apart; a
        // zero-length file or a chunkBytes of zero yields none on the first call. For 100,000
        // bytes in 32,768-byte chunks the calls yield 32,768, 32,768, 32,768 and 1,696 bytes, then
        // none.
        if (chunk.isEmpty()) {
            if (file_.error() != QFileDevice::NoError) {
                throw std::runtime_error("read failed: " + file_.errorString().toStdString());
            }
            return std::nullopt;
        }
        return chunk;
    }

private:
    QFile file_;
    qint64 chunkBytes_;
    qint64 length_ = 0;
};

class QtFileReading final : public FileReading {
public:
    std::unique_ptr<FileChunks> open(const QString& path, qint64 chunkBytes) override {
        return std::make_unique<QtFileChunks>(path, chunkBytes);
    }
};

}  // namespace

std::shared_ptr<FileReading> FileReading::create() {
    return std::make_shared<QtFileReading>();
}

}  // namespace quorva
