// The supporter's web console as quorva-devstack serves it: the page, its script and its
// style sheet, compiled into the program.
#pragma once

#include "http/http_server.h"

namespace quorva::devstack {

/// Serves the supporter's console, built into the program as Qt resources, under
/// /console/; "/" and "/console" lead there. Only the console's own files are served.
/// Thread: Qt thread only.
class ConsoleFiles {
public:
    void addRoutes(HttpServer& server);
};

}  // namespace quorva::devstack
