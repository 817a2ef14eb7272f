// The API key and secret that LiveKit tokens are signed with, and where the secret is kept
// between runs.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace quorva::devstack {

/// The API key and secret that sign LiveKit access tokens. The secret never appears in
/// logs or output.
struct ApiCredentials {
    QString apiKey;
    QByteArray apiSecret;
};

/// A secret file could not be created or read. The message names the file, never its
/// content.
class CredentialsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads the API secret from `secretFile`; when the file does not exist yet, creates it
/// with a fresh random secret, readable by the owner only (mode 0600), and creates
/// its folder (mode 0700) if needed. Throws CredentialsError.
QByteArray loadOrCreateApiSecret(const QString& secretFile);

}  // namespace quorva::devstack
