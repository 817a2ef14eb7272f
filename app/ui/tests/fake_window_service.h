// A window service that records every operation as text ("size 420x300", "align topRight",
// "alwaysOnTop on", ...) and keeps a window frame, so tests assert the exact sequence.
// With `hold` set, every operation waits at the gate until the test opens it.
#pragma once

#include "session/fake/gate.h"
#include "ui/window_service.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace quorva::test {

class FakeWindowService final : public WindowService {
public:
    QStringList ops;
    /// The window's frame as the operations left it, on a 1280 x 800 screen.
    QRectF frame{0, 0, 800, 600};
    QSizeF screen{1280, 800};
    bool preventClose = false;
    bool alwaysOnTop = false;
    std::vector<WindowListener*> listeners;
    /// When set, each operation waits here first (recorded when it is asked for).
    std::shared_ptr<fake::Gate> hold;
    /// Called when destroy runs.
    std::function<void()> onDestroy;

    QCoro::Task<> ensureInitialized() override { co_await step(QStringLiteral("init")); }
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options) override {
        co_await step(QStringLiteral("ready %1x%2 min %3x%4 %5 \"%6\"")
                          .arg(options.size.width())
                          .arg(options.size.height())
                          .arg(options.minimumSize.width())
                          .arg(options.minimumSize.height())
                          .arg(options.placement == Placement::centered ? "centred" : "kept")
                          .arg(options.title));
        frame.setSize(options.size);
        centre();
    }
    QCoro::Task<> show() override { co_await step(QStringLiteral("show")); }
    QCoro::Task<> focus() override { co_await step(QStringLiteral("focus")); }
    void addListener(WindowListener* listener) override { listeners.push_back(listener); }
    void removeListener(WindowListener* listener) override { std::erase(listeners, listener); }
    QCoro::Task<> setPreventClose(bool on) override {
        co_await step(QStringLiteral("preventClose %1").arg(on ? "on" : "off"));
        preventClose = on;
    }
    QCoro::Task<> setAlwaysOnTop(bool on) override {
        co_await step(QStringLiteral("alwaysOnTop %1").arg(on ? "on" : "off"));
        alwaysOnTop = on;
    }
    QCoro::Task<> setSize(QSizeF size) override {
        co_await step(QStringLiteral("size %1x%2").arg(size.width()).arg(size.height()));
        frame.setSize(size);
    }
    QCoro::Task<> setAlignment(WindowAlignment alignment) override {
        co_await step(QStringLiteral("align %1")
                          .arg(alignment == WindowAlignment::topRight ? "topRight" : "center"));
        if (alignment == WindowAlignment::topRight)
            frame.moveTopLeft(QPointF(screen.width() - frame.width(), 0));
        else
            centre();
    }
    QCoro::Task<> center() override {
        co_await step(QStringLiteral("center"));
        centre();
    }
    QCoro::Task<QRectF> getBounds() override { co_return frame; }
    QCoro::Task<> destroy() override {
        co_await step(QStringLiteral("destroy"));
        if (onDestroy)
            onDestroy();
    }

    /// The user clicks the close button.
    void requestClose() {
        const auto copy = listeners;
        for (WindowListener* listener : copy)
            listener->onWindowClose();
    }

private:
    QCoro::Task<> step(QString op) {
        ops << op;
        if (hold)
            co_await hold->wait();
    }
    void centre() {
        frame.moveTopLeft(
            QPointF((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2));
    }
};

}  // namespace quorva::test
