// The portal's restore token between runs: one small file in the application's config
// folder, readable by its owner only, so a later session on the same monitor asks nothing.
#pragma once

#include <QString>

namespace quorva::livekit::media::portal {

class RestoreTokenStore {
public:
    /// `path` empty: "screen-cast-token" in the application's config folder.
    explicit RestoreTokenStore(QString path = {});
    /// The stored token; empty when there is none.
    QString load() const;
    /// Replaces the stored token (an empty one removes it). Failures are ignored: the
    /// portal then asks again next time.
    void save(const QString& token) const;

private:
    QString path_;
};

}  // namespace quorva::livekit::media::portal
