// Test entry for suites that need a QApplication (and libcurl initialised before any thread).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
