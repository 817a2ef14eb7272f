// The command line of quorva-devstack: what it listens on, where it keeps its data, which
// LiveKit server it uses and which clients it admits.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

namespace quorva::devstack {

/// The command line of quorva-devstack.
struct DevstackOptions {
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 port = 7880;
    /// Addresses ICE offers to peers; empty: the listen address (loopback by default).
    QStringList iceAddresses;
    /// JSON list of the ICE servers join responses offer (empty: none, fine on one host).
    QString iceServersFile;
    /// ICE as LiveKit's server runs it with rtc.use_ice_lite (and its liveness rule).
    bool iceLite = false;
    /// Data waiting for a receiver beyond which its senders are paused; the low mark is
    /// half of it. 0: no back-pressure (for measurements). Empty: the server's default.
    std::optional<qint64> dataHighMark;
    /// How long a participant may take to connect its transport after joining before it
    /// is sent away. Empty: the server's default.
    std::optional<std::chrono::seconds> connectTimeout;
    /// Full ICE for clients that join with disable_ice_lite=1 (LiveKit 1.7.1 and later).
    bool honourDisableIceLite = true;
    /// Host names clients reach the server by, besides loopback and the listen address.
    QStringList publicNames;
    QString dataDir;
    /// Serve /test/: faults on demand for client tests (never in real use).
    bool testHooks = false;
    QString apiKey = QStringLiteral("devkey");
    /// Empty: <dataDir>/livekit-api-secret, created on first start.
    QString apiSecretFile;

    /// An external LiveKit server for the rooms (all three set, or none): the support
    /// service hands out its URL and tokens signed with its key and secret, and closes
    /// rooms through its RoomService API; the built-in signalling server is not started.
    QString livekitUrl;
    QString livekitApiKey;
    QString livekitApiSecretFile;
    bool usesExternalLiveKit() const { return !livekitUrl.isEmpty(); }

    /// Desktop clients below this version are told to update ("update_required").
    QString minimumClientVersion = QStringLiteral("0.1.0");
    /// The version /downloads/LATEST names.
    QString latestVersion = QStringLiteral("0.1.2");
    /// Empty: <dataDir>/downloads; its files "macos" and "linux" are the latest builds.
    QString downloadsDir;

    QString secretFile() const;
    QString sessionsFile() const;
    QString buildsDir() const;
};

/// --help or --version was asked for; print this text and exit successfully.
struct ShowText {
    QString text;
};
/// The command line is wrong; print this message and the usage, exit with failure.
struct UsageError {
    QString message;
};

/// Parses the arguments (argv including the program name).
std::variant<DevstackOptions, ShowText, UsageError> parseDevstackOptions(
    const QStringList& arguments);

}  // namespace quorva::devstack
