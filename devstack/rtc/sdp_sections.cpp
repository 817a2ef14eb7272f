/*
 * Splits an SDP text into lines and walks them once. Each m= line opens a media section, and the
 * a= lines that follow fill it until the next m= line or the end of the text. Direction attributes
 * seen before the first m= line set a session default, and each later section starts with that
 * default. The first payload type of the m= line is kept aside so that only its rtpmap supplies
 * the codec.
 */
#include "rtc/sdp_sections.h"

#include <QStringList>

#include <optional>

namespace quorva::devstack {

namespace {

// Maps the four direction attribute names to their enum values. Any other name yields nullopt, so
// the caller goes on to the other attributes.
std::optional<SdpDirection> directionOf(QStringView attribute) {
    if (attribute == u"sendrecv") {
        return SdpDirection::sendRecv;
    }
    if (attribute == u"sendonly") {
        return SdpDirection::sendOnly;
    }
    if (attribute == u"recvonly") {
        return SdpDirection::recvOnly;
    }
    if (attribute == u"inactive") {
        return SdpDirection::inactive;
    }
    return std::nullopt;
}

// Holds the section under construction together with the first payload type of its m= line, which
// is not part of the result.
struct SectionBuilder {
    SdpMediaSection section;
    QString firstPayload;
};

// Takes the first two space-separated words as stream and track id: "s1 t1" gives streamId s1 and
// trackId t1. Fewer than two words leave both ids unchanged.
void setMsid(SdpMediaSection& section, QStringView value) {
    const auto parts = value.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() >= 2) {
        section.streamId = parts[0].toString();
        section.trackId = parts[1].toString();
    }
}

}  // namespace

std::vector<SdpMediaSection> parseSdpMediaSections(const QString& sdp) {
    std::vector<SdpMediaSection> sections;
    // A plain value and a flag rather than std::optional: GCC's release build warns
    // about the optional's QString members otherwise.
    SectionBuilder current;
    bool inSection = false;
    SdpDirection sessionDirection = SdpDirection::sendRecv;
    // Pushes the open section, if any, and resets the builder. It runs at each m= line and once
    // after the loop, so that the last section is kept.
    const auto finish = [&] {
        if (inSection) {
            sections.push_back(std::move(current.section));
            current = SectionBuilder{};
            inSection = false;
        }
    };

    for (QStringView line : QStringView(sdp).split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.startsWith(u"m=")) {
            finish();
            const auto fields = line.mid(2).split(u' ', Qt::SkipEmptyParts);
            // finish() has already closed the previous section, so the a= lines after a short m=
            // line are ignored until the next valid one.
            if (fields.size() < 3) {
                continue;
            }
            inSection = true;
            current.section.kind = fields[0].toString();
            current.section.rejected = fields[1] == u"0";
            current.section.direction = sessionDirection;
            if (fields.size() > 3) {
                current.firstPayload = fields[3].toString();
            }
            continue;
        }
        if (!line.startsWith(u"a=")) {
            continue;
        }
        const QStringView attribute = line.mid(2);
        const qsizetype colon = attribute.indexOf(u':');
        const QStringView name = colon < 0 ? attribute : attribute.left(colon);
        const QStringView value = colon < 0 ? QStringView() : attribute.mid(colon + 1);
        if (const auto direction = directionOf(name)) {
            if (inSection) {
                current.section.direction = *direction;
            } else {
                sessionDirection = *direction;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        SdpMediaSection& section = current.section;
        // A bundle-only section carries port 0 without being rejected, so this undoes the port
        // check made at its m= line.
        if (name == u"bundle-only") {
            section.rejected = false;
        } else if (name == u"mid") {
            section.mid = value.trimmed().toString();
        } else if (name == u"msid") {
            setMsid(section, value);
        } else if (name == u"ssrc" && section.trackId.isEmpty()) {
            const qsizetype msid = value.indexOf(u" msid:");
            if (msid >= 0) {
                setMsid(section, value.mid(msid + 6));
            }
        } else if (name == u"rtpmap" && section.codec.isEmpty()) {
            const qsizetype space = value.indexOf(u' ');
            if (space > 0 && value.left(space) == current.firstPayload) {
                section.codec = value.mid(space + 1).split(u'/').front().toString();
            }
        }
    }
    finish();
    return sections;
}

}  // namespace quorva::devstack
