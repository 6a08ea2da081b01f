// Every sandbox test program runs as snip_sandbox does (one OpenMP thread for Tesseract), with
// HOME and the XDG folders in a fresh temporary folder, and a Qt application on the offscreen
// platform for drawing test pictures with Debian's fonts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <string>

#include "documents.h"
#include "ocr.h"
#include "state_folder.h"

int main(int argc, char** argv) {
    // PDF pages are rendered by the program that converts them, started again.
    if (const int rendered = sandbox::render_pdf_page_if_asked(argc, argv); rendered >= 0)
        return rendered;
    sandbox::restart_with_one_openmp_thread(argv);
    char pattern[] = "/tmp/snip_sandbox_tests_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        return 2;
    const std::string home = made;
    setenv("HOME", home.c_str(), 1);
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        setenv(name, (home + "/" + name).c_str(), 1);
    if (!getenv("XDG_RUNTIME_DIR")) {
        const std::string runtime = home + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A client that hangs up while the in-process sandbox replies must not end the program.
    signal(SIGPIPE, SIG_IGN);

    int result = 0;
    {
        QGuiApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    sandbox::remove_tree(home);
    return result;
}
