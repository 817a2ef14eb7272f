// Small helpers that every input test program shares.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <ostream>

namespace quorva::testing {

/// The QCoreApplication that timers, processes and coroutine waits need, made once per
/// test program.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "quorva-input-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

}  // namespace quorva::testing

// Readable strings in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
