/*
 * Provides in-memory fakes of the session's services that record what the session asks of them and
 * can be made to fail or wait on request. FakeWorld builds them all. It keeps sole ownership of
 * the input and keep-awake fakes until services() moves them into SessionServices, and shares the
 * rest through shared_ptr, so tests can read their fields afterwards. Failure flags make a call
 * throw FakeFailure. A Gate held in FakeFilePicker::open or FakeService::holdEnd suspends the
 * calling coroutine until a test opens it.
 */
#include "session/fake/fake_services.h"

#include "platform/file_reading.h"

#include <algorithm>
#include <stdexcept>

// QCoro 0.8 moves from a non-const lvalue named in co_return, so a member handed out by a
// coroutine is copied into a temporary first.

namespace quorva::fake {
namespace {

class FakeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Uses QString::number's default format of six significant digits, so 0.5 becomes "0.5" and -120
// becomes "-120".
std::string number(double value) {
    return QString::number(value).toStdString();
}

// Wraps another reader and throws on demand. failAt is compared with a zero-based count of next()
// calls, so failAt 2 makes the third call throw, and later calls pass through again.
class FailingChunks final : public FileChunks {
public:
    FailingChunks(std::unique_ptr<FileChunks> inner, int failAt, bool failLength)
        : inner_(std::move(inner)), failAt_(failAt), failLength_(failLength) {}
    qint64 length() override {
        if (failLength_) {
            throw FakeFailure("length failed");
        }
        return inner_->length();
    }
    std::optional<QByteArray> next() override {
        // The count rises even on the call that throws, so only one call ever matches failAt.
        if (index_++ == failAt_) {
            throw FakeFailure("read failed");
        }
        return inner_->next();
    }

private:
    std::unique_ptr<FileChunks> inner_;
    int failAt_;
    bool failLength_;
    int index_ = 0;
};

// A file of `length` zero bytes that exists nowhere.
class ZeroChunks final : public FileChunks {
public:
    ZeroChunks(qint64 length, qint64 chunkBytes) : length_(length), chunkBytes_(chunkBytes) {}
    qint64 length() override { return length_; }
    std::optional<QByteArray> next() override {
        // With length 10 and chunkBytes 4 this yields 4, 4 and 2 bytes, then none. A chunkBytes of
        // zero or less ends the stream at once.
        const qint64 size = std::min(chunkBytes_, length_ - offset_);
        if (size <= 0) {
            return std::nullopt;
        }
        offset_ += size;
        return QByteArray(size, '\0');
    }

private:
    qint64 length_;
    qint64 chunkBytes_;
    qint64 offset_ = 0;
};

class FakeServiceClient final : public ServiceClient {
public:
    explicit FakeServiceClient(std::shared_ptr<FakeService> service)
        : service_(std::move(service)) {}

    // Every call is counted, including those that fail. If failCreate returns instead of throwing,
    // create still hands back a copy of `next`.
    QCoro::Task<CreatedSession> create() override {
        ++service_->creates;
        if (service_->failCreate) {
            service_->failCreate();
        }
        co_return CreatedSession(service_->next);
    }
    QCoro::Task<> event(CreatedSession, QString type, EventFields fields) override {
        service_->events.push_back({std::move(type), std::move(fields)});
        co_return;
    }
    QCoro::Task<> end(CreatedSession session) override {
        // A local copy keeps the service alive in the coroutine frame across the suspension, even
        // if this client is destroyed meanwhile.
        std::shared_ptr<FakeService> service = service_;
        if (service->holdEnd) {
            // The gate is copied so that resetting holdEnd while end() waits does not destroy the
            // gate it is suspended on. The session is recorded only after the gate opens.
            std::shared_ptr<Gate> gate = service->holdEnd;
            co_await gate->wait();
        }
        service->ends.push_back(std::move(session));
    }

private:
    std::shared_ptr<FakeService> service_;
};

}  // namespace

void RecordingMessenger::invokeMethod(const QString& channel, const QString& method,
                                      const QVariantMap& arguments,
                                      std::function<void(const MethodReply&)> onReply) {
    Q_UNUSED(channel);
    // A missing x or y reads as 0. The call is recorded as "method x y", with " on x,y wxh"
    // appended when a screen rect is given.
    std::string call = method.toStdString() + " " + number(arguments.value("x").toDouble()) + " " +
                       number(arguments.value("y").toDouble());
    if (arguments.contains("screen")) {
        const QRect screen = arguments.value("screen").toRect();
        call += " on " + std::to_string(screen.x()) + "," + std::to_string(screen.y()) + " " +
                std::to_string(screen.width()) + "x" + std::to_string(screen.height());
    }
    calls.push_back(std::move(call));
    // The reply comes synchronously, before invokeMethod returns, and always reports success.
    if (onReply) {
        onReply(MethodReply{MethodReply::Kind::success, {}, {}});
    }
}

void RecordingInput::record(std::string call) {
    calls.push_back(std::move(call));
    // onCall runs after the call is appended, so the callback already sees it in `calls`.
    if (onCall) {
        onCall();
    }
}

void RecordingInput::move(double x, double y) {
    record("move " + number(x) + " " + number(y));
}

void RecordingInput::button(MouseButton button, bool down, double x, double y) {
    record(std::string("button ") + (button == MouseButton::left ? "left" : "right") +
           (down ? " down " : " up ") + number(x) + " " + number(y));
}

void RecordingInput::scroll(double x, double y, double dx, double dy) {
    record("scroll " + number(x) + " " + number(y) + " " + number(dx) + " " + number(dy));
}

bool RecordingInput::key(const QString& name) {
    // An unknown key is neither recorded nor passed on.
    if (unknownKeys.contains(name)) {
        return false;
    }
    record("key " + name.toStdString());
    return true;
}

bool RecordingInput::text(const QString& text) {
    record("text " + text.toStdString());
    // The text is recorded even when a character in it cannot be typed; only the return value
    // reports that.
    return std::none_of(text.begin(), text.end(),
                        [this](QChar c) { return untypable.contains(c); });
}

void RecordingInput::shortcut(const QString& letter) {
    record("shortcut " + letter.toStdString());
}

bool RecordingInput::screenCaptureAllowed() {
    return captureAllowed;
}

std::optional<QString> RecordingInput::unavailableReason() {
    return unavailable;
}

QCoro::Task<bool> RecordingInput::requestPermission() {
    // Appended directly rather than through record(), so onCall does not run for this call.
    calls.push_back("requestPermission");
    if (grantOnRequest) {
        unavailable.reset();
    }
    co_return !unavailable.has_value();
}

QCoro::Task<std::vector<CaptureSource>> FakeMedia::screenSources() {
    // failSources takes precedence over sourcesFailure. On success the caller gets a copy of
    // `sources`.
    if (failSources) {
        throw FakeFailure("capture sources failed");
    }
    if (!sourcesFailure.isEmpty()) {
        throw FakeFailure(sourcesFailure.toStdString());
    }
    co_return std::vector<CaptureSource>(sources);
}

QCoro::Task<std::optional<QString>> FakeClipboard::text() {
    // The counter rises before the failure check, so failed reads are counted too.
    ++reads;
    if (failRead) {
        throw FakeFailure("clipboard read failed");
    }
    co_return std::optional<QString>(content);
}

QCoro::Task<> FakeClipboard::setText(QString text) {
    ++writes;
    if (failWrite) {
        // A failed write leaves `content` unchanged.
        throw FakeFailure("clipboard write failed");
    }
    content = std::move(text);
    co_return;
}

QCoro::Task<std::optional<QString>> FakeFilePicker::pickFile() {
    ++calls;
    if (open) {
        // The gate is held locally so that clearing `open` while a pick waits does not destroy it.
        // `fail` is checked only after the gate opens.
        std::shared_ptr<Gate> gate = open;
        co_await gate->wait();
    }
    if (fail) {
        throw FakeFailure("file picker failed");
    }
    co_return std::optional<QString>(choice);
}

std::unique_ptr<FileChunks> FakeFiles::open(const QString& path, qint64 chunkBytes) {
    if (failOpen) {
        throw FakeFailure("open failed");
    }
    std::unique_ptr<FileChunks> inner;
    // An overridden length skips the real file and afterOpen entirely.
    if (lengthOverride) {
        inner = std::make_unique<ZeroChunks>(*lengthOverride, chunkBytes);
    } else {
        inner = FileReading::create()->open(path, chunkBytes);
        if (afterOpen) {
            afterOpen(path);
        }
    }
    // Both kinds of reader are wrapped, so failReadAt and failLength apply to each.
    return std::make_unique<FailingChunks>(std::move(inner), failReadAt, failLength);
}

ServiceClientFactory FakeService::factory() {
    // A weak pointer keeps the factory from owning the service. weak_from_this needs this
    // FakeService to be held by a shared_ptr.
    std::weak_ptr<FakeService> weak = weak_from_this();
    return [weak]() -> std::unique_ptr<ServiceClient> {
        return std::make_unique<FakeServiceClient>(weak.lock());
    };
}

QStringList FakeService::eventTypes() const {
    QStringList types;
    for (const Event& event : events) {
        types << event.type;
    }
    return types;
}

FakeWorld::FakeWorld(std::shared_ptr<TimeSource> clock)
    : clock_(std::move(clock)),
      ownedInput_(std::make_unique<RecordingInput>(&messenger)),
      ownedKeepAwake_(std::make_unique<FakeKeepAwake>()) {
    // These raw pointers stay usable after services() moves ownership to the session.
    input = ownedInput_.get();
    keepAwake = ownedKeepAwake_.get();
}

SessionServices FakeWorld::services() {
    SessionServices services;
    // Moving the owned objects out means a second call would hand out empty input and keep-awake.
    services.keepAwake = std::move(ownedKeepAwake_);
    services.input = std::move(ownedInput_);
    services.rooms = rooms;
    services.media = media;
    services.clipboard = clipboard;
    services.filePicker = picker;
    services.files = files;
    services.downloads = downloads;
    // A clock given to the constructor wins; otherwise the session runs on the virtual time that
    // tests advance.
    services.time = clock_ ? clock_ : std::static_pointer_cast<TimeSource>(time);
    services.serviceClient = service->factory();
    // The callback captures this world, so the world must outlive the session's use of it.
    services.diagnostics = [this](const QString& line) { diagnostics << line; };
    return services;
}

}  // namespace quorva::fake
