// The pointer dot on a wlroots compositor (a headless sway, from sway-session.sh): drawn
// on the overlay layer, above a full-screen window, where it was put; a click on it reaches
// the window beneath; it fades away on the overlay's own (here virtual) time. The screen is
// read back with grim; the clicks come from a virtual pointer of the test's own.
#include "pointer_overlay.h"
#include "session/fake/virtual_time.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace quorva::host {
namespace {

constexpr int waitMs = 30000;

struct Rgb {
    int r, g, b;
};

/// The colour at `at` of what sway shows now; none when grim could not read it.
std::optional<Rgb> screenAt(QPoint at) {
    QProcess grim;
    grim.start(QStringLiteral("grim"),
               {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
    if (!grim.waitForFinished(waitMs) || grim.exitCode() != 0) {
        return std::nullopt;
    }
    const QImage shot = QImage::fromData(grim.readAllStandardOutput(), "PPM");
    if (shot.isNull() || !shot.rect().contains(at)) {
        return std::nullopt;
    }
    const QRgb pixel = shot.pixel(at);
    return Rgb{qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

/// The dot's amber over anything: much red, some green, little blue.
bool amber(const std::optional<Rgb>& colour) {
    return colour && colour->r > 180 && colour->g > 120 && colour->b < 90;
}
/// The event window's dark cyan.
bool darkCyan(const std::optional<Rgb>& colour) {
    return colour && colour->r < 40 && colour->g > 100 && colour->b > 100;
}

template <typename T, void (*destroy)(T*)>
struct ProxyDelete {
    void operator()(T* proxy) const { destroy(proxy); }
};
template <typename T, void (*destroy)(T*)>
using Owned = std::unique_ptr<T, ProxyDelete<T, destroy>>;

/// A mouse of the test's own on a connection of its own: sway's headless seat has none.
class VirtualPointer {
public:
    VirtualPointer() : display_(wl_display_connect(nullptr)) {
        if (!display_) {
            return;
        }
        static const wl_registry_listener registryListener = {
            .global =
                [](void* data, wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t) {
                    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) ==
                        0) {
                        static_cast<VirtualPointer*>(data)->manager_.reset(
                            static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
                                registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1)));
                    }
                },
            .global_remove = [](void*, wl_registry*, uint32_t) {},
        };
        registry_.reset(wl_display_get_registry(display_.get()));
        wl_registry_add_listener(registry_.get(), &registryListener, this);
        wl_display_roundtrip(display_.get());
        if (manager_) {
            pointer_.reset(
                zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_.get(), nullptr));
            wl_display_roundtrip(display_.get());
        }
    }

    bool ready() const { return pointer_ != nullptr; }

    /// Moves to `at` of the desktop `desktop`.
    void move(QPoint at, QSize desktop) {
        zwlr_virtual_pointer_v1_motion_absolute(
            pointer_.get(), ++timeMs_, static_cast<uint32_t>(at.x()), static_cast<uint32_t>(at.y()),
            static_cast<uint32_t>(desktop.width()), static_cast<uint32_t>(desktop.height()));
        zwlr_virtual_pointer_v1_frame(pointer_.get());
        wl_display_roundtrip(display_.get());
    }

    /// Moves to `at` of the desktop `desktop` and clicks the left button there.
    void click(QPoint at, QSize desktop) {
        move(at, desktop);
        zwlr_virtual_pointer_v1* pointer = pointer_.get();
        zwlr_virtual_pointer_v1_button(pointer, ++timeMs_, BTN_LEFT,
                                       WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer);
        zwlr_virtual_pointer_v1_button(pointer, ++timeMs_, BTN_LEFT,
                                       WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display_.get());
    }

private:
    Owned<wl_display, wl_display_disconnect> display_;
    Owned<wl_registry, wl_registry_destroy> registry_;
    Owned<zwlr_virtual_pointer_manager_v1, zwlr_virtual_pointer_manager_v1_destroy> manager_;
    Owned<zwlr_virtual_pointer_v1, zwlr_virtual_pointer_v1_destroy> pointer_;
    uint32_t timeMs_ = 0;
};

/// The full-screen window that prints the input it receives.
class EventWindow {
public:
    EventWindow() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                lines_.append(QString::fromUtf8(process_.readLine()).trimmed());
            }
        });
        process_.start(QStringLiteral(QUORVA_EVENT_WINDOW), QStringList());
    }
    ~EventWindow() {
        process_.kill();
        process_.waitForFinished(waitMs);
    }
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;

    bool said(const QString& line) const { return lines_.contains(line); }
    const QStringList& lines() const { return lines_; }

private:
    QProcess process_;
    QStringList lines_;
};

TEST(OverlayOnLayerShell, TheDotIsAboveTheWindowsLetsClicksThroughAndFades) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    VirtualPointer mouse;
    ASSERT_TRUE(mouse.ready()) << "no virtual pointer";
    EventWindow window;
    // Full screen once sway has said so: the window's colour from corner to corner.
    const QPoint centre(640, 400);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return darkCyan(screenAt(centre)) && darkCyan(screenAt(QPoint(2, 2))) &&
                   darkCyan(screenAt(QPoint(1277, 797)));
        },
        waitMs))
        << window.lines().join(QLatin1Char('\n')).toStdString();

    const auto time = std::make_shared<fake::VirtualTime>();
    PointerOverlay overlay(OverlayTiming{1100ms, 400ms}, PointerOverlay::systemFirstScreen, time);
    overlay.show(0.5, 0.5);
    ASSERT_NE(overlay.surface(), nullptr) << "no layer shell";
    EXPECT_EQ(overlay.window(), nullptr);
    // Above the full-screen window: the overlay layer (the top layer is drawn below it).
    ASSERT_TRUE(QTest::qWaitFor([&] { return amber(screenAt(centre)); }, waitMs));
    // 26 pixels wide around its centre: beside it the window shows.
    EXPECT_TRUE(darkCyan(screenAt(centre + QPoint(20, 0))));

    // The window learns of the new mouse in its own time: a click it did not see is
    // repeated, and the one it sees is where the dot is.
    bool pressed = false;
    for (int attempt = 0; attempt < 5 && !pressed; ++attempt) {
        mouse.click(centre, QSize(1280, 800));
        pressed = QTest::qWaitFor(
            [&] {
                return std::any_of(
                    window.lines().begin(), window.lines().end(),
                    [](const QString& line) { return line.startsWith(QLatin1String("press")); });
            },
            5000);
    }
    EXPECT_TRUE(window.said(QStringLiteral("press left 640 400")))
        << window.lines().join(QLatin1Char('\n')).toStdString();
    // Sway draws the pointer into the screen: out of the way.
    mouse.move(QPoint(1270, 790), QSize(1280, 800));

    // Moved: drawn at the new place, gone from the old.
    overlay.show(0.25, 0.25);
    ASSERT_TRUE(QTest::qWaitFor([&] { return amber(screenAt(QPoint(320, 200))); }, waitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return darkCyan(screenAt(centre)); }, waitMs));

    // After the hide delay and the fade, nothing is left.
    time->advance(1100ms + 400ms + 100ms);
    EXPECT_FALSE(overlay.surface()->shown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return darkCyan(screenAt(QPoint(320, 200))); }, waitMs));
}

}  // namespace
}  // namespace quorva::host

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
