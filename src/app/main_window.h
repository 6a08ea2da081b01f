// The top-level window of main mode: a plain widget whose close request goes to a handler.
#pragma once

#include <QWidget>
#include <functional>

namespace snip::app {

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    MainWindow() = default;
    // Replaces the default handling of the window manager's close request.
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> close_handler_;
};

}  // namespace snip::app
