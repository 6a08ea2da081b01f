#include "app/main_window.h"

#include <QCloseEvent>

namespace snip::app {

void MainWindow::closeEvent(QCloseEvent* event) {
    if (close_handler_)
        close_handler_();
    event->accept();
}

}  // namespace snip::app
