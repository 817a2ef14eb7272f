// The webrtcbin pipeline's own housekeeping and ICE set-up, on a real pipeline.
#include "webrtc_bin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace quorva::gst {
namespace {

using namespace std::chrono_literals;

int countElements(GstElement* pipeline, const char* factoryName) {
    int count = 0;
    GstIterator* elements = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory =
            gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), factoryName) == 0) {
            ++count;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return count;
}

void onElementRemoved(GstBin*, GstElement*, gpointer removed) {
    static_cast<std::promise<void>*>(removed)->set_value();
}

TEST(WebRtcBin, ADiscardedPadsSinkLeavesWithThePad) {
    WebRtcBin bin({}, {});
    ASSERT_TRUE(bin.start());
    // Stands for a pad webrtcbin adds for a track nobody here plays.
    GstElement* source = gst_element_factory_make("fakesrc", nullptr);
    ASSERT_NE(source, nullptr);
    gst_bin_add(GST_BIN(bin.pipeline()), source);
    const GstPadPtr pad(gst_element_get_static_pad(source, "src"));

    bin.discardPad(pad.get());
    EXPECT_TRUE(gst_pad_is_linked(pad.get()));
    EXPECT_EQ(countElements(bin.pipeline(), "fakesink"), 1);

    // The track goes: its pad is unlinked, and the sink is removed.
    std::promise<void> removed;
    const gulong handler = g_signal_connect(bin.pipeline(), "element-removed",
                                            G_CALLBACK(&onElementRemoved), &removed);
    const GstPadPtr peer(gst_pad_get_peer(pad.get()));
    ASSERT_TRUE(gst_pad_unlink(pad.get(), peer.get()));
    // Generous: only a hang fails here.
    EXPECT_EQ(removed.get_future().wait_for(120s), std::future_status::ready);
    g_signal_handler_disconnect(bin.pipeline(), handler);
    EXPECT_EQ(countElements(bin.pipeline(), "fakesink"), 0);
    bin.stop();
}

bool keepaliveChecksOn(const WebRtcBin& bin) {
    const GObjectPtr agent = bin.niceAgent();
    if (!agent) {
        ADD_FAILURE() << "webrtcbin has no libnice agent";
        return false;
    }
    gboolean on = FALSE;
    g_object_get(agent.get(), "keepalive-conncheck", &on, nullptr);
    return on != FALSE;
}

// The switch reaches libnice's agent whether it comes with the settings or later (a
// server that learns only from the client's join that it checks as a full agent).
TEST(WebRtcBin, KeepaliveChecksReachLibnicesAgent) {
    struct Case {
        bool atConstruction;
        bool later;
        bool expected;
    };
    for (const Case& c : {Case{false, false, false}, Case{true, false, true},
                          Case{false, true, true}, Case{true, true, true}}) {
        WebRtcBinSettings settings;
        settings.keepaliveChecks = c.atConstruction;
        WebRtcBin bin(settings, {});
        if (c.later) {
            bin.enableKeepaliveChecks();
        }
        EXPECT_EQ(keepaliveChecksOn(bin), c.expected)
            << "at construction " << c.atConstruction << ", later " << c.later;
    }
}

}  // namespace
}  // namespace quorva::gst

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
