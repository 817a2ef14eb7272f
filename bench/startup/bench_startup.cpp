// Starts a program several times on a private Xvfb and measures, for each run, the time
// from the fork to the X server mapping its window titled "quorva Support", and the
// resident memory (VmRSS) once it has been idle for a while. Prints the medians for
// quorva-support beside those of an empty Qt window, and their ratios.
#include "input/testing/xvfb_server.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Seven runs per program, so the median is the fourth sorted value (index 3).
constexpr int runs = 7;
// How long after the window is mapped the resident memory is read.
constexpr auto idleWait = std::chrono::milliseconds(1500);
constexpr auto mapTimeout = std::chrono::seconds(20);

struct Run {
    double startupMs = 0;
    double rssMb = 0;
};

// Matches only an exact "quorva Support" WM_NAME; a window with no name never matches.
bool isMainWindow(Display* display, Window window) {
    char* name = nullptr;
    bool match = false;
    if (XFetchName(display, window, &name) && name) {
        match = std::string(name) == "quorva Support";
        XFree(name);
    }
    return match;
}

// Reads the VmRSS line of /proc/<pid>/status, given in kB, so 30720 kB gives 30.0 MB; returns 0 if
// the file or line is missing.
double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    return 0;
}

Run measure(const char* program) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        throw std::runtime_error("no X display");
    // Subscribing to the root's substructure and syncing before the fork means the window's
    // MapNotify cannot arrive before the server knows to report it.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    // The clock starts before fork, so fork and exec time count as startup.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        // A failed exec exits with 127; the parent then sees no window and gives up after
        // mapTimeout.
        _exit(127);
    }
    Run run;
    bool mapped = false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (!mapped && Clock::now() - start < mapTimeout) {
        // Drains every queued event before waiting, since poll does not see events Xlib has
        // already read into its queue.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && isMainWindow(display, event.xmap.window)) {
                run.startupMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                mapped = true;
                break;
            }
        }
        if (!mapped)
            poll(&fd, 1, 50);
    }
    // Closing the connection here keeps this process's X traffic out of the idle period.
    XCloseDisplay(display);
    if (!mapped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error(std::string(program) + " showed no window");
    }
    std::this_thread::sleep_for(idleWait);
    run.rssMb = residentMb(pid);
    // SIGTERM, not SIGKILL, lets the program exit normally; waitpid reaps it before the next run.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return run;
}

// Takes the element at size/2 after sorting; series always passes runs values, so the vector is
// never empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Summary {
    double startupMs, startupMinMs, startupMaxMs, rssMb;
};

Summary series(const char* program) {
    std::vector<double> times, memory;
    // The first run only warms caches; its result is dropped, so each program starts runs + 1
    // times.
    measure(program);  // warms the file cache; not counted
    for (int i = 0; i < runs; ++i) {
        const Run run = measure(program);
        times.push_back(run.startupMs);
        memory.push_back(run.rssMb);
    }
    return {median(times), *std::min_element(times.begin(), times.end()),
            *std::max_element(times.begin(), times.end()), median(memory)};
}

}  // namespace

int main() {
    try {
        // measure opens the display with XOpenDisplay(nullptr), so this server must be made the
        // default first.
        const quorva::test::XvfbServer xvfb;
        xvfb.makeDefaultDisplay();
        const Summary baseline = series(BASELINE_PROGRAM);
        const Summary app = series(QUORVA_SUPPORT_PROGRAM);
        std::printf("startup to window shown, median of %d runs on Xvfb (min-max):\n", runs);
        std::printf("  empty Qt window   %7.1f ms (%.1f-%.1f)\n", baseline.startupMs,
                    baseline.startupMinMs, baseline.startupMaxMs);
        std::printf("  quorva-support    %7.1f ms (%.1f-%.1f)   ratio %.2f   goal < 300 ms: %s\n",
                    app.startupMs, app.startupMinMs, app.startupMaxMs,
                    app.startupMs / baseline.startupMs, app.startupMs < 300 ? "met" : "MISSED");
        std::printf("resident memory once idle, median:\n");
        std::printf("  empty Qt window   %7.1f MB\n", baseline.rssMb);
        std::printf("  quorva-support    %7.1f MB   ratio %.2f   goal < 60 MB: %s\n", app.rssMb,
                    app.rssMb / baseline.rssMb, app.rssMb < 60 ? "met" : "MISSED");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_startup: %s\n", error.what());
        return 1;
    }
}
