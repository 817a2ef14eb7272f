// Reading the record of the fake macOS system libraries.
#pragma once

#include "fake_macos/fake_log.h"
#include "input/macos/mac_input.h"
#include "input/macos/mac_keep_awake.h"
#include "test_support/qt_application.h"
#include "test_support/qt_printers.h"

#include <sstream>
#include <string>
#include <vector>

namespace quorva::test {

inline MacInputLibraries fakeInputLibraries() {
    return {FAKE_COREGRAPHICS, FAKE_COREFOUNDATION, FAKE_APPSERVICES};
}

inline MacKeepAwakeLibraries fakeKeepAwakeLibraries() {
    return {FAKE_IOKIT, FAKE_COREFOUNDATION};
}

enum class DisplayQueries { hide, show };

/// The calls made since the last fake_reset, one per line; the display queries that come
/// with every mouse event are left out unless asked for.
inline std::vector<std::string> calls(DisplayQueries queries = DisplayQueries::hide) {
    std::vector<std::string> lines;
    std::istringstream log(fake_log_text());
    for (std::string line; std::getline(log, line);) {
        const bool display =
            line.starts_with("CGMainDisplayID") || line.starts_with("CGDisplayBounds");
        if (!display || queries == DisplayQueries::show) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace quorva::test
