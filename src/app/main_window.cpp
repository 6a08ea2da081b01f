/*
 * Turns a close request into hiding while the hide callback agrees, otherwise runs the close
 * handler; quit() skips the hiding.
 */
#include "app/main_window.h"

#include <QCloseEvent>

namespace snip::app {

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!quitting_ && hide_on_close_ && hide_on_close_()) {
        hide();
        event->ignore();
        return;
    }
    if (close_handler_)
        close_handler_();
    event->accept();
}

void MainWindow::quit() {
    quitting_ = true;
    close();
}

}  // namespace snip::app
