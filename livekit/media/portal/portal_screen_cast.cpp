// GIO first: one of its structs has a field that Qt's "signals" keyword would rename.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "portal/portal_screen_cast.h"

#include "gst_handles.h"
#include "media_error.h"

#include <QRandomGenerator>

#include <optional>

namespace quorva::livekit::media::portal {

namespace {

// The portal's bus name, object path and ScreenCast interface, used by every call below.
constexpr char portalService[] = "org.freedesktop.portal.Desktop";
constexpr char portalPath[] = "/org/freedesktop/portal/desktop";
constexpr char screenCast[] = "org.freedesktop.portal.ScreenCast";

// Option and response values of the ScreenCast portal: monitor sources, the cursor drawn into the
// frames (also tested as a bit of AvailableCursorModes), a grant that lasts until revoked, and the
// person cancelling.
constexpr guint32 sourceMonitor = 1;
constexpr guint32 cursorEmbedded = 2;
constexpr guint32 persistUntilRevoked = 2;
constexpr guint32 responseCancelled = 1;

using ConnectionPtr = std::unique_ptr<GDBusConnection, gst::GObjectUnref>;
using FdListPtr = std::unique_ptr<GUnixFDList, gst::GObjectUnref>;
using VariantPtr = gst::GVariantPtr;
using ErrorPtr = gst::GErrorPtr;
using ContextPtr = gst::GMainContextPtr;

// A null error still needs words, since callers put this text into a MediaError.
std::string messageOf(const ErrorPtr& error) {
    return error ? std::string(error->message) : std::string("unknown error");
}

/// Makes `context` the thread's default for as long as it lives, so the bus delivers the
/// signals subscribed meanwhile there and nowhere else.
class ContextScope {
public:
    // Pushing on construction and popping in the destructor keeps each push paired with its pop,
    // even when a call in between throws.
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextScope() { g_main_context_pop_thread_default(context_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* context_;
};

/// A signal subscription, dropped when it goes out of scope.
class Subscription {
public:
    Subscription(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
    ~Subscription() { g_dbus_connection_signal_unsubscribe(connection_, id_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    GDBusConnection* connection_;
    guint id_;
};

/// What a portal request answered: 0 granted, 1 refused by the person, 2 otherwise ended;
/// the results when granted.
struct Answer {
    guint32 code = 2;
    VariantPtr results;
};

// Builds 64 random bits in hex behind a fixed prefix; portal tokens become object path elements,
// which letters, digits and underscores may form.
QString newToken() {
    return QStringLiteral("quorva_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
}

// Returns a floating variant that the options builder takes over.
GVariant* text(const QString& value) {
    return g_variant_new_string(value.toUtf8().constData());
}

}  // namespace

struct ScreenCastSession::Private {
    ContextPtr context{g_main_context_new()};  // outlives the connection
    ConnectionPtr connection;
    QString sessionHandle;
    // Filled by start() from the Start response, in the order the portal lists them.
    std::vector<CastStream> streams;
    // Stays empty unless the portal returned a new restore token.
    QString restoreToken;

    /// Calls a portal method that answers through a Request object, and waits for the
    /// answer. `build` gets the handle token to put in the options.
    template <typename Build>
    Answer request(const char* method, Build build) {
        // The scope covers the subscriptions and the wait, so both signal callbacks run only
        // inside the iteration loop below.
        const ContextScope scope(context.get());
        const QString token = newToken();
        // The request's path is known before the call: subscribing first means no answer
        // can come before anyone listens.
        QString sender = QString::fromUtf8(g_dbus_connection_get_unique_name(connection.get()));
        // Drops the unique name's leading colon and turns its dots into underscores, as the portal
        // does when it builds request paths; for example ":1.42" becomes "1_42".
        sender = sender.mid(1).replace(u'.', u'_');
        const QByteArray path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, token)
                                    .toUtf8();

        // Lives on this stack frame, and the callbacks write into it through their user-data
        // pointer.
        struct State {
            std::optional<Answer> answer;
            bool portalGone = false;
        } state;
        // Declared after state, so it is unsubscribed before state goes away and no late signal
        // can write into a finished frame.
        const Subscription response(
            connection.get(), g_dbus_connection_signal_subscribe(
                                  connection.get(), portalService, "org.freedesktop.portal.Request",
                                  "Response", path.constData(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                  [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant* parameters, gpointer data) {
                                      auto* state = static_cast<State*>(data);
                                      Answer answer;
                                      GVariant* results = nullptr;
                                      // The results arrive as a full reference, which the Answer
                                      // owns from here on.
                                      g_variant_get(parameters, "(u@a{sv})", &answer.code,
                                                    &results);
                                      answer.results.reset(results);
                                      state->answer = std::move(answer);
                                  },
                                  &state, nullptr));
        // A portal that goes away mid-request never answers.
        const Subscription owner(
            connection.get(), g_dbus_connection_signal_subscribe(
                                  connection.get(), "org.freedesktop.DBus", "org.freedesktop.DBus",
                                  "NameOwnerChanged", "/org/freedesktop/DBus", portalService,
                                  G_DBUS_SIGNAL_FLAGS_NONE,
                                  [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant* parameters, gpointer data) {
                                      // NameOwnerChanged carries the name, the old owner and the
                                      // new owner. Only the third is read, and an empty new owner
                                      // means the portal's name has lost its owner.
                                      const gchar* newOwner = nullptr;
                                      g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr,
                                                    &newOwner);
                                      if (newOwner == nullptr || *newOwner == '\0') {
                                          static_cast<State*>(data)->portalGone = true;
                                      }
                                  },
                                  &state, nullptr));

        GError* raw = nullptr;
        // The reply carries only the Request object path; the real answer comes as the Response
        // signal. A timeout of -1 uses the default.
        const VariantPtr handle(g_dbus_connection_call_sync(
            connection.get(), portalService, portalPath, screenCast, method, build(token),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
        const ErrorPtr error(raw);
        if (!handle) {
            throw MediaError("the desktop portal refused " + std::string(method) + ": " +
                             messageOf(error));
        }
        // Blocks this thread, dispatching only this session's context, until an answer arrives,
        // the portal vanishes or the connection closes.
        while (!state.answer && !state.portalGone &&
               !g_dbus_connection_is_closed(connection.get())) {
            g_main_context_iteration(context.get(), TRUE);
        }
        if (!state.answer) {
            throw MediaError("the desktop portal stopped while sharing the screen started");
        }
        // Codes other than 0 are returned as they are, for the caller to judge.
        return std::move(*state.answer);
    }

    // Reads a uint32 property of the ScreenCast interface. A value of any other type reads as 0,
    // which turns off the options that start() gates on it.
    guint32 property(const char* name) {
        GError* raw = nullptr;
        const VariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), portalService, portalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", screenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, &raw));
        const ErrorPtr error(raw);
        if (!reply) {
            throw MediaError("the desktop portal offers no screen sharing (" + messageOf(error) +
                             ")");
        }
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        const VariantPtr owned(value);
        return g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    }

    // Ends the portal session if one was created, waiting at most 5000 ms and ignoring the reply,
    // then closes this session's private connection.
    void close() {
        if (!sessionHandle.isEmpty()) {
            const VariantPtr reply(g_dbus_connection_call_sync(
                connection.get(), portalService, sessionHandle.toUtf8().constData(),
                "org.freedesktop.portal.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr));
        }
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
};

// Runs the portal handshake in order: read the version and cursor modes, then CreateSession,
// SelectSources and Start, then parse the streams. Each step needs the session handle or the grant
// from the step before.
std::unique_ptr<ScreenCastSession> ScreenCastSession::start(const QString& restoreToken) {
    auto d = std::make_unique<Private>();
    {
        // A connection of its own: the cast lives exactly as long as it does, and its
        // signals go to this session's context only.
        const ContextScope scope(d->context.get());
        GError* raw = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        if (address != nullptr) {
            // A message-bus connection registers with the bus and gets the unique name that
            // request() builds its paths from.
            d->connection.reset(g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw));
            g_free(address);
        }
        const ErrorPtr error(raw);
        if (!d->connection) {
            throw MediaError("no D-Bus session for the desktop portal: " + messageOf(error));
        }
    }
    // Wrapping the private data now means any throw below runs the destructor, which closes the
    // half-made portal session and the connection.
    ScreenCastSession session(std::move(d));
    Private& p = *session.d_;
    const guint32 version = p.property("version");
    const guint32 cursorModes = p.property("AvailableCursorModes");

    // There is no session yet, so the options carry the request token and a separate fresh token
    // for the session's own handle.
    Answer created = p.request("CreateSession", [](const QString& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", text(token));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", text(newToken()));
        return g_variant_new("(a{sv})", &options);
    });
    // The handle points into created.results, so it is copied into a QString before the Answer
    // goes away.
    const gchar* handle = nullptr;
    if (created.code != 0 ||
        !g_variant_lookup(created.results.get(), "session_handle", "&s", &handle)) {
        throw MediaError("the desktop portal could not open a screen-cast session");
    }
    p.sessionHandle = QString::fromUtf8(handle);

    const QByteArray sessionPath = p.sessionHandle.toUtf8();
    Answer selected = p.request("SelectSources", [&](const QString& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", text(token));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(sourceMonitor));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        // Cursor embedding is asked for only where the portal offers it. Persistence and a restore
        // token, which may skip the dialog, are sent only to portals of version 4 or later.
        if ((cursorModes & cursorEmbedded) != 0) {
            g_variant_builder_add(&options, "{sv}", "cursor_mode",
                                  g_variant_new_uint32(cursorEmbedded));
        }
        if (version >= 4) {
            g_variant_builder_add(&options, "{sv}", "persist_mode",
                                  g_variant_new_uint32(persistUntilRevoked));
            if (!restoreToken.isEmpty()) {
                g_variant_builder_add(&options, "{sv}", "restore_token", text(restoreToken));
            }
        }
        return g_variant_new("(oa{sv})", sessionPath.constData(), &options);
    });
    // responseCancelled means the person closed the picker; any other failure gets a generic
    // message.
    if (selected.code != 0) {
        throw MediaError(selected.code == responseCancelled
                             ? shareDeclined
                             : "the desktop portal could not choose a screen to share");
    }

    // Start's answer carries the streams and possibly a new restore token, both read below.
    Answer started = p.request("Start", [&](const QString& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", text(token));
        return g_variant_new("(osa{sv})", sessionPath.constData(), "", &options);
    });
    if (started.code == responseCancelled) {
        throw MediaError(shareDeclined);
    }
    GVariant* streams = nullptr;
    if (started.code != 0 ||
        !g_variant_lookup(started.results.get(), "streams", "@a(ua{sv})", &streams)) {
        throw MediaError("the desktop portal could not start sharing the screen");
    }
    const VariantPtr ownedStreams(streams);
    GVariantIter iter;
    g_variant_iter_init(&iter, streams);
    guint32 node = 0;
    GVariant* properties = nullptr;
    // Each stream is a PipeWire node id with an optional position and size; a missing one leaves
    // that part of the default empty area.
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
        const VariantPtr owned(properties);
        CastStream stream{node, {}};
        gint32 x = 0;
        gint32 y = 0;
        gint32 w = 0;
        gint32 h = 0;
        if (g_variant_lookup(properties, "position", "(ii)", &x, &y)) {
            stream.area.moveTo(x, y);
        }
        if (g_variant_lookup(properties, "size", "(ii)", &w, &h)) {
            stream.area.setSize({w, h});
        }
        p.streams.push_back(stream);
    }
    // A granted Start that lists no stream is treated like a refusal.
    if (p.streams.empty()) {
        throw MediaError(shareDeclined);
    }
    const gchar* next = nullptr;
    if (g_variant_lookup(started.results.get(), "restore_token", "&s", &next)) {
        p.restoreToken = QString::fromUtf8(next);
    }
    // Moves the data into a heap session. The stack session is left without data, so its
    // destructor closes nothing.
    return std::unique_ptr<ScreenCastSession>(new ScreenCastSession(std::move(session.d_)));
}

ScreenCastSession::ScreenCastSession(std::unique_ptr<Private> d) : d_(std::move(d)) {}

// d_ is null after its data has moved on, as in start(), and then there is nothing to close.
ScreenCastSession::~ScreenCastSession() {
    if (d_) {
        d_->close();
    }
}

const std::vector<CastStream>& ScreenCastSession::streams() const {
    return d_->streams;
}

const QString& ScreenCastSession::restoreToken() const {
    return d_->restoreToken;
}

// Asks the portal for a PipeWire connection to this session's streams. The descriptor arrives in
// the reply's fd list, and the reply holds its index.
int ScreenCastSession::openPipeWireRemote() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* rawList = nullptr;
    GError* raw = nullptr;
    const VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        d_->connection.get(), portalService, portalPath, screenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", d_->sessionHandle.toUtf8().constData(), &options),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &rawList, nullptr, &raw));
    const FdListPtr list(rawList);
    ErrorPtr error(raw);
    if (!reply || !list) {
        throw MediaError("the desktop portal gave no PipeWire connection: " + messageOf(error));
    }
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    raw = nullptr;
    // g_unix_fd_list_get returns a duplicate, so the descriptor outlives the list and the caller
    // must close it.
    const int fd = g_unix_fd_list_get(list.get(), index, &raw);
    error.reset(raw);
    if (fd < 0) {
        throw MediaError("the desktop portal gave no PipeWire connection: " + messageOf(error));
    }
    return fd;
}

}  // namespace quorva::livekit::media::portal
