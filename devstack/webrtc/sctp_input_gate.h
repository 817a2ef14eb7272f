// Back-pressure on one PeerConnection's incoming data: holds the SCTP packets that carry
// data before webrtcbin's SCTP stack reads them.
#pragma once

#include "gst_handles.h"

#include <gst/gst.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace quorva::devstack {

/// Sits on the sink pad of webrtcbin's sctpdec, where DTLS has decrypted the packets and
/// the SCTP stack (usrsctp) has not seen them yet. This is the one place that slows a
/// sender without losing anything: sctpdec hands every message to unbounded queues of its
/// own and of webrtcbin as soon as usrsctp delivers it, so nothing downstream can push
/// back, while a packet usrsctp never saw is never acknowledged. The sender then stops
/// once its window (what usrsctp advertised, 128 KiB by default) is in flight, and
/// retransmits what it sent on its own timer.
///
/// While paused, packets with DATA chunks are kept, up to a limit, and dropped beyond it
/// (the sender retransmits those). Packets of control chunks only (acknowledgements,
/// heartbeats, FORWARD-TSN) pass, so the association stays alive. On resume the kept
/// packets go to the SCTP stack in their order at once, so the sender hears within a
/// round trip that it may go on instead of waiting for its retransmission timer.
/// Thread: attach() on any thread, once; setPaused() on one thread.
class SctpInputGate : public std::enable_shared_from_this<SctpInputGate> {
public:
    explicit SctpInputGate(std::size_t holdLimitBytes = 2 * 1024 * 1024);

    /// Watches `sctpdecSink`; the gate lives while the probe does.
    void attach(GstPad* sctpdecSink);
    /// Pausing keeps incoming data; resuming hands what was kept to the SCTP stack
    /// (on the calling thread) before new packets pass.
    void setPaused(bool paused);

    /// Packets dropped over the hold limit since the gate was made.
    std::uint64_t droppedPackets() const;

private:
    enum class State { reading, holding };

    static GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    GstPadProbeReturn hold(GstBuffer* buffer);
    void release();

    const std::size_t holdLimitBytes_;
    mutable std::mutex mutex_;
    State state_ = State::reading;
    gst::GstPadPtr pad_;
    std::deque<gst::GstBufferPtr> held_;
    std::size_t heldBytes_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace quorva::devstack
