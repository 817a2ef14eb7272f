/*
 * Handles ICE restarts and ICE-lite for GstPeerTransport. restartIce only flags a subscriber as
 * due. restartIceIn clears that flag while the next local description is being prepared and writes
 * one fresh ufrag and password into every section; remoteRestartsIce tracks the publisher peer's
 * ufrag across its offers. After a restart, announceCandidatesAgain re-emits the stored local
 * candidates. describedToClient adds `a=ice-lite` to outgoing SDP, and watchLiveness starts a
 * one-second timer whose checkLiveness turns IceLiveness transitions into stateChanged and silent.
 */
#include "webrtc/gst_peer_transport.h"

#include "webrtc/ice_receipts.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

namespace quorva::devstack {

Q_DECLARE_LOGGING_CATEGORY(lcWebRtc)

namespace {

/// ICE's ufrag and password characters (RFC 8445 ice-char), without '+' and '/'.
QByteArray randomIceString(int length) {
    // The alphabet has 62 letters and digits; sizeof also counts the terminating NUL, hence the
    // minus one, so bounded() picks indices 0 to 61.
    static constexpr char chars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray text(length, Qt::Uninitialized);
    for (char& c : text) {
        c = chars[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(chars) - 1))];
    }
    return text;
}

// Replaces every attribute with that key in place; a section that lacks the key gets none added.
void replaceAttribute(GstSDPMedia* media, const char* key, const QByteArray& value) {
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
        if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, key) == 0) {
            GstSDPAttribute attribute;
            gst_sdp_attribute_set(&attribute, key, value.constData());
            gst_sdp_media_replace_attribute(media, a, &attribute);
        }
    }
}

// The first section's ufrag wins, then the session-level one; with neither the result is an empty
// string.
QString firstUfrag(const GstSDPMessage* message) {
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
        if (const gchar* ufrag = gst_sdp_media_get_attribute_val(
                gst_sdp_message_get_media(message, i), "ice-ufrag")) {
            return QString::fromUtf8(ufrag);
        }
    }
    const gchar* ufrag = gst_sdp_message_get_attribute_val(message, "ice-ufrag");
    return ufrag ? QString::fromUtf8(ufrag) : QString();
}

}  // namespace

// A publisher ignores this: its restarts follow the peer's offers, detected by remoteRestartsIce.
void GstPeerTransport::restartIce() {
    if (role_ == PeerRole::subscriber) {
        iceRestartDue_ = true;
    }
}

bool GstPeerTransport::remoteRestartsIce(const GstSDPMessage* offer) {
    const QString ufrag = firstUfrag(offer);
    // The first offer never counts, since remoteUfrag_ starts empty: ufrags "a1", "a1", "b2" give
    // false, false, true. An offer without a ufrag stores an empty one, so the offer after it
    // never counts either.
    const bool restarts = !remoteUfrag_.isEmpty() && ufrag != remoteUfrag_;
    remoteUfrag_ = ufrag;
    return restarts;
}

void GstPeerTransport::restartIceIn(GstSDPMessage* description) {
    if (!iceRestartDue_) {
        return;
    }
    // Cleared here, so only one description gets the new credentials per request.
    iceRestartDue_ = false;
    // One pair for every section: they are bundled on one transport.
    const QByteArray ufrag = randomIceString(8);
    const QByteArray password = randomIceString(24);
    for (guint i = 0; i < gst_sdp_message_medias_len(description); ++i) {
        // GstSDPMessage hands out its media read-only; the SDP library edits them in place.
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(description, i));
        replaceAttribute(media, "ice-ufrag", ufrag);
        replaceAttribute(media, "ice-pwd", password);
    }
}

void GstPeerTransport::announceCandidatesAgain() {
    for (const auto& [mLineIndex, text] : localCandidates_) {
        IceCandidate local;
        local.candidate = text;
        local.sdpMLineIndex = static_cast<int>(mLineIndex);
        // Candidates for a section whose mid is unknown use the index as text, e.g. "2".
        local.sdpMid =
            mLineIndex < localMids_.size() ? localMids_[mLineIndex] : QString::number(mLineIndex);
        emit localCandidate(local);
    }
}

void GstPeerTransport::disableIceLite() {
    // Does nothing when full ICE is already in use, the settings refuse the opt-out, or webrtcbin
    // could not be made.
    if (!iceLite_ || !honourDisableIceLite_ || !webrtc_) {
        return;
    }
    iceLite_ = false;
    // A full agent on LiveKit's server checks the client itself (pion's keep-alive);
    // its answers count as receipts, so the liveness rule still holds.
    bin_->enableKeepaliveChecks();
}

QString GstPeerTransport::describedToClient(QString sdp) const {
    if (!iceLite_) {
        return sdp;
    }
    // A session attribute: after the "t=" line, before the first media section.
    const qsizetype timing = sdp.indexOf(QLatin1String("\nt="));
    const qsizetype lineEnd = timing < 0 ? -1 : sdp.indexOf(QLatin1Char('\n'), timing + 1);
    if (lineEnd < 0) {
        return sdp;
    }
    sdp.insert(lineEnd + 1, QLatin1String("a=ice-lite\r\n"));
    return sdp;
}

std::optional<TimePoint> GstPeerTransport::lastReceipt() const {
    return bin_ ? lastIceReceipt(bin_->niceAgent().get()) : std::nullopt;
}

void GstPeerTransport::watchLiveness() {
    // Runs once: a second call would connect the timer to checkLiveness again and check twice per
    // tick.
    if (!judgesLiveness_ || liveness_.started()) {
        return;
    }
    lastReceipt();  // turns the kernel's stamps on
    liveness_.start(std::chrono::system_clock::now());
    livenessTimer_.setInterval(1000);
    connect(&livenessTimer_, &QTimer::timeout, this, &GstPeerTransport::checkLiveness);
    livenessTimer_.start();
}

void GstPeerTransport::checkLiveness() {
    // update() returns nothing while the state holds, so signals are emitted only on transitions.
    const auto state = liveness_.update(std::chrono::system_clock::now(), lastReceipt());
    if (!state) {
        return;
    }
    switch (*state) {
        case IceLiveness::State::alive:
            qCInfo(lcWebRtc) << "the peer is heard again";
            emit stateChanged(TransportState::connected);
            break;
        case IceLiveness::State::disconnected:
            qCInfo(lcWebRtc) << "nothing received from the peer for 10 s: disconnected";
            emit stateChanged(TransportState::disconnected);
            break;
        case IceLiveness::State::failed:
            qCInfo(lcWebRtc) << "nothing received from the peer for 15 s: failed";
            emit stateChanged(TransportState::failed);
            emit silent();
            break;
    }
}

}  // namespace quorva::devstack
