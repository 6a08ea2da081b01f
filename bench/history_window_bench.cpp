// How long the history window takes to open with a full history (500 entries of a few
// kilobytes of Markdown each): from the click's handler to the list painted on the screen, a
// search typed over all of it, and a repaint of the list once the newest entry is 20 MB of blank
// lines. Each run opens the window anew in a new main window.
//   history_window_bench [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/history_window.h"
#include "app/main_window.h"
#include "local/remembered_login.h"

namespace {

// Stops the clock at the list's first paint.
class FirstPaint final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

std::string markdown(int n) {
    std::string text = "# Hóa đơn số " + std::to_string(n) + "\n\n";
    for (int line = 0; line < 20; ++line)
        text += "Dòng " + std::to_string(line) + ": **chữ** có dấu tiếng Việt, _nghiêng_ và số " +
                std::to_string(n * 100 + line) + ".\n";
    text += "\n| Hàng | Giá |\n|---|---|\n| Táo | 10 |\n| Lê | 12 |\n";
    return text;
}

struct Figures {
    std::vector<double> open_ms, search_ms, repaint_ms;
};

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %6.1f ms  (min %6.1f, max %6.1f, %zu runs)\n", what,
                values[values.size() / 2], values.front(), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    snip::app::QtDialogs dialogs;
    snip::local::NoLoginMemory login;
    std::size_t bytes = 0;
    Figures figures;
    for (int run = 0; run <= runs; ++run) {  // run 0 warms up, uncounted
        auto* root = new snip::app::MainWindow;
        snip::app::App app(root, dialogs, login);
        for (int n = 0; n < 500; ++n)
            app.history.add({1'781'700'000'000 + n * 60'000LL, n % 3 ? "snip" : "hóa đơn.pdf",
                             markdown(n), n % 2 ? "sid" : ""});
        bytes = 0;
        for (const auto& e : app.history.entries())
            bytes += e.text.size();
        root->show();
        application.processEvents();

        QElapsedTimer clock;
        clock.start();
        app.show_history();
        auto* window = root->findChild<snip::app::HistoryWindow*>();
        FirstPaint paint;
        window->list->viewport()->installEventFilter(&paint);
        while (!paint.painted)
            application.processEvents(QEventLoop::AllEvents, 5);
        const double opened = clock.nsecsElapsed() / 1e6;

        clock.restart();
        window->search->setText(QStringLiteral("số 49"));  // a word deep in the texts
        application.processEvents();
        const double searched = clock.nsecsElapsed() / 1e6;
        window->search->clear();
        app.history.add({1'781'800'000'000, "snip", std::string(20'000'000, '\n') + "x", ""});
        window->list->viewport()->repaint();  // the rows found once, after the change
        clock.restart();
        window->list->viewport()->repaint();
        const double repainted = clock.nsecsElapsed() / 1e6;
        if (run > 0) {
            figures.open_ms.push_back(opened);
            figures.search_ms.push_back(searched);
            figures.repaint_ms.push_back(repainted);
        }
        delete root;
    }
    std::printf("500 entries, %.1f MB of Markdown\n", bytes / 1e6);
    report("open to the list painted", figures.open_ms);
    report("a search over every text", figures.search_ms);
    report("a repaint, a 20 MB blank entry", figures.repaint_ms);
    return 0;
}
