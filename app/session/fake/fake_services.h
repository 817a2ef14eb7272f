// In-memory stand-ins for the session's platform services, and FakeWorld, which bundles
// them (with the fake room and virtual time) into SessionServices. Tests read what the
// session did through them; the user interface can run on them without a network.
// Thread: one thread.
#pragma once

#include "platform/method_channel.h"
#include "session/fake/fake_room.h"
#include "session/fake/gate.h"
#include "session/fake/virtual_time.h"
#include "session/session_services.h"

#include <QDir>

#include <functional>
#include <string>
#include <vector>

namespace quorva::fake {

/// Records the method calls the input sends to the host (the pointer dot).
class RecordingMessenger final : public MethodMessenger {
public:
    void invokeMethod(const QString& channel, const QString& method, const QVariantMap& arguments,
                      std::function<void(const MethodReply&)> onReply) override;
    std::vector<std::string> calls;  ///< "showDot 0.5 0.25 on 0,0 1440x900" (x, y, screen)
};

/// A DesktopInput that posts nothing and records every call as text, e.g. "move 0.5 0.25",
/// "button left down 0.5 0.25", "scroll 0.5 0.5 0 -120", "key enter", "text hi",
/// "shortcut c", "requestPermission". pointerDot goes to the messenger given.
class RecordingInput final : public DesktopInput {
public:
    explicit RecordingInput(MethodMessenger* messenger) : DesktopInput(messenger) {}

    void move(double x, double y) override;
    void button(MouseButton button, bool down, double x, double y) override;
    void scroll(double x, double y, double dx, double dy) override;
    bool key(const QString& name) override;
    bool text(const QString& text) override;
    void shortcut(const QString& letter) override;
    bool screenCaptureAllowed() override;
    std::optional<QString> unavailableReason() override;
    QCoro::Task<bool> requestPermission() override;
    void endControl() override { ++controlEnded; }

    std::vector<std::string> calls;
    bool captureAllowed = true;
    /// The screen positions are on, as the session named it (shareScreen).
    QRect screen() const { return sharedScreen(); }
    /// What unavailableReason answers; none means control is possible.
    std::optional<QString> unavailable;
    /// requestPermission switches the permission on (unavailable = none).
    bool grantOnRequest = false;
    /// Key names key() does not know.
    QStringList unknownKeys;
    /// Characters text() cannot type: it records the call and answers false.
    QString untypable = QStringLiteral("\a");
    /// How often endControl was called (the end of a session).
    int controlEnded = 0;
    /// Called on every recorded call (benchmarks time the calls with it).
    std::function<void()> onCall;

private:
    void record(std::string call);
};

class FakeKeepAwake final : public KeepAwake {
public:
    void hold() override { held = true, ++holds; }
    void release() override { held = false, ++releases; }
    bool held = false;
    int holds = 0;
    int releases = 0;
};

class FakeMedia final : public ScreenMedia {
public:
    QCoro::Task<std::vector<CaptureSource>> screenSources() override;

    std::vector<CaptureSource> sources{{QStringLiteral("screen:0"), QStringLiteral("Screen 1"),
                                        QRect(0, 0, 1440, 900), QSize(2880, 1800), true}};
    bool failSources = false;
    /// When set, listing fails with this text (what a capture's refusal says).
    QString sourcesFailure;
};

class FakeClipboard final : public Clipboard {
public:
    QCoro::Task<std::optional<QString>> text() override;
    QCoro::Task<> setText(QString text) override;

    std::optional<QString> content;
    bool failRead = false;
    bool failWrite = false;
    int reads = 0;
    int writes = 0;
};

class FakeFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickFile() override;

    /// What the next pick yields (none: the person cancelled).
    std::optional<QString> choice;
    bool fail = false;
    /// When set, the picker stays open until the gate opens.
    std::shared_ptr<Gate> open;
    int calls = 0;
};

/// FileReading over real files, failing on demand.
class FakeFiles final : public FileReading {
public:
    std::unique_ptr<FileChunks> open(const QString& path, qint64 chunkBytes) override;

    bool failLength = false;
    bool failOpen = false;
    /// Reading the chunk with this index fails; -1 never.
    int failReadAt = -1;
    /// Pretend the file holds this many zero bytes (a 50 MiB file without writing one).
    std::optional<qint64> lengthOverride;
    /// Runs on the real file's path once it is open (to change the file under the reader).
    std::function<void(const QString& path)> afterOpen;
};

class FakeDownloads final : public DownloadsFolder {
public:
    std::optional<QString> downloads() override { return downloadsPath; }
    std::optional<QString> documents() override { return documentsPath; }
    std::optional<QString> downloadsPath;
    std::optional<QString> documentsPath;
};

/// The support service, recording every call.
class FakeService : public std::enable_shared_from_this<FakeService> {
public:
    struct Event {
        QString type;
        EventFields fields;
    };

    /// The factory to put in SessionServices.
    ServiceClientFactory factory();

    CreatedSession next{QStringLiteral("sess-1"), QStringLiteral("482913"),
                        QStringLiteral("wss://fake.invalid"), QStringLiteral("token-1")};
    /// When set, create() throws it.
    std::function<void()> failCreate;
    /// When set, end() waits here.
    std::shared_ptr<Gate> holdEnd;

    int creates = 0;
    std::vector<Event> events;
    std::vector<CreatedSession> ends;
    /// The event types, in order.
    QStringList eventTypes() const;
};

/// Every fake the session needs, wired together. services() hands them to a session;
/// the fields stay valid while that session lives.
class FakeWorld {
public:
    /// `clock` replaces the virtual time in services() (the app running on fakes uses
    /// TimeSource::create()); tests leave it empty and drive `time`.
    explicit FakeWorld(std::shared_ptr<TimeSource> clock = nullptr);
    /// Moves the fakes into SessionServices; call once.
    SessionServices services();

    std::shared_ptr<VirtualTime> time = std::make_shared<VirtualTime>();
    std::shared_ptr<FakeRoomFactory> rooms = std::make_shared<FakeRoomFactory>();
    std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
    std::shared_ptr<FakeDownloads> downloads = std::make_shared<FakeDownloads>();
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    RecordingMessenger messenger;
    RecordingInput* input = nullptr;     ///< owned by the session once services() ran
    FakeKeepAwake* keepAwake = nullptr;  ///< owned by the session once services() ran
    QStringList diagnostics;

private:
    std::shared_ptr<TimeSource> clock_;
    std::unique_ptr<RecordingInput> ownedInput_;
    std::unique_ptr<FakeKeepAwake> ownedKeepAwake_;
};

}  // namespace quorva::fake
