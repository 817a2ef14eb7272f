/*
 * Shows the pointer dot through a Wayland connection of its own. connect() binds the compositor,
 * shared memory, layer shell and outputs, then reads later events through a QSocketNotifier on the
 * Qt event loop. show() picks the output whose position is the screen's top-left corner and makes
 * the layer surface again when it was closed or the output changed. The first commit carries no
 * buffer, and the configure event then draws. Two shared-memory frames take turns: each is busy
 * from its attach until the compositor's release, and draw() paints only into a frame that is not
 * busy. All state lives in Connection, which the listeners reach through their user-data pointers.
 */
#include "layer_shell_dot.h"

#include "pointer_overlay.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QImage>
#include <QPainter>
#include <QSocketNotifier>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorva::host {
namespace {

// Deleter that calls the given libwayland function, so resetting or destroying the unique_ptr
// destroys the proxy or disconnects the display.
template <typename T, void (*destroy)(T*)>
struct ProxyDelete {
    void operator()(T* proxy) const { destroy(proxy); }
};
/// One Wayland object of ours; destroying it sends its destructor request (if any).
template <typename T, void (*destroy)(T*)>
using Owned = std::unique_ptr<T, ProxyDelete<T, destroy>>;

using DisplayPtr = Owned<wl_display, wl_display_disconnect>;
using RegistryPtr = Owned<wl_registry, wl_registry_destroy>;
using CompositorPtr = Owned<wl_compositor, wl_compositor_destroy>;
using ShmPtr = Owned<wl_shm, wl_shm_destroy>;
using LayerShellPtr = Owned<zwlr_layer_shell_v1, zwlr_layer_shell_v1_destroy>;
using OutputPtr = Owned<wl_output, wl_output_destroy>;
using SurfacePtr = Owned<wl_surface, wl_surface_destroy>;
using LayerSurfacePtr = Owned<zwlr_layer_surface_v1, zwlr_layer_surface_v1_destroy>;
using RegionPtr = Owned<wl_region, wl_region_destroy>;
using PoolPtr = Owned<wl_shm_pool, wl_shm_pool_destroy>;
using BufferPtr = Owned<wl_buffer, wl_buffer_destroy>;

/// Memory the compositor reads the dot's pixels from: an anonymous file, mapped here.
class SharedPixels {
public:
    // A failed memfd_create or ftruncate leaves data_ at MAP_FAILED, and a failed mmap returns
    // MAP_FAILED itself, so valid() covers all three failures.
    explicit SharedPixels(std::size_t size)
        : fd_(memfd_create("quorva-pointer-dot", MFD_CLOEXEC)), size_(size) {
        if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size_)) == 0) {
            data_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        }
    }
    // Unmaps only a mapping that succeeded and closes only a descriptor that opened; size_ is the
    // length that was mapped.
    ~SharedPixels() {
        if (data_ != MAP_FAILED) {
            munmap(data_, size_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would unmap and close the same memory a second time.
    SharedPixels(const SharedPixels&) = delete;
    SharedPixels& operator=(const SharedPixels&) = delete;

    bool valid() const { return data_ != MAP_FAILED; }
    int fd() const { return fd_; }
    // No bounds check: offsets must stay below the constructor's size, as index * frameBytes()
    // does for the two frames.
    uchar* at(std::size_t offset) const { return static_cast<uchar*>(data_) + offset; }

private:
    int fd_;
    std::size_t size_;
    void* data_ = MAP_FAILED;
};

// One bound wl_output: name is the registry's global name, which global_remove matches, and
// position comes from the geometry event.
struct Output {
    OutputPtr proxy;
    uint32_t name = 0;
    QPoint position;  // on the desktop
};

/// Named as the compositor's window list may show it.
constexpr const char* surfaceNamespace = "quorva-pointer";

}  // namespace

// Every listener gets a pointer to this object or to one of its members, so it stays on the heap
// behind a unique_ptr and is never moved.
struct LayerShellDot::Connection {
    struct Frame {
        BufferPtr buffer;
        bool busy = false;  // the compositor may still read it
    };

    explicit Connection(int side) : side(side) {}

    // Declared in the order they are made: each goes before what it was made from.
    const int side;
    DisplayPtr display;
    RegistryPtr registry;
    CompositorPtr compositor;
    ShmPtr shm;
    LayerShellPtr layerShell;
    std::vector<std::unique_ptr<Output>> outputs;  // the listeners keep their address
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<SharedPixels> pixels;  // two frames: one may be on screen
    PoolPtr pool;
    std::array<Frame, 2> frames;
    SurfacePtr surface;
    LayerSurfacePtr layerSurface;
    // The output the current surface was placed on, or null when the compositor chose one; show()
    // compares it with the new output, and global_remove clears it before erasing that output.
    const Output* shownOn = nullptr;
    // Set by the configure event; until then draw() does nothing, because the layer shell forbids
    // a buffer on a surface that has not been configured.
    bool configured = false;
    bool closed = false;  // the compositor dropped the surface; the next show makes another
    bool broken = false;  // the connection failed; nothing is drawn any more
    // Applied by the painter on every draw; show() puts it back to 1.
    double opacity = 1;

    // ARGB8888 takes 4 bytes a pixel: for a side of 24 that is 24 * 24 * 4 = 2304 bytes a frame.
    std::size_t frameBytes() const { return static_cast<std::size_t>(side) * side * 4; }

    // EAGAIN means the socket is full and the rest goes out on a later flush; any other failure
    // marks the connection broken.
    void flush() {
        if (wl_display_flush(display.get()) < 0 && errno != EAGAIN) {
            broken = true;
        }
    }

    // Runs whenever the socket is readable; dispatch calls the listeners, so configure, release
    // and draw() can run from here. After a failure the notifier is switched off, so the broken
    // socket is not read again.
    void readEvents() {
        if (wl_display_dispatch(display.get()) < 0) {
            broken = true;
            notifier->setEnabled(false);
        }
    }

    // Matches the Qt screen's top-left corner against each output's geometry position. With no
    // match it falls back to the first output, and with no outputs it returns null, which lets the
    // compositor choose.
    const Output* outputAt(const QRect& screen) const {
        for (const auto& output : outputs) {
            if (output->position == screen.topLeft()) {
                return output.get();
            }
        }
        return outputs.empty() ? nullptr : outputs.front().get();
    }

    bool makeFrames();
    void makeSurface(const Output* output);
    void dropSurface();
    void draw();
};

namespace {

// The user data is the frame's busy flag: release means the compositor has stopped reading that
// buffer, so draw() may paint into it again.
const wl_buffer_listener bufferListener = {
    .release = [](void* data, wl_buffer*) { *static_cast<bool*>(data) = false; },
};

// Only geometry is used; the other events get empty handlers because libwayland calls every slot
// of the listener.
const wl_output_listener outputListener = {
    .geometry = [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                   const char*, const char*,
                   int32_t) { static_cast<Output*>(data)->position = QPoint(x, y); },
    .mode = [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {},
    .done = [](void*, wl_output*) {},
    .scale = [](void*, wl_output*, int32_t) {},
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

// Each configure is acknowledged before drawing; its width and height are ignored because the
// surface asked for side by side.
const zwlr_layer_surface_v1_listener layerSurfaceListener = {
    .configure =
        [](void* data, zwlr_layer_surface_v1* surface, uint32_t serial, uint32_t, uint32_t) {
            auto* connection = static_cast<LayerShellDot::Connection*>(data);
            zwlr_layer_surface_v1_ack_configure(surface, serial);
            connection->configured = true;
            connection->draw();
        },
    .closed =
        [](void* data, zwlr_layer_surface_v1*) {
            // Not destroyed inside its own event: the next show replaces it.
            static_cast<LayerShellDot::Connection*>(data)->closed = true;
        },
};

// Binds each global at the lower of the compositor's version and the highest this code uses, e.g.
// a wl_compositor offered at 6 is bound at 4. A later global of the same kind replaces the earlier
// binding; outputs are all kept.
const wl_registry_listener registryListener = {
    .global =
        [](void* data, wl_registry* registry, uint32_t name, const char* interface,
           uint32_t version) {
            auto* connection = static_cast<LayerShellDot::Connection*>(data);
            const auto bind = [&](const wl_interface& kind, uint32_t highest) {
                return wl_registry_bind(registry, name, &kind, std::min(version, highest));
            };
            if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
                connection->compositor.reset(
                    static_cast<wl_compositor*>(bind(wl_compositor_interface, 4)));
            } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
                connection->shm.reset(static_cast<wl_shm*>(bind(wl_shm_interface, 1)));
            } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
                connection->layerShell.reset(
                    static_cast<zwlr_layer_shell_v1*>(bind(zwlr_layer_shell_v1_interface, 1)));
            } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
                auto output = std::make_unique<Output>();
                output->name = name;
                output->proxy.reset(static_cast<wl_output*>(bind(wl_output_interface, 2)));
                wl_output_add_listener(output->proxy.get(), &outputListener, output.get());
                connection->outputs.push_back(std::move(output));
            }
        },
    .global_remove =
        [](void* data, wl_registry*, uint32_t name) {
            // Only outputs are looked up. Removing the output the dot is on marks the surface
            // closed so the next show() makes a new one, and it clears shownOn before erase frees
            // that Output.
            auto* connection = static_cast<LayerShellDot::Connection*>(data);
            auto& outputs = connection->outputs;
            for (auto it = outputs.begin(); it != outputs.end(); ++it) {
                if ((*it)->name == name) {
                    if (connection->shownOn == it->get()) {
                        connection->closed = true;
                        connection->shownOn = nullptr;
                    }
                    outputs.erase(it);
                    return;
                }
            }
        },
};

}  // namespace

// Made once, on the first draw that can happen; later calls see the pool and return. For a side of
// 24 the pool is 2 * 2304 = 4608 bytes, with frame 0 at offset 0 and frame 1 at offset 2304, each
// with a stride of 96. When the memory cannot be mapped it returns false, and the next draw tries
// again.
bool LayerShellDot::Connection::makeFrames() {
    if (pool) {
        return true;
    }
    auto memory = std::make_unique<SharedPixels>(frameBytes() * frames.size());
    if (!memory->valid()) {
        return false;
    }
    // shm is bound here, because connect() returns null when the compositor offers no wl_shm.
    pool.reset(wl_shm_create_pool(shm.get(), memory->fd(),
                                  static_cast<int32_t>(frameBytes() * frames.size())));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].buffer.reset(
            wl_shm_pool_create_buffer(pool.get(), static_cast<int32_t>(i * frameBytes()), side,
                                      side, side * 4, WL_SHM_FORMAT_ARGB8888));
        // The listener writes to frames[i].busy, whose address stays the same inside the
        // std::array.
        wl_buffer_add_listener(frames[i].buffer.get(), &bufferListener, &frames[i].busy);
    }
    pixels = std::move(memory);
    return true;
}

// Expects that no layer surface exists, as show() drops the old one first. It sets the size, the
// top-left anchor, the exclusive zone and keyboard focus before the first commit, and configured
// stays false until the compositor answers.
void LayerShellDot::Connection::makeSurface(const Output* output) {
    surface.reset(wl_compositor_create_surface(compositor.get()));
    // Clicks go to whatever is under the dot.
    const RegionPtr nowhere(wl_compositor_create_region(compositor.get()));
    // The region can be destroyed right after this request, because the surface keeps its own copy
    // of it.
    wl_surface_set_input_region(surface.get(), nowhere.get());
    layerSurface.reset(zwlr_layer_shell_v1_get_layer_surface(
        layerShell.get(), surface.get(), output ? output->proxy.get() : nullptr,
        ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, surfaceNamespace));
    zwlr_layer_surface_v1_add_listener(layerSurface.get(), &layerSurfaceListener, this);
    zwlr_layer_surface_v1_set_size(layerSurface.get(), static_cast<uint32_t>(side),
                                   static_cast<uint32_t>(side));
    zwlr_layer_surface_v1_set_anchor(
        layerSurface.get(), ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Placed from the output's corner, not from the edge of a panel's reserved space.
    zwlr_layer_surface_v1_set_exclusive_zone(layerSurface.get(), -1);
    // 0 means no keyboard interactivity, so the dot never takes key input.
    zwlr_layer_surface_v1_set_keyboard_interactivity(layerSurface.get(), 0);
    shownOn = output;
    configured = false;
    closed = false;
}

// Destroys the layer surface before its wl_surface and resets the flags so the next show() starts
// over; the pool and buffers are kept for reuse.
void LayerShellDot::Connection::dropSurface() {
    layerSurface.reset();
    surface.reset();
    shownOn = nullptr;
    configured = false;
    closed = false;
    // A destroyed surface no longer shows the frames.
    for (Frame& frame : frames) {
        frame.busy = false;
    }
}

// Called on configure, on show() once configured, and on each setOpacity(); it returns without a
// sound while there is nothing to draw on.
void LayerShellDot::Connection::draw() {
    if (!configured || closed || broken || !makeFrames()) {
        return;
    }
    const auto free =
        std::find_if(frames.begin(), frames.end(), [](const Frame& frame) { return !frame.busy; });
    if (free == frames.end()) {
        return;  // both still on screen: a fade step is skipped, the next one draws
    }
    const auto index = static_cast<std::size_t>(free - frames.begin());
    // Wraps the shared memory without copying. Premultiplied ARGB32 has the byte layout of
    // WL_SHM_FORMAT_ARGB8888 on little-endian machines.
    QImage image(pixels->at(index * frameBytes()), side, side, side * 4,
                 QImage::Format_ARGB32_Premultiplied);
    // The free frame still holds an older dot, so it is cleared first.
    image.fill(Qt::transparent);
    {
        // The painter is scoped so that it finishes writing before the buffer is attached and
        // committed.
        QPainter painter(&image);
        painter.setOpacity(opacity);
        paintDot(painter, QRectF(0, 0, side, side));
    }
    wl_surface_attach(surface.get(), free->buffer.get(), 0, 0);
    wl_surface_damage(surface.get(), 0, 0, side, side);
    wl_surface_commit(surface.get());
    // Stays busy until the compositor's release clears it, or until dropSurface() does.
    free->busy = true;
    flush();
}

// Returns null when there is no display, a round trip fails, or the compositor lacks a compositor,
// shm or layer shell global; the unique_ptrs undo whatever was made.
std::unique_ptr<LayerShellDot> LayerShellDot::connect(int sidePx) {
    auto connection = std::make_unique<Connection>(sidePx);
    connection->display.reset(wl_display_connect(nullptr));
    if (!connection->display) {
        return nullptr;
    }
    connection->registry.reset(wl_display_get_registry(connection->display.get()));
    wl_registry_add_listener(connection->registry.get(), &registryListener, connection.get());
    // The globals, then the outputs' places.
    if (wl_display_roundtrip(connection->display.get()) < 0 ||
        wl_display_roundtrip(connection->display.get()) < 0) {
        return nullptr;
    }
    if (!connection->compositor || !connection->shm || !connection->layerShell) {
        return nullptr;
    }
    // The slot holds a raw pointer, which is valid for as long as the slot can run because the
    // notifier is a member of the same Connection.
    Connection* raw = connection.get();
    connection->notifier = std::make_unique<QSocketNotifier>(
        wl_display_get_fd(connection->display.get()), QSocketNotifier::Read);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated,
                     [raw] { raw->readEvents(); });
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<LayerShellDot>(new LayerShellDot(std::move(connection)));
}

LayerShellDot::LayerShellDot(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

LayerShellDot::~LayerShellDot() = default;

// Example: origin (2000, 300) on an output at (1920, 0) gives a top margin of 300 and a left
// margin of 80; when no output is known, the origin is used unchanged.
void LayerShellDot::show(QPoint origin, const QRect& screen) {
    Connection& c = *connection_;
    if (c.broken) {
        return;
    }
    const Output* output = c.outputAt(screen);
    if (c.closed || (c.layerSurface && output != c.shownOn)) {
        c.dropSurface();
    }
    const bool fresh = !c.layerSurface;
    if (fresh) {
        c.makeSurface(output);
    }
    const QPoint margin = origin - (output ? output->position : QPoint());
    zwlr_layer_surface_v1_set_margin(c.layerSurface.get(), margin.y(), 0, 0, margin.x());
    c.opacity = 1;
    // Margins take effect on the next commit: draw() commits them, and while a configure is still
    // awaited, the draw that follows it carries them.
    if (c.configured) {
        c.draw();
    } else if (fresh) {
        // The first commit carries no buffer; the compositor answers with a configure.
        wl_surface_commit(c.surface.get());
        c.flush();
    }
}

// When the surface is not configured or both frames are busy, this step is not drawn, and the next
// call draws.
void LayerShellDot::setOpacity(double opacity) {
    connection_->opacity = opacity;
    connection_->draw();
}

// No commit follows, so the flush is what sends the destroy requests now.
void LayerShellDot::hide() {
    connection_->dropSurface();
    connection_->flush();
}

// A surface the compositor has closed counts as hidden, even before show() replaces it.
bool LayerShellDot::shown() const {
    return connection_->layerSurface && !connection_->closed;
}

// Wayland's dot: where Qt's own window cannot float above the others.
std::unique_ptr<DotSurface> createDotSurface(int sidePx) {
    // Null when connect() fails, e.g. on a compositor without the layer shell.
    return LayerShellDot::connect(sidePx);
}

}  // namespace quorva::host
