// The top-level window of main mode: a plain widget whose close request goes to a handler, or
// only hides it while the program is kept in the tray.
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
    // Asked at each close request: true hides the window and the program goes on.
    void set_hide_on_close(std::function<bool()> hide) { hide_on_close_ = std::move(hide); }
    // Closes the window whatever hide_on_close says: the way out of the tray.
    void quit();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> close_handler_;
    std::function<bool()> hide_on_close_;
    bool quitting_ = false;
};

}  // namespace snip::app
