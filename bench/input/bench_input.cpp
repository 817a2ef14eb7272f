// Types 8000 characters and posts 10,000 pointer moves through X11Input on a private Xvfb,
// then has xdotool do the same work on the same server, and prints both rates.
#include "input/testing/xvfb_server.h"
#include "input/x11/x11_input.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Each character of the sample counts as one event in the report, so the typing rate is characters
// per second.
constexpr int textLength = 8000;
// One turn of the circle in movePosition takes about 628 steps of 0.01 radians, so these moves
// trace about 15.9 turns.
constexpr int moveCount = 10000;

// Everyday Danish prose with punctuation and line breaks: mostly keys of the layout, some
// with Shift, and letters (æ, ø, å, €) that a US layout lacks.
QString sampleText() {
    // The paragraph is repeated and then cut, so the text ends mid-paragraph at exactly textLength
    // UTF-16 units; € and the Danish letters are one unit each.
    const QString paragraph = QStringLiteral(
        "Kære supporter, jeg kan ikke åbne regnearket fra økonomiafdelingen. "
        "Det står \"Filen er låst\" og beløbet på 1.250,00 € forsvinder, når jeg gemmer!\n"
        "Prøv venligst at logge ind igen (bruger: Søren_Ø42) og se om fejlen er væk?\n");
    QString text;
    while (text.size() < textLength) {
        text += paragraph;
    }
    text.truncate(textLength);
    return text;
}

// Points on a circle of radius 0.4 around the centre, as fractions of the screen in [0.1, 0.9];
// for example i = 0 gives (0.9, 0.5), and i = 157 gives about (0.5, 0.9).
std::pair<double, double> movePosition(int i) {
    const double angle = i * 0.01;
    return {0.5 + 0.4 * std::cos(angle), 0.5 + 0.4 * std::sin(angle)};
}

// Wall-clock seconds for one run of work, from the nanosecond count; for xdotool this includes
// starting its process.
double seconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// DISPLAY is set only in the child's environment, so xdotool talks to the private server rather
// than to the display the benchmark was started from.
void runXdotool(const QByteArray& display, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    // Waits up to ten minutes; a timeout, a crash or a non-zero exit all throw with xdotool's
    // stderr, which ends main with status 1.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("xdotool failed: " + process.readAllStandardError().toStdString());
    }
}

// A ratio above 1 means X11Input was faster; for example 8000 characters in 0.5 s against 4 s
// gives 16000 and 2000 events/s and a ratio of 8.0x.
void report(const char* work, int count, double oursSeconds, double xdotoolSeconds) {
    const double ours = count / oursSeconds;
    const double baseline = count / xdotoolSeconds;
    std::printf("%-28s X11Input %10.0f events/s   xdotool %10.0f events/s   ratio %6.1fx\n", work,
                ours, baseline, ours / baseline);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    try {
        const quorva::test::XvfbServer server;
        const QByteArray display = server.displayName();
        const QString text = sampleText();

        quorva::X11Input input(nullptr, {display, 1000ms});
        // One untimed call of each kind before the measurements, so first-use work, including a
        // letter outside the US layout, stays out of the timed runs.
        input.text(QStringLiteral("warm-up æ"));
        input.move(0, 0);

        const double oursTyping = seconds([&] { input.text(text); });
        const double oursMoving = seconds([&] {
            for (int i = 0; i < moveCount; ++i) {
                const auto [x, y] = movePosition(i);
                input.move(x, y);
            }
        });

        // --delay 0 drops xdotool's default pause between keys, and -- ends option parsing so the
        // text is never read as an option.
        const double xdotoolTyping = seconds([&] {
            runXdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"),
                                 QStringLiteral("0"), QStringLiteral("--"), text});
        });
        // The argument list is built before timing, so only xdotool's run is measured; one process
        // takes all moves as chained mousemove commands.
        QStringList moves;
        for (int i = 0; i < moveCount; ++i) {
            const auto [x, y] = movePosition(i);
            // Fractions are rounded to pixels of the 1280x800 screen the report names; i = 0
            // becomes 1152, 400.
            moves << QStringLiteral("mousemove") << QString::number(std::lround(x * 1280))
                  << QString::number(std::lround(y * 800));
        }
        const double xdotoolMoving = seconds([&] { runXdotool(display, moves); });

        std::printf(
            "bench_input on Xvfb 1280x800 (one event = a typed character or a pointer move)\n");
        report("typing 8000 characters", textLength, oursTyping, xdotoolTyping);
        report("10000 pointer moves", moveCount, oursMoving, xdotoolMoving);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_input: %s\n", error.what());
        return 1;
    }
}
