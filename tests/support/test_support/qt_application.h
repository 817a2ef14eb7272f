// The Qt application a test program runs under. A program gets a QCoreApplication for all
// its tests by linking quorva::test_qt_environment (made before the first test, destroyed
// after the last), or makes one on first use with ensureCoreApplication().
#pragma once

namespace quorva::test {

/// Makes the program's QCoreApplication once, when none exists yet; it lives until exit.
void ensureCoreApplication();

}  // namespace quorva::test
