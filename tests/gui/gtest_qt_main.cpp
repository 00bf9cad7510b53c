// GoogleTest's main for tests that need a Qt application, prepared as the program prepares
// its own: the offscreen platform unless the caller chose one.

#include "platform/app_look.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // Set up as the program sets itself up.
    qinghe::prepare_application(QStringLiteral("test"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
