/*
 * Turns the command line into a DevstackOptions, or into help text or a usage error, returned as
 * one alternative of a variant. QCommandLineParser does the tokenising; each option is then
 * checked in a fixed order, and the first failure returns a UsageError at once, so later options
 * are not looked at. Defaults fill what was not given. The ICE addresses come from the listen
 * address, and the data folder comes from the user's generic data location. The three path helpers
 * derive file and folder names from dataDir whenever the matching option was left empty.
 */
#include "devstack_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace quorva::devstack {

// An explicit --api-secret-file wins; an empty one means <dataDir>/livekit-api-secret.
QString DevstackOptions::secretFile() const {
    return apiSecretFile.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("livekit-api-secret"))
                                   : apiSecretFile;
}

// Always inside dataDir; no option moves it.
QString DevstackOptions::sessionsFile() const {
    return QDir(dataDir).filePath(QStringLiteral("sessions.sqlite"));
}

// An empty downloadsDir, the value when --downloads-dir is not given, falls back to
// <dataDir>/downloads.
QString DevstackOptions::buildsDir() const {
    return downloadsDir.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("downloads"))
                                  : downloadsDir;
}

namespace {

bool isVersionNumber(const QString& text) {
    // Dot-separated runs of 1 to 9 digits: "0.1.2" and "10" match, but "1.", ".1", "v1.0" and
    // "1.2-rc" do not.
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})*$"));
    return versionPattern.match(text).hasMatch();
}

}  // namespace

// parse() only reports errors and never prints or exits, so the caller decides what to do with
// ShowText and UsageError.
std::variant<DevstackOptions, ShowText, UsageError> parseDevstackOptions(
    const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("quorva development stack: the support service (/api, /downloads), a "
                       "LiveKit-compatible signalling and data server and the supporter's "
                       "console (/console), for local use and tests.\n"
                       "Signalling is served under /rtc (token in access_token or an "
                       "Authorization: Bearer header)."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on for HTTP and WebSocket (default 127.0.0.1)."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port to listen on (default 7880; 0 picks a "
                                                 "free port, printed at start)."),
                                  QStringLiteral("port"), QStringLiteral("7880"));
    const QCommandLineOption ice(
        QStringLiteral("ice-address"),
        QStringLiteral("Local address WebRTC (ICE) may use; repeat for several. Default: the "
                       "listen address, or 127.0.0.1 when listening on all addresses."),
        QStringLiteral("address"));
    const QCommandLineOption iceServers(
        QStringLiteral("ice-servers-file"),
        QStringLiteral("JSON file listing the STUN/TURN servers offered to clients, as "
                       "RTCIceServer entries: [{\"urls\": [...], \"username\": ..., "
                       "\"credential\": ...}], each with its own credentials (default: none)."),
        QStringLiteral("file"));
    const QCommandLineOption iceLite(
        QStringLiteral("ice-lite"),
        QStringLiteral("Run ICE as LiveKit's server does with rtc.use_ice_lite: announce "
                       "a=ice-lite, send no connectivity checks once connected, and ask a "
                       "client not heard from for 15 s to resume (leave RESUME). Clients that "
                       "join with disable_ice_lite=1 get full ICE."));
    const QCommandLineOption ignoreDisableIceLite(
        QStringLiteral("ignore-disable-ice-lite"),
        QStringLiteral("With --ice-lite: ICE-lite for every client, whatever disable_ice_lite "
                       "asks (as LiveKit's server before 1.7.1)."));
    const QCommandLineOption dataHighMark(
        QStringLiteral("data-high-mark"),
        QStringLiteral("Bytes of data waiting for a slow receiver beyond which the server "
                       "stops reading the senders of that data, until half of it is left "
                       "(default: 1 MiB). 0 keeps reading (the receiver is then only "
                       "disconnected past 16 MiB); for measurements."),
        QStringLiteral("bytes"));
    const QCommandLineOption connectTimeout(
        QStringLiteral("connect-timeout"),
        QStringLiteral("Seconds a participant may take to connect its transport after joining "
                       "before it is sent away (default: 15)."),
        QStringLiteral("seconds"));
    const QCommandLineOption publicName(
        QStringLiteral("public-name"),
        QStringLiteral("Host name clients use to reach the server; repeat for several. "
                       "Requests naming another host are refused, except loopback and the "
                       "listen address (all local addresses when listening on all)."),
        QStringLiteral("name"));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Folder for the server's data, such as the API secret (default: the "
                       "user's application data folder)."),
        QStringLiteral("folder"));
    const QCommandLineOption apiKey(QStringLiteral("api-key"),
                                    QStringLiteral("API key that tokens name as issuer "
                                                   "(default devkey)."),
                                    QStringLiteral("key"), QStringLiteral("devkey"));
    const QCommandLineOption secretFile(
        QStringLiteral("api-secret-file"),
        QStringLiteral("File holding the API secret that signs tokens. Default: "
                       "<data-dir>/livekit-api-secret, created on first start with a random "
                       "secret (mode 0600). The secret is never printed."),
        QStringLiteral("file"));
    const QCommandLineOption livekitUrl(
        QStringLiteral("livekit-url"),
        QStringLiteral("Use this LiveKit server (ws://, wss://, http:// or https://) for the "
                       "rooms instead of the built-in one, which is then not started. Needs "
                       "--livekit-api-key and --livekit-api-secret-file."),
        QStringLiteral("url"));
    const QCommandLineOption livekitKey(
        QStringLiteral("livekit-api-key"),
        QStringLiteral("API key of the LiveKit server given with --livekit-url."),
        QStringLiteral("key"));
    const QCommandLineOption livekitSecret(
        QStringLiteral("livekit-api-secret-file"),
        QStringLiteral("File holding the API secret of the LiveKit server given with "
                       "--livekit-url (read, never created or printed)."),
        QStringLiteral("file"));
    const QCommandLineOption testHooks(
        QStringLiteral("test-hooks"),
        QStringLiteral("Serve POST /test/rooms/<room>/participants/<identity>/<fault> "
                       "(leave-resume, leave-reconnect, close-signal): faults of a real "
                       "LiveKit server on demand, for client tests. Anyone who can reach the "
                       "port can use them."));
    const QCommandLineOption minimumVersion(
        QStringLiteral("min-client-version"),
        QStringLiteral("Refuse sessions from desktop clients older than this version with "
                       "update_required (default 0.1.0)."),
        QStringLiteral("version"), QStringLiteral("0.1.0"));
    const QCommandLineOption latestVersion(
        QStringLiteral("latest-version"),
        QStringLiteral("Version that /downloads/LATEST names when the downloads folder "
                       "has no file LATEST (default 0.1.2)."),
        QStringLiteral("version"), QStringLiteral("0.1.2"));
    const QCommandLineOption downloadsDir(
        QStringLiteral("downloads-dir"),
        QStringLiteral("Folder whose files \"macos\" and \"linux\" are served as "
                       "/downloads/latest/macos and /downloads/latest/linux (default: "
                       "<data-dir>/downloads)."),
        QStringLiteral("folder"));
    parser.addOption(help);
    parser.addOptions({listen, port, ice, iceServers, iceLite, ignoreDisableIceLite, dataHighMark,
                       connectTimeout, publicName, dataDir, apiKey, secretFile, livekitUrl,
                       livekitKey, livekitSecret, testHooks, minimumVersion, latestVersion,
                       downloadsDir});

    if (!parser.parse(arguments)) {
        return UsageError{parser.errorText()};
    }
    // Help is checked only after parsing succeeds, so an unknown option reports its error even
    // when --help is also given.
    if (parser.isSet(help)) {
        return ShowText{parser.helpText()};
    }
    // No positional arguments are taken; only the first stray one is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        return UsageError{
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().front())};
    }

    DevstackOptions options;
    // setAddress takes only IPv4 or IPv6 literals, so a host name such as "localhost" is refused
    // here.
    if (!options.listenAddress.setAddress(parser.value(listen))) {
        return UsageError{QStringLiteral("not an IP address: %1").arg(parser.value(listen))};
    }
    bool portOk = false;
    // toUInt fails on signs and non-digits; "65536" parses but is caught by the bound. "0" passes
    // and is stored as port 0.
    const uint portValue = parser.value(port).toUInt(&portOk);
    if (!portOk || portValue > 65535) {
        return UsageError{QStringLiteral("not a port number: %1").arg(parser.value(port))};
    }
    options.port = static_cast<quint16>(portValue);
    for (const QString& address : parser.values(ice)) {
        // Each --ice-address must be an IP literal; an unparsable one makes QHostAddress null.
        if (QHostAddress(address).isNull()) {
            return UsageError{QStringLiteral("not an IP address: %1").arg(address)};
        }
        options.iceAddresses.append(address);
    }
    if (options.iceAddresses.isEmpty()) {
        const bool any = options.listenAddress == QHostAddress::Any ||
                         options.listenAddress == QHostAddress::AnyIPv4 ||
                         options.listenAddress == QHostAddress::AnyIPv6;
        options.iceAddresses.append(any ? QStringLiteral("127.0.0.1")
                                        : options.listenAddress.toString());
    }
    options.iceServersFile = parser.value(iceServers);
    // Labels of 1 to 63 characters that start with a letter or digit, joined by single dots; a
    // trailing dot is not matched.
    static const QRegularExpression hostNamePattern(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*$"));
    for (const QString& name : parser.values(publicName)) {
        // A name that fails the pattern is still accepted when it is an IP literal, e.g. "::1".
        if (!hostNamePattern.match(name).hasMatch() && QHostAddress(name).isNull()) {
            return UsageError{QStringLiteral("not a host name: %1").arg(name)};
        }
        // Lower-cased, so "Host.Local" and "host.local" are stored as the same string.
        options.publicNames.append(name.toLower());
    }
    // Without --data-dir, the folder is quorva-devstack under the user's generic writable data
    // location.
    options.dataDir =
        parser.isSet(dataDir)
            ? parser.value(dataDir)
            : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                  .filePath(QStringLiteral("quorva-devstack"));
    options.apiKey = parser.value(apiKey);
    // --api-key defaults to devkey, so this fails only when the option is given with an empty
    // value.
    if (options.apiKey.isEmpty()) {
        return UsageError{QStringLiteral("the API key must not be empty")};
    }
    options.apiSecretFile = parser.value(secretFile);
    options.testHooks = parser.isSet(testHooks);
    options.iceLite = parser.isSet(iceLite);
    // Checked only when given; otherwise the default in DevstackOptions stays. 0 is allowed here,
    // while a negative or non-numeric value is refused.
    if (parser.isSet(dataHighMark)) {
        bool valid = false;
        const qint64 bytes = parser.value(dataHighMark).toLongLong(&valid);
        if (!valid || bytes < 0) {
            return UsageError{QStringLiteral("--data-high-mark takes a number of bytes")};
        }
        options.dataHighMark = bytes;
    }
    if (parser.isSet(connectTimeout)) {
        bool valid = false;
        const int seconds = parser.value(connectTimeout).toInt(&valid);
        // Unlike --data-high-mark, zero is refused as well as negatives.
        if (!valid || seconds <= 0) {
            return UsageError{QStringLiteral("--connect-timeout takes a number of seconds")};
        }
        options.connectTimeout = std::chrono::seconds(seconds);
    }
    // Stored whether or not --ice-lite is set.
    options.honourDisableIceLite = !parser.isSet(ignoreDisableIceLite);
    options.livekitUrl = parser.value(livekitUrl);
    options.livekitApiKey = parser.value(livekitKey);
    options.livekitApiSecretFile = parser.value(livekitSecret);
    // The three external-server options count as set when non-empty; only 0 or 3 pass. For
    // example, a URL and key without a secret file gives 2 and is an error.
    const int externalSet = int(!options.livekitUrl.isEmpty()) +
                            int(!options.livekitApiKey.isEmpty()) +
                            int(!options.livekitApiSecretFile.isEmpty());
    if (externalSet != 0 && externalSet != 3) {
        return UsageError{
            QStringLiteral("--livekit-url, --livekit-api-key and "
                           "--livekit-api-secret-file go together")};
    }
    if (!options.livekitUrl.isEmpty()) {
        const QUrl url(options.livekitUrl, QUrl::StrictMode);
        const QStringList schemes{QStringLiteral("ws"), QStringLiteral("wss"),
                                  QStringLiteral("http"), QStringLiteral("https")};
        if (!url.isValid() || !schemes.contains(url.scheme()) || url.host().isEmpty()) {
            return UsageError{
                QStringLiteral("not a LiveKit server URL: %1").arg(options.livekitUrl)};
        }
    }
    // Both options are checked even when left at their defaults, which match the pattern.
    for (const auto* option : {&minimumVersion, &latestVersion}) {
        if (!isVersionNumber(parser.value(*option))) {
            return UsageError{
                QStringLiteral("not a version number: %1").arg(parser.value(*option))};
        }
    }
    options.minimumClientVersion = parser.value(minimumVersion);
    options.latestVersion = parser.value(latestVersion);
    // Left empty when not given, so buildsDir() supplies the default.
    options.downloadsDir = parser.value(downloadsDir);
    return options;
}

}  // namespace quorva::devstack
