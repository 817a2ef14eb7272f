#include "webrtc/sctp_input_gate.h"

#include "rtc/sctp_packet.h"

#include <span>

namespace quorva::devstack {

namespace {

/// Set while the gate hands kept packets on, so that its own probe lets them pass.
thread_local bool releasingHeld = false;

bool bufferCarriesUserData(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return true;
    }
    const bool data = carriesUserData(std::span<const std::uint8_t>(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
    return data;
}

}  // namespace

SctpInputGate::SctpInputGate(std::size_t holdLimitBytes) : holdLimitBytes_(holdLimitBytes) {}

void SctpInputGate::attach(GstPad* sctpdecSink) {
    {
        const std::lock_guard lock(mutex_);
        pad_.reset(GST_PAD(gst_object_ref(sctpdecSink)));
    }
    // The probe owns a reference to the gate: it may outlive the transport.
    gst_pad_add_probe(sctpdecSink, GST_PAD_PROBE_TYPE_BUFFER, &SctpInputGate::onBuffer,
                      new std::shared_ptr<SctpInputGate>(shared_from_this()), [](gpointer data) {
                          delete static_cast<std::shared_ptr<SctpInputGate>*>(data);
                      });
}

GstPadProbeReturn SctpInputGate::onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (releasingHeld) {
        return GST_PAD_PROBE_OK;
    }
    auto& gate = *static_cast<std::shared_ptr<SctpInputGate>*>(data);
    return gate->hold(GST_PAD_PROBE_INFO_BUFFER(info));
}

GstPadProbeReturn SctpInputGate::hold(GstBuffer* buffer) {
    const std::lock_guard lock(mutex_);
    if (state_ == State::reading || !bufferCarriesUserData(buffer)) {
        return GST_PAD_PROBE_OK;
    }
    const std::size_t size = gst_buffer_get_size(buffer);
    if (heldBytes_ + size > holdLimitBytes_) {
        ++dropped_;
    } else {
        held_.emplace_back(gst_buffer_ref(buffer));
        heldBytes_ += size;
    }
    return GST_PAD_PROBE_DROP;  // the probe's reference goes; a kept one stays
}

void SctpInputGate::setPaused(bool paused) {
    if (paused) {
        const std::lock_guard lock(mutex_);
        state_ = State::holding;
        return;
    }
    release();
}

void SctpInputGate::release() {
    // Packets that arrive meanwhile join the queue, so the order holds; the queue
    // empties because the sender sends more only as these are acknowledged.
    for (;;) {
        gst::GstBufferPtr next;
        gst::GstPadPtr pad;
        {
            const std::lock_guard lock(mutex_);
            if (held_.empty() || !pad_) {
                held_.clear();
                heldBytes_ = 0;
                state_ = State::reading;
                return;
            }
            next = std::move(held_.front());
            held_.pop_front();
            heldBytes_ -= gst_buffer_get_size(next.get());
            pad.reset(GST_PAD(gst_object_ref(pad_.get())));
        }
        releasingHeld = true;
        gst_pad_chain(pad.get(), next.release());
        releasingHeld = false;
    }
}

std::uint64_t SctpInputGate::droppedPackets() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace quorva::devstack
