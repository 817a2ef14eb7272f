// The content of the screen benchmarks on a Wayland desktop, where no client draws on the
// screen itself: a full-screen window that shows what those benchmarks draw on the root
// window of their X server, drawn the same way.
//   quorva_bench_screen_window still    the tiled picture of bench_screenshare
//   quorva_bench_screen_window moving   that picture scrolling under a moving block, a new
//                                       frame every 1/30 s
//   quorva_bench_screen_window marker <bits> <rowY> <firstX> <stepX> <squarePx>
//       the marker of bench_screen-latency on grey; each value read from standard input
//       (one a line) is drawn and answered with "drawn <value> <CLOCK_MONOTONIC ns>" once
//       the window has committed it (the event loop hands it to the compositor next).
// Prints "shown <width>x<height>" once the first picture is on its way to the compositor.
// Painting goes straight to the backing store and out, not through Qt's update requests,
// which wait for the compositor's frame callbacks and would add their own delay.
#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr int framesPerSecond = 30;
constexpr int scrollPx = 8;

struct MarkerLayout {
    int bits = 0;
    double rowY = 0;
    double firstX = 0;
    double stepX = 0;
    int squarePx = 0;
};

/// The picture both screen benchmarks start from: tiles in colours from a hash of their place.
void drawTiles(QImage& image) {
    image.fill(Qt::black);
    QPainter painter(&image);
    for (int y = 0; y < image.height(); y += 20) {
        for (int x = 0; x < image.width(); x += 40) {
            const unsigned rgb =
                ((static_cast<unsigned>(x) * 31U) ^ (static_cast<unsigned>(y) * 17U)) *
                    2654435761U &
                0xffffffU;
            painter.fillRect(x, y, 36, 16, QColor::fromRgb(rgb));
        }
    }
}

/// One step of the moving content: the picture scrolls up by a band of new "text" and a
/// block moves across it.
void drawStep(QImage& image, unsigned step) {
    const int width = image.width();
    const int height = image.height();
    const auto rowBytes = static_cast<std::size_t>(image.bytesPerLine());
    std::memmove(image.bits(), image.constBits() + scrollPx * rowBytes,
                 static_cast<std::size_t>(height - scrollPx) * rowBytes);
    QPainter painter(&image);
    painter.fillRect(0, height - scrollPx, width, scrollPx, Qt::black);
    for (int x = 0; x < width; x += 12) {
        const unsigned rgb =
            ((static_cast<unsigned>(x) * 2654435761U) ^ (step * 40503U)) & 0xffffffU;
        painter.fillRect(x, height - scrollPx, 9, 7, QColor::fromRgb(rgb));
    }
    painter.fillRect(static_cast<int>((step * 17) % static_cast<unsigned>(width - 300)),
                     static_cast<int>((step * 11) % static_cast<unsigned>(height - 300)), 300, 300,
                     QColor::fromRgb((step * 0x10101U) & 0xffffffU));
}

/// Draws `value` and returns the area it covers.
QRect drawMarker(QImage& image, const MarkerLayout& layout, int value) {
    QPainter painter(&image);
    const int centreY = static_cast<int>(layout.rowY * image.height());
    QRect area;
    for (int bit = 0; bit < layout.bits; ++bit) {
        const int centreX = static_cast<int>((layout.firstX + bit * layout.stepX) * image.width());
        const QRect square(centreX - layout.squarePx / 2, centreY - layout.squarePx / 2,
                           layout.squarePx, layout.squarePx);
        painter.fillRect(square, ((value >> bit) & 1) != 0 ? Qt::white : Qt::black);
        area |= square;
    }
    return area;
}

/// A full-screen window that shows an image it keeps, sent out whole on every change.
class ImageWindow final : public QWindow {
public:
    /// `repaint` brings the image to the window's size and draws it from scratch.
    explicit ImageWindow(std::function<void(QImage&)> repaint)
        : store_(this), repaint_(std::move(repaint)) {}

    QImage& image() { return image_; }

    /// Sends the image to the compositor: all of it, or only the area `changed`.
    void present(QRect changed = {}) {
        if (!isExposed() || image_.isNull()) {
            return;
        }
        if (changed.isEmpty()) {
            changed = image_.rect();
        }
        store_.beginPaint(changed);
        {
            QPainter painter(store_.paintDevice());
            painter.drawImage(changed.topLeft(), image_, changed);
        }
        store_.endPaint();
        store_.flush(changed);
        if (!announced_) {
            announced_ = true;
            std::printf("shown %dx%d\n", image_.width(), image_.height());
            std::fflush(stdout);
        }
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (!isExposed()) {
            return;
        }
        if (image_.size() != size()) {
            store_.resize(size());
            image_ = QImage(size(), QImage::Format_RGB32);
            repaint_(image_);
        }
        present();
    }

private:
    QBackingStore store_;
    std::function<void(QImage&)> repaint_;
    QImage image_;
    bool announced_ = false;
};

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "still" || mode == "moving") {
        ImageWindow window(drawTiles);
        QTimer timer;
        unsigned step = 0;
        QObject::connect(&timer, &QTimer::timeout, &window, [&] {
            if (!window.image().isNull()) {
                drawStep(window.image(), step++);
                window.present();
            }
        });
        if (mode == "moving") {
            timer.start(1000 / framesPerSecond);
        }
        window.showFullScreen();
        return app.exec();
    }
    if (mode == "marker" && argc == 7) {
        const MarkerLayout layout{std::atoi(argv[2]), std::atof(argv[3]), std::atof(argv[4]),
                                  std::atof(argv[5]), std::atoi(argv[6])};
        ImageWindow window([&](QImage& image) {
            image.fill(QColor(0x80, 0x80, 0x80));
            drawMarker(image, layout, 0);
        });
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        std::string line;
        QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
            char buffer[256];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0) {
                QCoreApplication::quit();
                return;
            }
            line.append(buffer, static_cast<std::size_t>(count));
            for (std::size_t end = line.find('\n'); end != std::string::npos;
                 end = line.find('\n')) {
                const int value = std::atoi(line.substr(0, end).c_str());
                line.erase(0, end + 1);
                window.present(drawMarker(window.image(), layout, value));
                std::printf("drawn %d %lld\n", value, static_cast<long long>(nowNs()));
                std::fflush(stdout);
            }
        });
        window.showFullScreen();
        return app.exec();
    }
    std::fprintf(stderr,
                 "usage: %s still | moving | marker <bits> <rowY> <firstX> <stepX> <squarePx>\n",
                 argv[0]);
    return 2;
}
