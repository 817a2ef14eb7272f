// The person's hands in a test's Wayland session, for scripts: presses buttons through the
// accessibility bus and answers the desktop portal's dialogs.
//   quorva_accessibility_tool press <label> [seconds]
//   quorva_accessibility_tool shows <text> [seconds]
//   quorva_accessibility_tool share-dialog|remote-desktop-dialog share|cancel [seconds]
// Exits 0 once done, 1 when nothing came within the time (60 s unless given).
#include "portal_dialog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using quorva::test::DialogAnswer;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s press|shows <label> [seconds] | "
                     "share-dialog|remote-desktop-dialog share|cancel [seconds]\n",
                     argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    const std::string argument = argv[2];
    const std::chrono::milliseconds timeout(
        std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 60));
    const DialogAnswer answer = argument == "cancel" ? DialogAnswer::cancel : DialogAnswer::share;
    bool done = false;
    if (what == "press") {
        done = quorva::test::pressButton(argument, timeout);
    } else if (what == "shows") {
        done = quorva::test::waitForShown(argument, timeout);
    } else if (what == "share-dialog") {
        done = quorva::test::answerShareDialog(answer, timeout);
    } else if (what == "remote-desktop-dialog") {
        done = quorva::test::answerRemoteDesktopDialog(answer, timeout);
    } else {
        std::fprintf(stderr, "unknown action %s\n", what.c_str());
        return 2;
    }
    if (!done) {
        std::fprintf(stderr, "%s %s: nothing to answer came\n", what.c_str(), argument.c_str());
    }
    return done ? 0 : 1;
}
