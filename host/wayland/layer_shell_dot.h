// The pointer dot on a Wayland compositor that offers wlroots' layer shell (KDE, sway and
// the other wlroots compositors): a small surface on the overlay layer of the shared
// output, above every window, with an empty input region so that clicks go through. It
// speaks the protocol on a connection of its own, beside Qt's.
// Thread: the Qt main thread; the connection's events are read there.
#pragma once

#include "overlay_platform.h"

#include <memory>

namespace quorva::host {

class LayerShellDot final : public DotSurface {
public:
    /// Connects to the compositor of WAYLAND_DISPLAY. Null when there is none or it offers
    /// no layer shell (GNOME). `sidePx`: the square surface's side.
    static std::unique_ptr<LayerShellDot> connect(int sidePx);
    ~LayerShellDot() override;
    LayerShellDot(const LayerShellDot&) = delete;
    LayerShellDot& operator=(const LayerShellDot&) = delete;

    /// On the output whose place is `screen`; the first output when none is there.
    void show(QPoint origin, const QRect& screen) override;
    void setOpacity(double opacity) override;
    void hide() override;
    bool shown() const override;

    /// The connection and the surface (internal: its listeners reach it).
    struct Connection;

private:
    explicit LayerShellDot(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace quorva::host
