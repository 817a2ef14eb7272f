/*
 * Keeps one participant's track entries in request order. Each entry holds the answered TrackInfo
 * and the track ids its m-section may carry it under. add() creates pending entries from requests.
 * applyNegotiation() matches entries against each completed offer and answer, publishing pending
 * ones and dropping published ones whose section no longer fits. setMuted(), revokeNotAllowed()
 * and clear() change or remove entries and return what changed.
 */
#include "rtc/track_publications.h"

#include "rtc/ids.h"

#include <QString>

#include <algorithm>

namespace quorva::devstack {

namespace {

constexpr const char* videoMime = "video/VP8";
constexpr const char* audioMime = "audio/opus";

// An empty can_publish_sources list allows every source once can_publish is set; otherwise the
// source must be listed.
bool mayPublish(const livekit::ParticipantPermission& permission, livekit::TrackSource source) {
    if (!permission.can_publish()) {
        return false;
    }
    const auto& sources = permission.can_publish_sources();
    return sources.empty() || std::find(sources.begin(), sources.end(), source) != sources.end();
}

/// Mirrors LiveKit's grouping of tracks into streams when the client names none.
std::string streamFor(livekit::TrackSource source) {
    switch (source) {
        case livekit::SCREEN_SHARE:
        case livekit::SCREEN_SHARE_AUDIO:
            return "screen";
        case livekit::CAMERA:
        case livekit::MICROPHONE:
            return "camera";
        default:
            return "unknown";
    }
}

// Copies the layers and orders them by quality. stable_sort keeps the request's order among layers
// of equal quality.
void copySortedLayers(const google::protobuf::RepeatedPtrField<livekit::VideoLayer>& from,
                      google::protobuf::RepeatedPtrField<livekit::VideoLayer>* to) {
    *to = from;
    std::stable_sort(to->begin(), to->end(),
                     [](const auto& a, const auto& b) { return a.quality() < b.quality(); });
}

const SdpMediaSection* sectionWithMid(const std::vector<SdpMediaSection>& sections,
                                      const QString& mid) {
    // An empty mid never matches, so an entry with no mid finds no section, even one that also
    // lacks a mid.
    const auto it = std::find_if(sections.begin(), sections.end(),
                                 [&mid](const auto& s) { return !mid.isEmpty() && s.mid == mid; });
    return it == sections.end() ? nullptr : &*it;
}

// The section's own msid track id wins. Only without one is the mid looked up in the offer
// message's map. An empty string comes back when neither knows the section.
std::string trackIdOf(const SdpMediaSection& section,
                      const std::map<std::string, std::string>& midToTrackId) {
    if (!section.trackId.isEmpty()) {
        return section.trackId.toStdString();
    }
    const auto it = midToTrackId.find(section.mid.toStdString());
    return it == midToTrackId.end() ? std::string() : it->second;
}

}  // namespace

std::variant<livekit::TrackInfo, TrackPublications::Refusal> TrackPublications::add(
    const livekit::AddTrackRequest& request, const livekit::ParticipantPermission& permission) {
    if (!mayPublish(permission, request.source())) {
        return livekit::RequestResponse::NOT_ALLOWED;
    }
    if (request.type() != livekit::AUDIO && request.type() != livekit::VIDEO) {
        return livekit::RequestResponse::UNSUPPORTED_TYPE;
    }
    // Any entry with the same cid returns its stored info. This runs before the limit check, so a
    // retry is answered even when the limit is reached.
    const auto same = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.cid == request.cid(); });
    if (same != entries_.end()) {
        // A repeated request (the SDKs retry): the same track, the same answer.
        return same->info;
    }
    // Only pending entries count toward the limit.
    if (pendingCount() >= maxPending) {
        return livekit::RequestResponse::LIMIT_EXCEEDED;
    }

    livekit::TrackInfo info;
    info.set_sid(newSid("TR_").toStdString());
    info.set_type(request.type());
    info.set_name(request.name());
    info.set_width(request.width());
    info.set_height(request.height());
    info.set_muted(request.muted());
    info.set_disable_dtx(request.disable_dtx());
    info.set_source(request.source());
    copySortedLayers(request.layers(), info.mutable_layers());
    info.set_disable_red(request.disable_red());
    info.set_stereo(request.stereo());
    info.set_encryption(request.encryption());
    info.set_stream(request.stream().empty() ? streamFor(request.source()) : request.stream());
    info.set_backup_codec_policy(request.backup_codec_policy());
    *info.mutable_audio_features() = request.audio_features();

    // One codec: the one this server forwards. A client that asked for another one
    // switches to it on reading the answer.
    livekit::SimulcastCodecInfo& codec = *info.add_codecs();
    // The codec cid is the first non-empty simulcast cid, or else the request's: request cid a
    // with simulcast cids "", b and c gives b.
    codec.set_cid(request.cid());
    for (const auto& asked : request.simulcast_codecs()) {
        if (!asked.cid().empty()) {
            codec.set_cid(asked.cid());
            break;
        }
    }
    if (!request.simulcast_codecs().empty()) {
        // Without simulcast codecs the mime type stays unset here; applyNegotiation fills it once
        // a codec is known.
        codec.set_mime_type(request.type() == livekit::VIDEO ? videoMime : audioMime);
    }
    copySortedLayers(request.layers(), codec.mutable_layers());
    codec.set_video_layer_mode(livekit::VideoLayer::ONE_SPATIAL_LAYER_PER_STREAM);

    // sdpCids holds the request cid followed by every non-empty simulcast cid that differs from
    // it; the example above gives a, b, c.
    Entry entry{request.cid(), {request.cid()}, info, false};
    for (const auto& asked : request.simulcast_codecs()) {
        if (!asked.cid().empty() && asked.cid() != request.cid()) {
            entry.sdpCids.push_back(asked.cid());
        }
    }
    entries_.push_back(std::move(entry));
    return info;
}

TrackPublications::MuteChange TrackPublications::setMuted(const std::string& sid, bool muted) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&sid](const Entry& e) { return e.info.sid() == sid; });
    if (it == entries_.end()) {
        return MuteChange::notFound;
    }
    // Setting the state the track already has changes nothing and reports unchanged.
    if (it->info.muted() == muted) {
        return MuteChange::unchanged;
    }
    it->info.set_muted(muted);
    return it->published ? MuteChange::published : MuteChange::pending;
}

TrackPublications::Changes TrackPublications::applyNegotiation(
    const std::vector<SdpMediaSection>& offer, const std::vector<SdpMediaSection>& answer,
    const std::map<std::string, std::string>& midToTrackId) {
    Changes changes;
    // First pass: a published entry stays only if the offer section under its mid still sends, the
    // answer didn't reject that section, and the section's track id is still among the entry's
    // sdpCids. Otherwise it is erased and reported unpublished.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->published) {
            ++it;
            continue;
        }
        const SdpMediaSection* section =
            sectionWithMid(offer, QString::fromStdString(it->info.mid()));
        const SdpMediaSection* answered =
            sectionWithMid(answer, QString::fromStdString(it->info.mid()));
        const bool kept = section && section->sends() && !(answered && answered->rejected) &&
                          std::find(it->sdpCids.begin(), it->sdpCids.end(),
                                    trackIdOf(*section, midToTrackId)) != it->sdpCids.end();
        if (kept) {
            ++it;
            continue;
        }
        changes.unpublished.push_back(it->info);
        // erase returns the next entry, so the loop goes on without skipping one.
        it = entries_.erase(it);
    }

    // Second pass: each sending audio or video section publishes the first pending entry whose
    // sdpCids contain the section's track id. Published entries are never matched here.
    for (const SdpMediaSection& section : offer) {
        if (!section.sends() || (section.kind != u"audio" && section.kind != u"video")) {
            continue;
        }
        const std::string trackId = trackIdOf(section, midToTrackId);
        const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return !e.published && !trackId.empty() &&
                   std::find(e.sdpCids.begin(), e.sdpCids.end(), trackId) != e.sdpCids.end();
        });
        if (entry == entries_.end()) {
            continue;
        }
        const SdpMediaSection* answered = sectionWithMid(answer, section.mid);
        if (answered && answered->rejected) {
            continue;
        }
        // The answer's codec wins over the offer's: video with VP8 gives the mime type
        // "video/VP8". An empty codec leaves the earlier mime type in place.
        const QString codec =
            answered && !answered->codec.isEmpty() ? answered->codec : section.codec;
        livekit::TrackInfo& info = entry->info;
        info.set_mid(section.mid.toStdString());
        if (!codec.isEmpty()) {
            info.set_mime_type((section.kind + u'/' + codec).toStdString());
        }
        // The single codec entry made in add() takes the same mid and, when one is known, the same
        // mime type.
        if (info.codecs_size() > 0) {
            info.mutable_codecs(0)->set_mid(info.mid());
            if (!info.mime_type().empty()) {
                info.mutable_codecs(0)->set_mime_type(info.mime_type());
            }
        }
        entry->published = true;
        changes.published.push_back(info);
    }
    return changes;
}

std::vector<livekit::TrackInfo> TrackPublications::revokeNotAllowed(
    const livekit::ParticipantPermission& permission) {
    std::vector<livekit::TrackInfo> revoked;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The check uses the source stored at add() time. Pending entries are erased as well, but
        // they are not returned.
        if (mayPublish(permission, it->info.source())) {
            ++it;
            continue;
        }
        if (it->published) {
            revoked.push_back(it->info);
        }
        it = entries_.erase(it);
    }
    return revoked;
}

std::vector<livekit::TrackInfo> TrackPublications::clear() {
    // The published list is taken before the clear, so pending entries vanish without being
    // reported.
    std::vector<livekit::TrackInfo> removed = published();
    entries_.clear();
    return removed;
}

std::vector<livekit::TrackInfo> TrackPublications::published() const {
    std::vector<livekit::TrackInfo> tracks;
    for (const Entry& entry : entries_) {
        if (entry.published) {
            tracks.push_back(entry.info);
        }
    }
    return tracks;
}

std::size_t TrackPublications::pendingCount() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [](const Entry& e) { return !e.published; }));
}

bool TrackPublications::contains(const std::string& sid) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&sid](const Entry& e) { return e.info.sid() == sid; });
}

}  // namespace quorva::devstack
