// Glass to glass for the screen-share benchmarks: a marker drawn on an X screen, and an
// @livekit/rtc-node participant (screen-latency/watcher.mjs) that reads it from every
// decoded frame and reports when each value arrived. Both ends read CLOCK_MONOTONIC
// (steady_clock here, process.hrtime in Node); checkClock() proves it for a run.
#pragma once

#include "interop/interop_support.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorva::bench {

using livekit::interop::Json;

inline qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The value below which a share `q` of `values` lies; 0 for none.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

inline QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

inline DisplayPtr openDisplay(const QByteArray& displayName) {
    DisplayPtr display(XOpenDisplay(displayName.constData()));
    if (!display) {
        throw std::runtime_error("cannot open the X display " + displayName.toStdString());
    }
    return display;
}

/// The marker's layout, in fractions of the screen; watcher.mjs reads the same places.
namespace marker {
inline constexpr int bits = 12;
inline constexpr double rowY = 0.5;
inline constexpr double firstX = 0.1;
inline constexpr double stepX = 0.065;
inline constexpr int squarePx = 96;
}  // namespace marker

/// Draws the marker on the root window: `bits` squares, white for a 1 bit, on grey. The
/// squares go to a pixmap first and reach the screen in one copy, so no capture sees a
/// half-drawn value. The constructor paints the whole screen grey.
class Marker {
public:
    Marker(const QByteArray& displayName, int widthPx, int heightPx)
        : display_(openDisplay(displayName)), widthPx_(widthPx), heightPx_(heightPx) {
        root_ = DefaultRootWindow(display_.get());
        gc_ = XCreateGC(display_.get(), root_, 0, nullptr);
        pixmap_ = XCreatePixmap(display_.get(), root_, stripWidthPx(), squareSidePx,
                                static_cast<unsigned>(DefaultDepth(display_.get(), 0)));
        XSetForeground(display_.get(), gc_, greyPixel);
        XFillRectangle(display_.get(), root_, gc_, 0, 0, static_cast<unsigned>(widthPx_),
                       static_cast<unsigned>(heightPx_));
        XSync(display_.get(), False);
    }
    ~Marker() {
        XFreePixmap(display_.get(), pixmap_);
        XFreeGC(display_.get(), gc_);
    }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    /// Shows `value` and returns once the server has drawn it.
    void show(int value) {
        Display* display = display_.get();
        XSetForeground(display, gc_, greyPixel);
        XFillRectangle(display, pixmap_, gc_, 0, 0, stripWidthPx(), squareSidePx);
        for (int bit = 0; bit < marker::bits; ++bit) {
            XSetForeground(display, gc_, (value >> bit) & 1 ? 0xffffff : 0x000000);
            XFillRectangle(display, pixmap_, gc_, centreX(bit) - stripLeftPx() - squarePx / 2, 0,
                           squareSidePx, squareSidePx);
        }
        XCopyArea(display, pixmap_, root_, gc_, 0, 0, stripWidthPx(), squareSidePx, stripLeftPx(),
                  static_cast<int>(marker::rowY * heightPx_) - squarePx / 2);
        XSync(display, False);
    }

    /// The rows the marker occupies: [top, bottom).
    int topPx() const { return static_cast<int>(marker::rowY * heightPx_) - squarePx / 2; }
    int bottomPx() const { return topPx() + squarePx; }

private:
    static constexpr int squarePx = marker::squarePx;
    static constexpr unsigned squareSidePx = squarePx;
    static constexpr unsigned long greyPixel = 0x808080;

    int centreX(int bit) const {
        return static_cast<int>((marker::firstX + bit * marker::stepX) * widthPx_);
    }
    int stripLeftPx() const { return static_cast<int>(marker::firstX * widthPx_) - squarePx; }
    unsigned stripWidthPx() const {
        return static_cast<unsigned>((marker::bits - 1) * marker::stepX * widthPx_) +
               2 * squareSidePx;
    }

    DisplayPtr display_;
    int widthPx_;
    int heightPx_;
    Window root_ = 0;
    GC gc_ = nullptr;
    Pixmap pixmap_ = 0;
};

/// watcher.mjs, and what it reported.
class Watcher : public QObject {
public:
    /// Runs `script` with Node, through `launcher` (a program and its first arguments,
    /// e.g. nsenter into another network namespace) when it is not empty.
    Watcher(const QString& script, const QString& url, const QString& token,
            const QStringList& launcher = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setWorkingDirectory(QStringLiteral(QUORVA_INTEROP_DIR));
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { read(); });
        QStringList command = launcher;
        command << QStringLiteral(QUORVA_NODE_EXECUTABLE) << script << url << token;
        process_.start(command.takeFirst(), command);
    }
    ~Watcher() override {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void send(const Json& command) {
        process_.write(QByteArray::fromStdString(command.dump()) + '\n');
    }

    /// Waits until the participant joined and proves that its clock is ours; returns
    /// how long the check took. Throws std::runtime_error otherwise.
    QCoro::Task<double> joinAndCheckClock() {
        if (!co_await events.until([&] { return joined; }, std::chrono::seconds(30))) {
            throw std::runtime_error("the SDK participant did not join: " +
                                     errors.join(' ').toStdString());
        }
        // The Node reading has to fall between two of ours.
        const qint64 askedNs = nowNs();
        send({{"cmd", "clock"}});
        if (!co_await events.until([&] { return clockAtNs != 0; }, std::chrono::seconds(10))) {
            throw std::runtime_error("the SDK participant did not tell its clock");
        }
        const qint64 answeredNs = nowNs();
        if (clockAtNs < askedNs || clockAtNs > answeredNs) {
            throw std::runtime_error("the SDK participant's clock is not CLOCK_MONOTONIC");
        }
        co_return static_cast<double>(answeredNs - askedNs) / 1e6;
    }

    bool joined = false;
    bool subscribed = false;
    qint64 clockAtNs = 0;
    QString size;
    /// Arrival times by value, the first arrival only.
    std::map<int, qint64> markerAtNs;
    std::map<int, qint64> dataAtNs;
    /// Every decoded frame's arrival, once asked for with {"cmd":"frames"}.
    std::vector<qint64> frameAtNs;
    /// Each answered ping ({"cmd":"ping"}): when the answer came and the round trip.
    std::vector<std::pair<qint64, double>> roundTrips;
    QStringList errors;
    livekit::interop::RoomEvents events;

private:
    void read() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            if (line.startsWith("@@ ")) {
                take(Json::parse(line.mid(3).toStdString(), nullptr, false));
            }
        }
        events.changed();
    }

    void take(const Json& event) {
        if (!event.is_object()) {
            return;
        }
        const std::string name = event.value("event", "");
        const auto at = [&] { return std::stoll(event.value("at", "0")); };
        if (name == "joined") {
            joined = true;
        } else if (name == "subscribed") {
            subscribed = true;
        } else if (name == "clock") {
            clockAtNs = at();
        } else if (name == "marker") {
            markerAtNs.emplace(event.value("value", -1), at());
            size =
                QStringLiteral("%1x%2").arg(event.value("width", 0)).arg(event.value("height", 0));
        } else if (name == "data") {
            dataAtNs.emplace(event.value("value", -1), at());
        } else if (name == "frame") {
            frameAtNs.push_back(at());
        } else if (name == "rtt") {
            roundTrips.emplace_back(at(), event.value("ms", 0.0));
        } else if (name == "error") {
            errors.append(QString::fromStdString(event.value("message", "")));
        }
    }

    QProcess process_;
    QByteArray buffer_;
};

}  // namespace quorva::bench
