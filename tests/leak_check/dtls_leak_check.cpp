// A DTLS handshake and one record between two pairs of GStreamer's DTLS elements. The
// streaming threads that ran OpenSSL then end after OpenSSL's exit-time clean-up, as they
// sometimes do when quorva-devstack exits on a busy machine, so OpenSSL's per-thread state
// on them is never freed. CTest runs this under the leak check to show that
// scripts/lsan.supp hides that system-library leak and no more:
//   dtls_leak_check              passes with the suppressions (and fails without them)
//   dtls_leak_check --leak       also leaks from our own pad probe on the DTLS decoder's
//                                streaming thread; the report names leakOnStreamingThread
#include "gst_handles.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorva::gst::GstElementPtr;
using quorva::gst::GstPadPtr;
using quorva::gst::GstSamplePtr;

constexpr GstClockTime waitLimit = 60 * GST_SECOND;

// The streaming threads that ran the DTLS decoders (and so OpenSSL's reading).
std::mutex opensslThreadsLock;
std::vector<pid_t> opensslThreads;

GstPadProbeReturn recordThread(GstPad*, GstPadProbeInfo*, gpointer) {
    const std::lock_guard lock(opensslThreadsLock);
    const pid_t self = gettid();
    if (std::find(opensslThreads.begin(), opensslThreads.end(), self) == opensslThreads.end()) {
        opensslThreads.push_back(self);
    }
    return GST_PAD_PROBE_OK;
}

bool anyOpenSslThreadRuns() {
    const std::lock_guard lock(opensslThreadsLock);
    return std::any_of(opensslThreads.begin(), opensslThreads.end(), [](pid_t thread) {
        return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
    });
}

// Registered before OpenSSL is loaded, so it runs after OpenSSL's own exit handler: the
// idle streaming threads are told to end, and awaited.
void endStreamingThreadsAfterOpenSslCleanup() {
    g_thread_pool_set_max_unused_threads(0);
    g_thread_pool_stop_unused_threads();
    const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (anyOpenSslThreadRuns() && g_get_monotonic_time() < deadline) {
        g_usleep(1000);
    }
}

// Deliberately leaks, on the streaming thread that runs the DTLS decoder.
__attribute__((noinline)) void leakOnStreamingThread() {
    auto* leaked = static_cast<char*>(std::malloc(4096));
    std::memset(leaked, 1, 4096);
    // Keeps the compiler from dropping the allocation.
    asm volatile("" : : "r"(leaked) : "memory");
}

GstPadProbeReturn onDecodedBuffer(GstPad*, GstPadProbeInfo*, gpointer) {
    leakOnStreamingThread();
    return GST_PAD_PROBE_OK;
}

bool waitForKeys(GstElement* encoder) {
    // The encoder has its keys once the handshake is done; "on-key-received" is emitted
    // on a streaming thread, so the wait is on a flag the handler raises.
    struct Keys {
        GMutex lock;
        GCond changed;
        bool received = false;
    } keys;
    g_mutex_init(&keys.lock);
    g_cond_init(&keys.changed);
    const gulong handler =
        g_signal_connect(encoder, "on-key-received", G_CALLBACK(+[](GstElement*, Keys* k) {
                             g_mutex_lock(&k->lock);
                             k->received = true;
                             g_cond_broadcast(&k->changed);
                             g_mutex_unlock(&k->lock);
                         }),
                         &keys);
    const gint64 deadline = g_get_monotonic_time() + waitLimit / GST_USECOND;
    g_mutex_lock(&keys.lock);
    while (!keys.received && g_cond_wait_until(&keys.changed, &keys.lock, deadline)) {
    }
    const bool received = keys.received;
    g_mutex_unlock(&keys.lock);
    g_signal_handler_disconnect(encoder, handler);
    g_mutex_clear(&keys.lock);
    g_cond_clear(&keys.changed);
    return received;
}

int run(bool leak) {
    GError* error = nullptr;
    GstElementPtr pipeline(gst_parse_launch(
        "appsrc name=source format=time ! dtlsenc name=client connection-id=leak-check-a "
        "is-client=true ! dtlsdec name=server-decoder connection-id=leak-check-b ! "
        "appsink name=received sync=false async=false "
        "dtlsenc name=server connection-id=leak-check-b is-client=false ! "
        "dtlsdec name=client-decoder connection-id=leak-check-a ! fakesink sync=false async=false",
        &error));
    if (!pipeline) {
        std::fprintf(stderr, "dtls_leak_check: %s\n", error ? error->message : "no pipeline");
        g_clear_error(&error);
        return 1;
    }
    auto byName = [&](const char* name) {
        return GstElementPtr(gst_bin_get_by_name(GST_BIN(pipeline.get()), name));
    };
    const GstElementPtr source = byName("source");
    const GstElementPtr client = byName("client");
    const GstElementPtr received = byName("received");
    for (const char* name : {"client-decoder", "server-decoder"}) {
        const GstElementPtr decoder = byName(name);
        const GstPadPtr input(gst_element_get_static_pad(decoder.get(), "sink"));
        gst_pad_add_probe(input.get(), GST_PAD_PROBE_TYPE_BUFFER, recordThread, nullptr, nullptr);
    }
    if (leak) {
        // Runs inside the decoder's push, on its streaming thread.
        const GstPadPtr decoded(gst_element_get_static_pad(received.get(), "sink"));
        gst_pad_add_probe(decoded.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecodedBuffer, nullptr,
                          nullptr);
    }

    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    int status = 0;
    if (!waitForKeys(client.get())) {
        std::fprintf(stderr, "dtls_leak_check: no DTLS handshake\n");
        status = 1;
    } else {
        constexpr std::string_view record = "one record through DTLS";
        GstBuffer* buffer = gst_buffer_new_memdup(record.data(), record.size());
        gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
        const GstSamplePtr sample(
            gst_app_sink_try_pull_sample(GST_APP_SINK(received.get()), waitLimit));
        if (!sample) {
            std::fprintf(stderr, "dtls_leak_check: the record did not arrive\n");
            status = 1;
        }
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Idle pool threads stay until the exit handler ends them, however long the run takes.
    g_thread_pool_set_max_unused_threads(-1);
    g_thread_pool_set_max_idle_time(0);
    std::atexit(endStreamingThreadsAfterOpenSslCleanup);
    gst_init(&argc, &argv);
    const bool leak = argc > 1 && std::string_view(argv[1]) == "--leak";
    // No gst_deinit(): it would end the idle streaming threads before OpenSSL's clean-up,
    // which is the order a quiet machine happens to give.
    return run(leak);
}
