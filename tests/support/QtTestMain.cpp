// Test main for the window suites: a Qt application exists for the tests, but not while the
// tests are only listed (test discovery runs without a display).

#include <gtest/gtest.h>

#include <cstdlib>

#include "pixdrop/desktop/qt/Application.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    px::TApplication application(argc, argv);
    application.SetTitle("pixdrop");
    return RUN_ALL_TESTS();
}
