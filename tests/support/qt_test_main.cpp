// Test entry for suites that need a QApplication (and libcurl initialised before any thread).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets need no real display unless a test starts its own X server.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
