// What the tests of the App's window on a real X server share: letting the window's
// work finish, and an update check that finds nothing newer.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorva::test {

/// Runs deferred deletions and pending events, then makes a round trip on Qt's own X
/// connection, so that the X server has carried out every request the window made before
/// any other connection asks it about the window.
void settle();

/// An update check that finds no newer version.
QCoro::Task<std::optional<QString>> noUpdate();

}  // namespace quorva::test
