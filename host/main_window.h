// The main window: it holds the App's view in its content area, the pointer channel and
// the registered platform services. Thread: the Qt main thread.
#pragma once

#include "method_channels.h"
#include "platform/plugin_registry.h"
#include "pointer_overlay.h"

#include <QWidget>

#include <memory>

namespace quorva::host {

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    /// A 460 x 600 window titled "quorva Support", not shown yet.
    explicit MainWindow(OverlayTiming overlayTiming = OverlayTiming());
    ~MainWindow() override;

    /// Installs the App's view without changing the window's frame, creates the pointer
    /// channel, registers the platform services and runs the App, which shows the window.
    /// Call once.
    void awake();

    MethodChannels& channels() { return channels_; }
    PluginRegistry& registry() { return registry_; }
    PointerOverlay& overlay() { return *overlay_; }
    QWidget* contentArea() const { return contentArea_; }

private:
    MethodChannels channels_;
    PluginRegistry registry_;
    std::unique_ptr<PointerOverlay> overlay_;
    QWidget* contentArea_ = nullptr;
};

}  // namespace quorva::host
