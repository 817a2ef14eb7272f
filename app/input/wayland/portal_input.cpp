#include "input/wayland/portal_input.h"
#include "input/wayland/compositor_keymap.h"

#include "input/linux/desktop_portal.h"
#include "input/linux/key_table.h"

#include <qcoro/qcorosignal.h>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>
#include <QVariantMap>

#include <cmath>

namespace quorva {

namespace {

const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString screenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr quint32 deviceKeyboard = 1;
constexpr quint32 devicePointer = 2;
constexpr quint32 sourceMonitor = 1;
constexpr quint32 responseCancelled = 1;
// Linux input event codes of the buttons (linux/input-event-codes.h).
constexpr qint32 buttonLeft = 0x110;
constexpr qint32 buttonRight = 0x111;
constexpr quint32 axisVertical = 0;
constexpr quint32 axisHorizontal = 1;
// A property read at start-up must not hang the program on a stuck bus.
constexpr int probeTimeoutMs = 5000;

const QString declined = QStringLiteral("user_declined");
const QString impossible = QStringLiteral("wayland");

QString newToken() {
    return QStringLiteral("quorva_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
}

QVariant portalProperty(const QDBusConnection& bus, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        desktop_portal::service, desktop_portal::objectPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << remoteDesktop << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, probeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The streams of a started session: a(ua{sv}), with "position" and "size" as (ii).
std::vector<PortalStream> streamsOf(const QVariantMap& results) {
    std::vector<PortalStream> streams;
    const auto list = results.value(QStringLiteral("streams")).value<QDBusArgument>();
    if (list.currentType() != QDBusArgument::ArrayType) {
        return streams;
    }
    list.beginArray();
    while (!list.atEnd()) {
        PortalStream stream;
        QVariantMap properties;
        list.beginStructure();
        list >> stream.nodeId >> properties;
        list.endStructure();
        const auto pair = [&](const QString& name) {
            const auto value = properties.value(name).value<QDBusArgument>();
            qint32 first = 0;
            qint32 second = 0;
            if (value.currentType() == QDBusArgument::StructureType) {
                value.beginStructure();
                value >> first >> second;
                value.endStructure();
            }
            return QPoint(first, second);
        };
        const QPoint position = pair(QStringLiteral("position"));
        const QPoint size = pair(QStringLiteral("size"));
        stream.area = QRect(position, QSize(size.x(), size.y()));
        streams.push_back(stream);
    }
    list.endArray();
    return streams;
}

QVariantMap options(const QString& key, const QVariant& value) {
    QVariantMap map;
    map.insert(key, value);
    return map;
}

}  // namespace

/// Waits for the answers of portal requests (org.freedesktop.portal.Request.Response),
/// and notices a portal that goes away, which would never answer.
class PortalInput::Requests final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        quint32 code = 2;
        QVariantMap results;
    };

    explicit Requests(QDBusConnection bus)
        : bus_(std::move(bus)),
          watcher_(desktop_portal::service, bus_, QDBusServiceWatcher::WatchForUnregistration) {
        connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            portalGone_ = true;
            emit changed();
        });
    }

    /// Calls `method` of `interface` with `arguments` followed by the options (a handle
    /// token added), and waits for the request's answer; none when the call failed or
    /// the portal went away.
    QCoro::Task<std::optional<Answer>> call(QString interface, QString method,
                                            QVariantList arguments, QVariantMap options) {
        const QString token = newToken();
        const QString path = desktop_portal::requestPath(bus_, token);
        // Subscribed before the call: the answer cannot come before anyone listens.
        answer_.reset();
        bus_.connect(desktop_portal::service, path,
                     QString::fromLatin1("org.freedesktop.portal.Request"),
                     QString::fromLatin1("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        options.insert(QString::fromLatin1("handle_token"), token);
        arguments.append(options);
        QDBusMessage message = QDBusMessage::createMethodCall(
            desktop_portal::service, desktop_portal::objectPath, interface, method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher pending(bus_.asyncCall(message, -1));
        if (!pending.isFinished()) {
            co_await qCoro(&pending, &QDBusPendingCallWatcher::finished);
        }
        if (!pending.isError()) {
            while (!answer_ && !portalGone_) {
                co_await qCoro(this, &Requests::changed);
            }
        }
        bus_.disconnect(desktop_portal::service, path,
                        QString::fromLatin1("org.freedesktop.portal.Request"),
                        QString::fromLatin1("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        if (pending.isError()) {
            co_return std::nullopt;
        }
        co_return std::exchange(answer_, std::nullopt);
    }

signals:
    void changed();

private slots:
    void onResponse(uint code, const QVariantMap& results) {
        answer_ = Answer{code, results};
        emit changed();
    }

private:
    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    std::optional<Answer> answer_;
    bool portalGone_ = false;
};

bool PortalInput::available(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return false;
    }
    const QVariant devices = portalProperty(bus, QStringLiteral("AvailableDeviceTypes"));
    const quint32 wanted = deviceKeyboard | devicePointer;
    return devices.canConvert<quint32>() && (devices.value<quint32>() & wanted) == wanted;
}

PortalInput::PortalInput(MethodMessenger* messenger, QDBusConnection bus)
    : DesktopInput(messenger),
      bus_(std::move(bus)),
      requests_(std::make_unique<Requests>(bus_)),
      reason_(declined) {}

PortalInput::~PortalInput() {
    endControl();
}

void PortalInput::endControl() {
    if (session_.isEmpty()) {
        return;
    }
    const QDBusMessage close = QDBusMessage::createMethodCall(
        desktop_portal::service, session_, QStringLiteral("org.freedesktop.portal.Session"),
        QStringLiteral("Close"));
    bus_.send(close);
    session_.clear();
    streams_.clear();
    queue_.clear();  // what was not posted yet is not posted after the end
    reason_ = declined;
}

std::optional<QString> PortalInput::unavailableReason() {
    if (!session_.isEmpty()) {
        return std::nullopt;
    }
    return reason_;
}

bool PortalInput::screenCaptureAllowed() {
    return true;
}

QCoro::Task<bool> PortalInput::requestPermission() {
    if (!session_.isEmpty()) {
        co_return true;
    }
    if (opening_) {
        co_return false;  // the dialog of an earlier request is still open
    }
    opening_ = true;
    const bool opened = co_await openSession();
    opening_ = false;
    co_return opened;
}

QCoro::Task<bool> PortalInput::openSession() {
    const auto created = co_await requests_->call(
        remoteDesktop, QString::fromLatin1("CreateSession"), QVariantList(),
        options(QString::fromLatin1("session_handle_token"), newToken()));
    const QString handle =
        created ? created->results.value(QString::fromLatin1("session_handle")).toString()
                : QString();
    if (!created || created->code != 0 || handle.isEmpty()) {
        reason_ = impossible;
        co_return false;
    }
    // Brace-initialized lists inside co_await trip GCC, so the arguments are built first.
    QVariantList onSession;
    onSession.append(QVariant::fromValue(QDBusObjectPath(handle)));
    QVariantList startArguments = onSession;
    startArguments.append(QString());
    // Pointer and keyboard, and the monitor whose stream absolute motion is relative to:
    // the system shows one dialog for both when the session starts.
    const auto devices = co_await requests_->call(
        remoteDesktop, QString::fromLatin1("SelectDevices"), onSession,
        options(QString::fromLatin1("types"), deviceKeyboard | devicePointer));
    QVariantMap sourceOptions = options(QString::fromLatin1("types"), sourceMonitor);
    sourceOptions.insert(QString::fromLatin1("multiple"), false);
    std::optional<Requests::Answer> sources;
    if (devices && devices->code == 0) {
        sources = co_await requests_->call(screenCast, QString::fromLatin1("SelectSources"),
                                           onSession, sourceOptions);
    }
    std::optional<Requests::Answer> started;
    if (sources && sources->code == 0) {
        started = co_await requests_->call(remoteDesktop, QString::fromLatin1("Start"),
                                           startArguments, QVariantMap());
    }

    std::vector<PortalStream> streams;
    quint32 granted = 0;
    if (started && started->code == 0) {
        granted = started->results.value(QString::fromLatin1("devices")).value<quint32>();
        streams = streamsOf(started->results);
    }
    const quint32 wanted = deviceKeyboard | devicePointer;
    if (!started || started->code != 0 || (granted & wanted) != wanted || streams.empty()) {
        const bool refused = (devices && devices->code == responseCancelled) ||
                             (sources && sources->code == responseCancelled) ||
                             (started && started->code == responseCancelled) ||
                             (started && started->code == 0);  // interaction switched off
        reason_ = refused ? declined : impossible;
        const QDBusMessage close = QDBusMessage::createMethodCall(
            desktop_portal::service, handle, QString::fromLatin1("org.freedesktop.portal.Session"),
            QString::fromLatin1("Close"));
        bus_.send(close);
        co_return false;
    }
    session_ = handle;
    streams_ = std::move(streams);
    keymap_.reset();  // read when text is first typed
    // A new session's first key event can be lost on the way to the keyboard focus: a
    // Shift tap, which types nothing, takes that place.
    notify("NotifyKeyboardKeysym", {qint32(linux_keys::shiftLeft), quint32(1)});
    notify("NotifyKeyboardKeysym", {qint32(linux_keys::shiftLeft), quint32(0)});
    co_return true;
}

void PortalInput::notify(const char* method, const QVariantList& arguments) {
    if (session_.isEmpty()) {
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(desktop_portal::service, desktop_portal::objectPath,
                                       remoteDesktop, QString::fromLatin1(method));
    QVariantList all{QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap()};
    all.append(arguments);
    message.setArguments(all);
    queue_.push_back(std::move(message));
    if (!inFlight_) {
        sendNext();
    }
}

void PortalInput::sendNext() {
    if (queue_.empty()) {
        inFlight_ = false;
        return;
    }
    inFlight_ = true;
    // One at a time: the portal may handle calls on several threads, and a release that
    // overtook its press would be lost. The Qt thread never waits for the reply.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(queue_.front()), requests_.get());
    queue_.pop_front();
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, requests_.get(), [this, pending] {
        pending->deleteLater();
        sendNext();
    });
}

void PortalInput::moveTo(double x, double y) {
    if (streams_.empty()) {
        return;
    }
    // The place on the desktop, then the stream of the monitor it is on.
    const QRect& shared = sharedScreen();
    const QRect& first = streams_.front().area;
    const QRect screen = shared.isEmpty() ? first : shared;
    const QPointF desktop(screen.x() + x * screen.width(), screen.y() + y * screen.height());
    const PortalStream* stream = &streams_.front();
    for (const PortalStream& candidate : streams_) {
        if (QRectF(candidate.area).contains(desktop)) {
            stream = &candidate;
            break;
        }
    }
    notify("NotifyPointerMotionAbsolute",
           {stream->nodeId, desktop.x() - stream->area.x(), desktop.y() - stream->area.y()});
}

void PortalInput::move(double x, double y) {
    moveTo(x, y);
}

void PortalInput::button(MouseButton button, bool down, double x, double y) {
    moveTo(x, y);
    notify("NotifyPointerButton",
           {button == MouseButton::left ? buttonLeft : buttonRight, quint32(down ? 1 : 0)});
}

void PortalInput::scroll(double x, double y, double dx, double dy) {
    moveTo(x, y);
    const auto [stepsX, stepsY] = wheel_.add(dx, dy);
    // A positive dy scrolls down, as a wheel turned towards the person does.
    if (stepsY != 0) {
        notify("NotifyPointerAxisDiscrete", {axisVertical, qint32(stepsY)});
    }
    if (stepsX != 0) {
        notify("NotifyPointerAxisDiscrete", {axisHorizontal, qint32(stepsX)});
    }
}

void PortalInput::tapKeysym(unsigned long keysym, bool control) {
    const auto key = [this](unsigned long sym, bool down) {
        notify("NotifyKeyboardKeysym", {qint32(sym), quint32(down ? 1 : 0)});
    };
    if (control) {
        key(linux_keys::controlLeft, true);
    }
    key(keysym, true);
    key(keysym, false);
    if (control) {
        key(linux_keys::controlLeft, false);
    }
}

bool PortalInput::key(const QString& name) {
    const std::optional<linux_keys::NamedKey> named = linux_keys::namedKey(name);
    if (!named) {
        return false;
    }
    tapKeysym(named->keysym, named->control);
    return true;
}

void PortalInput::shortcut(const QString& letter) {
    if (const std::optional<linux_keys::Keysym> keysym = linux_keys::shortcutKeysym(letter)) {
        tapKeysym(*keysym, true);
    }
}

bool PortalInput::text(const QString& text) {
    if (session_.isEmpty()) {
        return false;
    }
    // The keyboard map the compositor types with. A compositor without a keyboard of
    // its own (a headless one) has none until the portal's virtual keyboard is in place,
    // which the session's first key events bring: without a map every keysym is sent.
    if (!keymap_) {
        if (std::optional<CompositorKeymap> keymap = CompositorKeymap::read()) {
            keymap_ = std::make_unique<CompositorKeymap>(std::move(*keymap));
        }
    }
    const linux_keys::TextKeysyms typed = linux_keys::keysymsForText(text);
    bool complete = typed.complete;
    for (const linux_keys::Keysym keysym : typed.keysyms) {
        // The compositor drops a keysym that no key of its map gives, without a word:
        // such a character is reported instead.
        if (keymap_ && !keymap_->has(keysym)) {
            complete = false;
            continue;
        }
        tapKeysym(keysym, false);
    }
    return complete;
}

}  // namespace quorva

#include "portal_input.moc"
