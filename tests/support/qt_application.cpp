/*
 * Creates one process-wide QCoreApplication on the first call that finds none, with static
 * arguments outliving it.
 */
#include "test_support/qt_application.h"

#include <QCoreApplication>

namespace quorva::test {

void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        static QCoreApplication application(argc, argv);
    }
}

}  // namespace quorva::test
