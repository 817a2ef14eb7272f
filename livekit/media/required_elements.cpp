/*
 * Holds a fixed table of GStreamer element names, each paired with the package that carries it,
 * and checks that table against the GStreamer registry. requiredElements hands out a view of the
 * table itself. missingElements makes sure GStreamer is initialised, then looks each name up as a
 * factory and keeps the table's order.
 */
#include "required_elements.h"

#include "gst_handles.h"

#include <array>

namespace quorva::livekit::media {

namespace {

// Static storage, so the span from requiredElements() stays valid for the whole run. It holds 25
// entries, and a package name may repeat across them.
constexpr std::array required{
    RequiredElement{"webrtcbin", "gstreamer1.0-plugins-bad"},
    RequiredElement{"dtlssrtpenc", "gstreamer1.0-plugins-bad"},
    RequiredElement{"dtlssrtpdec", "gstreamer1.0-plugins-bad"},
    RequiredElement{"srtpenc", "gstreamer1.0-plugins-bad"},
    RequiredElement{"srtpdec", "gstreamer1.0-plugins-bad"},
    RequiredElement{"sctpenc", "gstreamer1.0-plugins-bad"},
    RequiredElement{"sctpdec", "gstreamer1.0-plugins-bad"},
    RequiredElement{"nicesrc", "gstreamer1.0-nice"},
    RequiredElement{"nicesink", "gstreamer1.0-nice"},
    RequiredElement{"rtpbin", "gstreamer1.0-plugins-good"},
    RequiredElement{"rtpfunnel", "gstreamer1.0-plugins-good"},
    RequiredElement{"rtphdrexttwcc", "gstreamer1.0-plugins-good"},
    RequiredElement{"ximagesrc", "gstreamer1.0-plugins-good"},
    RequiredElement{"vp8enc", "gstreamer1.0-plugins-good"},
    RequiredElement{"rtpvp8pay", "gstreamer1.0-plugins-good"},
    RequiredElement{"rtpopuspay", "gstreamer1.0-plugins-good"},
    RequiredElement{"autoaudiosrc", "gstreamer1.0-plugins-good"},
    RequiredElement{"opusenc", "gstreamer1.0-plugins-base"},
    RequiredElement{"appsrc", "gstreamer1.0-plugins-base"},
    RequiredElement{"appsink", "gstreamer1.0-plugins-base"},
    RequiredElement{"videoconvert", "gstreamer1.0-plugins-base"},
    RequiredElement{"videoscale", "gstreamer1.0-plugins-base"},
    RequiredElement{"audioconvert", "gstreamer1.0-plugins-base"},
    RequiredElement{"audioresample", "gstreamer1.0-plugins-base"},
    RequiredElement{"volume", "gstreamer1.0-plugins-base"},
};

}  // namespace

std::span<const RequiredElement> requiredElements() {
    return required;
}

std::vector<RequiredElement> missingElements() {
    // Initialisation is tried only when nobody did it yet. If it fails, the whole table comes
    // back, so a caller reports all 25 elements as missing instead of none.
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) {
        return {required.begin(), required.end()};
    }
    std::vector<RequiredElement> missing;
    for (const RequiredElement& element : required) {
        // A factory lookup creates no element. The reference it returns, or null, is released at
        // the end of each pass, so the loop only asks whether the registry knows the name.
        const gst::GstObjectPtr factory(GST_OBJECT(gst_element_factory_find(element.name)));
        if (!factory) {
            missing.push_back(element);
        }
    }
    return missing;
}

}  // namespace quorva::livekit::media
