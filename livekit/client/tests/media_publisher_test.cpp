// The publisher's media negotiation on real webrtcbins over loopback, with this test as
// the LiveKit server: it confirms add-track requests and answers offers with a second
// webrtcbin, which then receives and decodes the video.
#include "media_publisher.h"

#include "errors.h"
#include "local_video_track.h"
#include "peer_connection.h"
#include "send_rate_adapter.h"

#include "media_error.h"
#include "screen_stream.h"
#include "start_and_wait.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <atomic>

namespace quorva::livekit::detail {
namespace {

namespace proto = ::livekit;
using namespace std::chrono_literals;

// ASSERT_* cannot return from a coroutine.
#define CO_ASSERT(condition)                    \
    if (!(condition)) {                         \
        ADD_FAILURE() << "failed: " #condition; \
        co_return;                              \
    }

/// A test pattern standing in for a screen.
class PatternCapture : public media::ScreenCapture {
public:
    // Reports exactly one 800 x 600 screen, so every share starts at that size before it is fitted
    // to the settings' maxSizePx.
    std::vector<media::CaptureScreen> screens() override {
        return {{QStringLiteral("pattern"), QStringLiteral("Pattern"), QRect(0, 0, 800, 600),
                 QSize(800, 600), true}};
    }
    // The screen id is ignored; the source is a live moving-ball pattern whose caps fix the size
    // at 800 x 600 and the frame rate at the requested fps.
    media::ScreenSource createSource(const QString&, int fps) override {
        const QString description = QStringLiteral(
                                        "videotestsrc is-live=true pattern=ball ! "
                                        "video/x-raw,width=800,height=600,framerate=%1/1")
                                        .arg(fps);
        GstElement* bin =
            gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, nullptr);
        // gst_parse_bin_from_description returns a floating reference; ref_sink turns it into the
        // one reference that GstElementPtr then owns.
        return {gst::GstElementPtr(GST_ELEMENT(gst_object_ref_sink(bin))), 800, 600};
    }
};

// Counters written from GStreamer streaming threads by the pad probe and the appsink callback, and
// read by the coroutine on the Qt thread, which is why each is atomic.
struct Received {
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    // The video packets as they left the receiving webrtcbin, and how many of them lack
    // a transport-wide sequence number (the screen share's extension id, two bytes).
    std::atomic<int> packets{0};
    std::atomic<int> unnumbered{0};
};

// Buffer probe on the server webrtcbin's outgoing pad: counts each RTP packet, and counts it as
// unnumbered unless the extension at transportCcExtensionId is present with exactly two bytes. A
// buffer that cannot be mapped as RTP is left out of both counts.
GstPadProbeReturn countNumbered(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* received = static_cast<Received*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return GST_PAD_PROBE_OK;
    }
    gpointer number = nullptr;
    guint size = 0;
    ++received->packets;
    // Index 0 asks for the first occurrence of that extension id in the one-byte header.
    if (!gst_rtp_buffer_get_extension_onebyte_header(&rtp, media::transportCcExtensionId, 0,
                                                     &number, &size) ||
        size != 2) {
        ++received->unnumbered;
    }
    // Unmapped on the counting path only, because the early return above happens exactly when
    // mapping failed.
    gst_rtp_buffer_unmap(&rtp);
    return GST_PAD_PROBE_OK;
}

// Appsink new-sample callback: pulls the decoded sample, records its caps' width and height, and
// counts a frame. If the caps lack a field, that size is recorded as 0.
GstFlowReturn onDecoded(GstAppSink* sink, gpointer data) {
    auto* received = static_cast<Received*>(data);
    const gst::GstSamplePtr sample(gst_app_sink_pull_sample(sink));
    if (sample) {
        const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
        int w = 0;
        int h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        received->width = w;
        received->height = h;
        ++received->frames;
    }
    return GST_FLOW_OK;
}

/// The server's side: answers the publisher and decodes what it receives.
void onIncomingPad(GstElement* webrtc, GstPad* pad, gpointer data) {
    // Only src pads carry received media; any other pad the signal reports is ignored.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
        return;
    }
    // gst_element_get_parent returns a new reference, released at the end of this function.
    GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    // Each received stream gets its own decode bin, added to the already running pipeline.
    GstElement* decode = gst_parse_bin_from_description(
        "rtpvp8depay ! vp8dec ! videoconvert ! appsink name=decoded sync=false", TRUE, nullptr);
    gst_bin_add(GST_BIN(pipeline), decode);
    // Without this the new bin would stay in NULL state while the pipeline plays, and no frame
    // would reach the appsink.
    gst_element_sync_state_with_parent(decode);
    const gst::GstPadPtr in(gst_element_get_static_pad(decode, "sink"));
    // The probe goes on before linking so that the very first packet is counted.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &countNumbered, data, nullptr);
    gst_pad_link(pad, in.get());
    const gst::GstElementPtr sink(gst_bin_get_by_name(GST_BIN(decode), "decoded"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onDecoded;
    // The same Received pointer is handed to both callbacks, so it must stay alive as long as the
    // server's pipeline can run.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, data, nullptr);
    gst_object_unref(pipeline);
}

class Loopback {
public:
    /// `microphoneSource`: the GStreamer description the publisher takes its sound from.
    explicit Loopback(const QString& microphoneSource = QStringLiteral("audiotestsrc is-live=true"),
                      std::chrono::milliseconds negotiationTimeout = 60s,
                      std::chrono::milliseconds publishTimeout = 500ms) {
        PeerSettings settings;
        // Gathering on loopback only keeps ICE pairs local.
        settings.localAddresses = {QStringLiteral("127.0.0.1")};
        publisher = std::make_unique<PeerConnection>(PeerRole::publisher, settings);
        server = std::make_unique<PeerConnection>(PeerRole::subscriber, settings);
        g_signal_connect(server->webrtcbin(), "pad-added", G_CALLBACK(&onIncomingPad), &received);
        QObject::connect(publisher.get(), &PeerConnection::localCandidate, server.get(),
                         [this](const IceCandidateInit& c) { server->addRemoteCandidate(c); });
        QObject::connect(server.get(), &PeerConnection::localCandidate, publisher.get(),
                         [this](const IceCandidateInit& c) { publisher->addRemoteCandidate(c); });
        // Each offer is annotated and recorded before the deliveringOffers check, so an offer that
        // is dropped is still visible in offers; the lost-offer case depends on this to see its
        // first offer.
        QObject::connect(publisher.get(), &PeerConnection::localOffer, server.get(),
                         [this](const QString& sdp) {
                             proto::SessionDescription offer;
                             offer.set_type("offer");
                             offer.set_sdp(sdp.toStdString());
                             media->annotateOffer(offer);
                             offers.push_back(offer);
                             if (!deliveringOffers) {
                                 return;
                             }
                             // The server receives only the SDP text; the annotations exist for
                             // the signalling message.
                             server->applyOffer(QString::fromStdString(offer.sdp()));
                         });
        QObject::connect(server.get(), &PeerConnection::localAnswer, publisher.get(),
                         [this](const QString& sdp) {
                             // The answer is always applied to the publisher's webrtcbin, but
                             // MediaPublisher hears of it only while answering is set; with it
                             // cleared, the negotiation never completes from MediaPublisher's
                             // side.
                             publisher->applyAnswer(sdp);
                             if (answering) {
                                 media->onAnswer();
                             }
                         });
        MediaPublisher::Settings mediaSettings;
        mediaSettings.microphoneSource = microphoneSource;
        mediaSettings.publishTimeout = publishTimeout;
        // Generous: webrtcbin's first offer took over 15 s on a loaded machine.
        mediaSettings.negotiationTimeout = negotiationTimeout;
        // MediaPublisher sends every signalling request through onRequest, which makes this object
        // its server.
        media = std::make_unique<MediaPublisher>(
            publisher.get(), [this](const proto::SignalRequest& request) { onRequest(request); },
            mediaSettings);
    }

    // Records every request. An add-track request is refused when refusal is not OK, confirmed
    // when confirming is set, and left unanswered otherwise. Refusal is tested first, so it wins
    // even while confirming. Replies are queued with a zero-delay timer, so they arrive after the
    // request call returns instead of re-entering MediaPublisher.
    void onRequest(const proto::SignalRequest& request) {
        requests.push_back(request);
        if (request.has_add_track() && refusal != proto::RequestResponse::OK) {
            proto::RequestResponse response;
            response.set_reason(refusal);
            response.set_message("no screen share for this participant");
            *response.mutable_add_track() = request.add_track();
            QTimer::singleShot(0, media.get(),
                               [this, response] { media->onRequestResponse(response); });
        } else if (request.has_add_track() && confirming) {
            proto::TrackPublishedResponse published;
            published.set_cid(request.add_track().cid());
            // The sid counts all requests so far, mute requests included. For example, the first
            // request of a fresh Loopback yields "TR_1".
            published.mutable_track()->set_sid("TR_" + std::to_string(requests.size()));
            QTimer::singleShot(0, media.get(),
                               [this, published] { media->onTrackPublished(published); });
        }
    }

    /// The offer's m-section of `kind` ("video", "audio"), or "".
    static QString section(const proto::SessionDescription& offer, const QString& kind) {
        const QString sdp = QString::fromStdString(offer.sdp());
        const qsizetype start = sdp.indexOf(QStringLiteral("m=") + kind);
        if (start < 0) {
            return {};
        }
        const qsizetype end = sdp.indexOf(QStringLiteral("\r\nm="), start);
        return sdp.mid(start, end < 0 ? -1 : end - start);
    }

    // When false, add-track requests get no reply, as if lost.
    bool confirming = true;
    // Any value other than OK makes every add-track request refused with this reason.
    proto::RequestResponse::Reason refusal = proto::RequestResponse::OK;
    bool answering = true;
    /// False: offers are lost on the way, as in a dropped connection.
    bool deliveringOffers = true;
    // Declared before publisher and server so that it is destroyed after them, since their pad
    // callbacks hold its address.
    Received received;
    std::vector<proto::SignalRequest> requests;
    std::vector<proto::SessionDescription> offers;
    std::unique_ptr<PeerConnection> publisher;
    std::unique_ptr<PeerConnection> server;
    std::unique_ptr<MediaPublisher> media;
};

/// Runs `body` under the event loop for at most `timeout`.
void run(std::function<QCoro::Task<>()> body, std::chrono::milliseconds timeout = 180s) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    auto outer = [&]() -> QCoro::Task<> {
        try {
            co_await body();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto task = outer();
    // The loop is the timer's context, so the quit is dropped if the loop is gone first.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!done) {
        loop.exec();
    }
    ASSERT_TRUE(done) << "timed out";
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Polls the condition every 20 ms. When time runs out it returns without error, so each caller
// checks the condition again itself.
QCoro::Task<> until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < timeout.count()) {
        co_await QCoro::sleepFor(20ms);
    }
}

// The 800 x 600 pattern fitted into 640 x 480 keeps its 4:3 shape and becomes exactly 640 x 480.
// The stream is started and waited for before it is wrapped in a track with a fresh random cid.
// The 5,000,000 is the bitrate the encoder is later expected to start at.
std::shared_ptr<LocalVideoTrack> patternTrack() {
    PatternCapture capture;
    media::ScreenShareSettings settings;
    settings.maxSizePx = {640, 480};
    media::ScreenStream screen = media::createScreenStream(capture, settings);
    startAndWait(*screen.stream);
    return std::make_shared<LocalVideoTrack>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                             QStringLiteral("screen"), screen.sizePx, 5'000'000,
                                             std::move(screen.stream));
}

TEST(MediaPublisher, AScreenShareIsAnnouncedOfferedSendOnlyUnderItsCidAndReceived) {
    Loopback loopback;
    const auto track = patternTrack();
    run([&]() -> QCoro::Task<> {
        co_await loopback.media->publishVideo(track);
        // The confirmation replies to the first request, so the sid is "TR_1".
        EXPECT_EQ(track->sid(), QStringLiteral("TR_1"));

        CO_ASSERT(loopback.requests.size() >= 1U);
        const proto::AddTrackRequest& add = loopback.requests.front().add_track();
        EXPECT_EQ(add.cid(), track->cid().toStdString());
        EXPECT_EQ(add.type(), proto::VIDEO);
        EXPECT_EQ(add.source(), proto::SCREEN_SHARE);
        EXPECT_EQ(add.width(), 640U);  // 800 x 600 fitted into 640 x 480
        EXPECT_EQ(add.height(), 480U);
        CO_ASSERT(add.layers_size() == 1);
        EXPECT_EQ(add.layers(0).quality(), proto::HIGH);
        EXPECT_EQ(add.layers(0).width(), 640U);

        // Publishing the video renegotiates exactly once.
        CO_ASSERT(loopback.offers.size() == 1U);
        const QString video = Loopback::section(loopback.offers.back(), QStringLiteral("video"));
        EXPECT_TRUE(video.contains(QStringLiteral("a=sendonly"))) << video.toStdString();
        EXPECT_TRUE(video.contains(QStringLiteral("VP8/90000"))) << video.toStdString();
        // Losses are repaired by retransmission: NACK feedback and an RTX format.
        EXPECT_TRUE(video.contains(QStringLiteral(" nack\r\n"))) << video.toStdString();
        EXPECT_TRUE(video.contains(QStringLiteral("rtx/90000"))) << video.toStdString();
        // Packets carry transport-wide sequence numbers for the receiver's feedback.
        EXPECT_TRUE(video.contains(QStringLiteral(
            "a=extmap:3 "
            "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01")))
            << video.toStdString();
        // The cid serves as both the stream id and the track id of the msid line.
        EXPECT_TRUE(video.contains(QStringLiteral("a=msid:%1 %1").arg(track->cid())))
            << video.toStdString();
        // annotateOffer maps the single sending mid to the track's cid.
        CO_ASSERT(loopback.offers.back().mid_to_track_id_size() == 1);
        EXPECT_EQ(loopback.offers.back().mid_to_track_id().begin()->second,
                  track->cid().toStdString());

        // The receiver decodes the frames at the announced size.
        co_await until([&] { return loopback.received.frames >= 10; }, 20s);
        EXPECT_GE(loopback.received.frames, 10);
        EXPECT_EQ(loopback.received.width, 640);
        EXPECT_EQ(loopback.received.height, 480);
        // Every packet arrives with its transport-wide sequence number.
        EXPECT_GE(loopback.received.packets, 10);
        EXPECT_EQ(loopback.received.unnumbered, 0);

        // Stopping renegotiates with the section no longer sending.
        co_await track->stop();
        // Stopping the track brings the second offer, whose video section no longer sends or names
        // the cid.
        CO_ASSERT(loopback.offers.size() == 2U);
        const QString stopped = Loopback::section(loopback.offers.back(), QStringLiteral("video"));
        EXPECT_FALSE(stopped.contains(QStringLiteral("a=sendonly"))) << stopped.toStdString();
        EXPECT_FALSE(stopped.contains(track->cid())) << stopped.toStdString();
        EXPECT_EQ(track->stream(), nullptr);
    });
}

// Drives the rate adapter with made-up feedback to its floor and back to its ceiling, checking the
// level recorded on the stream and the encoder's live target-bitrate property.
TEST(MediaPublisher, TheScreenShareFollowsThePathDownAndBackUp) {
    Loopback loopback;
    const auto track = patternTrack();
    run([&]() -> QCoro::Task<> {
        co_await loopback.media->publishVideo(track);
        SendRateAdapter* adapter = loopback.media->rateAdapter(track->cid());
        CO_ASSERT(adapter != nullptr);
        const gst::GstElementPtr encoder = track->stream()->element("encoder");
        // Reads the property from the element itself, so the check sees what reached the encoder
        // and not only the stream's record.
        const auto encoderBitrate = [&] {
            gint bps = 0;
            g_object_get(encoder.get(), "target-bitrate", &bps, nullptr);
            return bps;
        };

        // Until the path says otherwise the share keeps its ceiling.
        EXPECT_EQ(encoderBitrate(), 5'000'000);

        // Heavy loss: the rate falls to its floor and the frame rate with it. Made-up
        // times after the real ones, so real reports in between cannot raise it.
        auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()) +
                  1h;
        // Sixty reports 500 ms apart with half the packets lost bring the level to 150,000 bps at
        // 10 fps, and all sixty count as rounds.
        for (int i = 0; i < 60; ++i) {
            media::PathFeedback lossy;
            lossy.at = at += 500ms;
            lossy.lossFraction = 0.5;
            adapter->onFeedback(lossy);
        }
        CO_ASSERT(track->stream()->encoding().has_value());
        EXPECT_EQ(*track->stream()->encoding(), (media::EncodingLevel{150'000, 10}));
        EXPECT_EQ(adapter->feedbackRounds(), 60);
        EXPECT_EQ(encoderBitrate(), 150'000);
        // The share still arrives, and at its size.
        const int before = loopback.received.frames;
        co_await until([&] { return loopback.received.frames >= before + 3; }, 60s);
        EXPECT_GE(loopback.received.frames, before + 3);
        EXPECT_EQ(loopback.received.width, 640);

        // A clear path: back up gradually to the full rate.
        for (int i = 0; i < 10; ++i) {
            media::PathFeedback clear;
            clear.at = at += 500ms;
            clear.lossFraction = 0;
            adapter->onFeedback(clear);
        }
        EXPECT_LT(track->stream()->encoding()->bitrateBps, 200'000) << "not all at once";
        // A further 120 clear reports, or 60 s, bring the rate back to 5,000,000 bps at 30 fps.
        for (int i = 0; i < 120; ++i) {
            media::PathFeedback clear;
            clear.at = at += 500ms;
            clear.lossFraction = 0;
            adapter->onFeedback(clear);
        }
        EXPECT_EQ(*track->stream()->encoding(), (media::EncodingLevel{5'000'000, 30}));
        EXPECT_EQ(encoderBitrate(), 5'000'000);
        co_await track->stop();
    });
}

// Only real receiver reports here, observed through the adapter's fed signal, with up to 150 s for
// three rounds on a slow machine.
TEST(MediaPublisher, TheReceiversReportsReachTheRateWithoutTheLossesOfItsStart) {
    Loopback loopback;
    const auto track = patternTrack();
    run([&]() -> QCoro::Task<> {
        co_await loopback.media->publishVideo(track);
        SendRateAdapter* adapter = loopback.media->rateAdapter(track->cid());
        CO_ASSERT(adapter != nullptr);
        std::vector<media::PathFeedback> rounds;
        QObject::connect(adapter, &SendRateAdapter::fed, adapter,
                         [&](const media::PathFeedback& feedback) { rounds.push_back(feedback); });
        co_await until([&] { return rounds.size() >= 3; }, 150s);
        CO_ASSERT(rounds.size() >= 3U);
        // The first report only sets where the loss count starts: what the receiver
        // missed while it was starting is no loss on the path.
        EXPECT_FALSE(rounds[0].lossFraction.has_value());
        for (std::size_t i = 1; i < rounds.size(); ++i) {
            CO_ASSERT(rounds[i].lossFraction.has_value());
            // Loopback loses next to nothing, even on a busy machine.
            EXPECT_LT(*rounds[i].lossFraction, 0.10) << "round " << i;
        }
        // By the last round a round-trip time has been measured.
        EXPECT_TRUE(rounds.back().roundTrip.has_value());
        // The share keeps its full frame rate.
        CO_ASSERT(track->stream()->encoding().has_value());
        EXPECT_EQ(track->stream()->encoding()->framesPerSecond, 30);
        co_await track->stop();
    });
}

// With no confirmation, publishVideo fails after the Loopback's default 500 ms publish time-out,
// and no offer is made because the track never got past its add-track request.
TEST(MediaPublisher, AnUnconfirmedTrackFailsWithinThePublishTimeout) {
    Loopback loopback;
    loopback.confirming = false;
    const auto track = patternTrack();
    run([&]() -> QCoro::Task<> {
        try {
            co_await loopback.media->publishVideo(track);
            ADD_FAILURE() << "published without a confirmation";
        } catch (const RoomError& error) {
            EXPECT_NE(std::string(error.what()).find("did not confirm"), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(loopback.offers.empty());
    });
}

// Each reason gets a fresh Loopback. The refusal is queued like a reply, so the error comes from
// the server's response well before the 500 ms time-out, and it carries the reason's name with the
// server's message in parentheses.
TEST(MediaPublisher, ARefusedTrackFailsWithTheServersReasonNotATimeOut) {
    for (const auto reason :
         {proto::RequestResponse::NOT_ALLOWED, proto::RequestResponse::UNSUPPORTED_TYPE,
          proto::RequestResponse::LIMIT_EXCEEDED}) {
        Loopback loopback;
        loopback.refusal = reason;
        const auto track = patternTrack();
        run([&]() -> QCoro::Task<> {
            try {
                co_await loopback.media->publishVideo(track);
                ADD_FAILURE() << "published although refused";
            } catch (const RoomError& error) {
                const std::string expected = "refused to publish the video track: " +
                                             proto::RequestResponse::Reason_Name(reason) +
                                             " (no screen share for this participant)";
                EXPECT_NE(std::string(error.what()).find(expected), std::string::npos)
                    << error.what();
            }
            EXPECT_TRUE(loopback.offers.empty());
        });
    }
}

// The microphone's offer is recorded but never reaches the server, so setMicrophoneEnabled stays
// waiting. After offerAfterResume sends a second offer and its single answer returns, the waiting
// microphone task completes as well.
TEST(MediaPublisher, AnOfferLostInADropAndTheResumesOfferEndOnOneAnswer) {
    Loopback loopback;
    run([&]() -> QCoro::Task<> {
        // The microphone's offer goes into a connection that drops.
        loopback.deliveringOffers = false;
        bool switchedOn = false;
        auto switching = [&]() -> QCoro::Task<> {
            co_await loopback.media->setMicrophoneEnabled(true);
            switchedOn = true;
        };
        // The task is kept so it can be awaited after the resume; until then it stays suspended on
        // the unanswered negotiation.
        QCoro::Task<> microphone = switching();
        co_await until([&] { return !loopback.offers.empty(); }, 120s);
        CO_ASSERT(loopback.offers.size() == 1U);

        // Resumed: one new offer, answered once, ends both negotiations.
        loopback.deliveringOffers = true;
        EXPECT_TRUE(co_await loopback.media->offerAfterResume());
        co_await std::move(microphone);
        EXPECT_TRUE(switchedOn);
        EXPECT_TRUE(loopback.media->microphoneOn());
        CO_ASSERT(loopback.offers.size() == 2U);
        const QString audio = Loopback::section(loopback.offers.back(), QStringLiteral("audio"));
        EXPECT_TRUE(audio.contains(QStringLiteral("a=sendonly"))) << audio.toStdString();
    });
}

/// The cids of the add-track requests sent so far, oldest first.
std::vector<std::string> addedCids(const Loopback& loopback) {
    // Only add-track requests are collected, so mute requests in between do not shift the indexes.
    std::vector<std::string> cids;
    for (const proto::SignalRequest& request : loopback.requests) {
        if (request.has_add_track()) {
            cids.push_back(request.add_track().cid());
        }
    }
    return cids;
}

// The video is confirmed first. The microphone's add-track then goes unanswered, giving two cids.
// On resume the request is sent again under a third, different cid, is confirmed, and that cid
// appears in the audio section.
TEST(MediaPublisher, AnAddTrackLostInADropIsSentAgainOnResumeUnderANewCid) {
    // A publish time-out far beyond the test's own waits: only the resume can end it.
    Loopback loopback(QStringLiteral("audiotestsrc is-live=true"), 60s, 60s);
    const auto track = patternTrack();
    run([&]() -> QCoro::Task<> {
        co_await loopback.media->publishVideo(track);
        // Then the microphone's add-track request goes into a connection that drops.
        loopback.confirming = false;
        bool switchedOn = false;
        auto switching = [&]() -> QCoro::Task<> {
            co_await loopback.media->setMicrophoneEnabled(true);
            switchedOn = true;
        };
        QCoro::Task<> microphone = switching();
        // More than one cid means the microphone's add-track request has gone out.
        co_await until([&] { return addedCids(loopback).size() > 1U; }, 120s);
        CO_ASSERT(addedCids(loopback).size() == 2U);

        // Resumed: the request goes out again, is confirmed, and the offer names it.
        loopback.confirming = true;
        EXPECT_TRUE(co_await loopback.media->offerAfterResume());
        co_await std::move(microphone);
        EXPECT_TRUE(switchedOn);
        EXPECT_TRUE(loopback.media->microphoneOn());
        const std::vector<std::string> cids = addedCids(loopback);
        CO_ASSERT(cids.size() == 3U);
        EXPECT_NE(cids[1], cids[2]);
        const QString audio = Loopback::section(loopback.offers.back(), QStringLiteral("audio"));
        EXPECT_TRUE(audio.contains(QStringLiteral("a=sendonly"))) << audio.toStdString();
        EXPECT_TRUE(audio.contains(QString::fromStdString(cids[2]))) << audio.toStdString();
        // Nothing is left waiting: a later resume sends nothing again.
        EXPECT_TRUE(co_await loopback.media->offerAfterResume());
        EXPECT_EQ(addedCids(loopback).size(), 3U);
    });
}

// The server's answer reaches the publisher's webrtcbin but never MediaPublisher. The 2 s deadline
// must end publishing with "recovery ended" long before the one-hour negotiation time-out.
TEST(MediaPublisher, PublishingGivesUpWhenTheRecoveryEnds) {
    // The server never answers, and alone the negotiation would wait an hour.
    Loopback loopback(QStringLiteral("audiotestsrc is-live=true"), 1h);
    loopback.answering = false;
    // The deadline is set before publishing begins, so the publish attempt falls under it.
    loopback.media->setDeadline(QDeadlineTimer(2s));
    const auto track = patternTrack();
    run([&]() -> QCoro::Task<> {
        try {
            co_await loopback.media->publishVideo(track);
            ADD_FAILURE() << "published without an answer";
        } catch (const RoomError& error) {
            EXPECT_NE(std::string(error.what()).find("recovery ended"), std::string::npos)
                << error.what();
        }
    });
}

/// Mute requests sent so far, as (sid, muted).
std::vector<std::pair<std::string, bool>> mutesOf(const Loopback& loopback) {
    // Collected in sending order, so the comparison below also checks the order.
    std::vector<std::pair<std::string, bool>> mutes;
    for (const proto::SignalRequest& request : loopback.requests) {
        if (request.has_mute()) {
            mutes.emplace_back(request.mute().sid(), request.mute().muted());
        }
    }
    return mutes;
}

// The microphone's add-track is the first request, so its sid is TR_1. Two server mutes emit one
// switched-off signal. The user's switch-off then sends nothing. The server's unmute is answered
// with the user's choice, which is off: mute true. Switching on sends mute false.
TEST(MediaPublisher, TheServerMutesTheMicrophoneButNeverSwitchesItOn) {
    Loopback loopback;
    int switchedOff = 0;
    QObject::connect(loopback.media.get(), &MediaPublisher::microphoneSwitchedOff,
                     [&] { ++switchedOff; });
    run([&]() -> QCoro::Task<> {
        co_await loopback.media->setMicrophoneEnabled(true);
        loopback.media->onServerMute(QStringLiteral("TR_1"), true);
        loopback.media->onServerMute(QStringLiteral("TR_1"), true);
        EXPECT_EQ(switchedOff, 1);
        co_await loopback.media->setMicrophoneEnabled(false);  // off already: nothing sent
        EXPECT_TRUE(mutesOf(loopback).empty());
        // An unmute from the server is answered with the state the user chose.
        loopback.media->onServerMute(QStringLiteral("TR_1"), false);
        co_await loopback.media->setMicrophoneEnabled(true);
        const std::vector<std::pair<std::string, bool>> expected{{"TR_1", true}, {"TR_1", false}};
        EXPECT_EQ(mutesOf(loopback), expected);
        EXPECT_EQ(switchedOff, 1);
    });
}

// The first switch-on publishes with an add-track and one offer. Later switches only send mutes:
// off sends true, a second off sends nothing, and on sends false, with no new offer.
TEST(MediaPublisher, TheMicrophoneIsPublishedOnceThenMutedAndUnmuted) {
    Loopback loopback;
    run([&]() -> QCoro::Task<> {
        co_await loopback.media->setMicrophoneEnabled(true);
        CO_ASSERT(loopback.requests.size() == 1U);
        const proto::AddTrackRequest add = loopback.requests[0].add_track();
        EXPECT_EQ(add.type(), proto::AUDIO);
        EXPECT_EQ(add.source(), proto::MICROPHONE);
        const QString audio = Loopback::section(loopback.offers.back(), QStringLiteral("audio"));
        EXPECT_TRUE(audio.contains(QStringLiteral("OPUS/48000"), Qt::CaseInsensitive))
            << audio.toStdString();
        EXPECT_TRUE(audio.contains(QString::fromStdString(add.cid()))) << audio.toStdString();

        co_await loopback.media->setMicrophoneEnabled(false);
        co_await loopback.media->setMicrophoneEnabled(false);  // already off: nothing sent
        co_await loopback.media->setMicrophoneEnabled(true);
        const std::vector<std::pair<std::string, bool>> expected{{"TR_1", true}, {"TR_1", false}};
        EXPECT_EQ(mutesOf(loopback), expected);
        EXPECT_EQ(loopback.offers.size(), 1U);  // published once
    });
}

TEST(MediaPublisher, AMicrophoneThatCannotStartIsAClearErrorAndPublishesNothing) {
    // A PulseAudio source pointed at a socket path that does not exist, so the microphone cannot
    // start.
    Loopback loopback(QStringLiteral("pulsesrc server=unix:/nonexistent/pulse"));
    run([&]() -> QCoro::Task<> {
        try {
            co_await loopback.media->setMicrophoneEnabled(true);
            ADD_FAILURE() << "switched on without a device";
        } catch (const media::MediaError& error) {
            EXPECT_NE(std::string(error.what()).find("microphone could not start"),
                      std::string::npos)
                << error.what();
        }
        // The failure is raised before any signalling request goes out.
        EXPECT_TRUE(loopback.requests.empty());
    });
}

}  // namespace
}  // namespace quorva::livekit::detail

int main(int argc, char** argv) {
    // The Qt application object lets the event loops and timers in the cases run.
    QCoreApplication app(argc, argv);
    // gst_init runs before GoogleTest, taking its own options out of argv first.
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    return result;
}
