// WindowService over a top-level Qt widget (the host's main window).
#pragma once

#include "ui/window_service.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace quorva {

// Derives from QObject as well as WindowService because Qt's event-filter hook and Q_OBJECT need a
// QObject base.
class QtWindowService final : public QObject, public WindowService {
    Q_OBJECT
public:
    /// `window` is a top-level widget; the service watches its close requests.
    explicit QtWindowService(QWidget* window);
    ~QtWindowService() override;

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    void addListener(WindowListener* listener) override;
    void removeListener(WindowListener* listener) override;
    QCoro::Task<> setPreventClose(bool on) override;
    QCoro::Task<> setAlwaysOnTop(bool on) override;
    QCoro::Task<> setSize(QSizeF size) override;
    QCoro::Task<> setAlignment(WindowAlignment alignment) override;
    QCoro::Task<> center() override;
    QCoro::Task<QRectF> getBounds() override;
    QCoro::Task<> destroy() override;

protected:
    // Qt's filter hook: returning true swallows the event before the watched object sees it, and
    // false lets it through.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window();
    void moveTo(WindowAlignment alignment);

    // QPointer reads null once the widget is deleted, so a window destroyed elsewhere shows up as
    // null rather than as a dangling pointer.
    QPointer<QWidget> window_;
    // Raw pointers, so the vector does not own the listeners.
    std::vector<WindowListener*> listeners_;
    QSize minimumSize_;
    bool preventClose_ = false;
    bool destroying_ = false;
};

}  // namespace quorva
