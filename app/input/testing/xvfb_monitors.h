// RandR monitors on a test X server: what several physical screens look like to clients.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

namespace quorva::test {

enum class Primary { no, yes };
/// Whether the monitor takes over the server's one output ("screen" on Xvfb). The output
/// otherwise stays a monitor of its own that covers the whole root window.
enum class TakesOutput { no, yes };

/// Defines (or redefines) the monitor `name` covering `area` of the root window of
/// `displayName`. Throws std::runtime_error when the display cannot be opened.
void setMonitor(const QByteArray& displayName, const QString& name, const QRect& area,
                Primary primary, TakesOutput output = TakesOutput::no);

}  // namespace quorva::test
