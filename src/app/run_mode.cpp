#include "app/run_mode.h"

#include <QApplication>
#include <QStyleFactory>
#include <algorithm>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/ui_bridge.h"
#include "local/keychain_store.h"
#include "local/login_file.h"

namespace snip::app {

bool is_snip_mode(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--qt-snip") != arguments.end();
}

int run_main_mode(int& argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    auto* root = new MainWindow;
    root->setAttribute(Qt::WA_DeleteOnClose);
    install_ui_bridge(root);

    static QtDialogs dialogs;
    static local::KeychainStore credential_store;
    static local::RememberedLoginFile login_memory(credential_store);
    static App* app = new App(root, dialogs, login_memory);  // lives until the process ends
    root->set_close_handler([] { app->on_closing(); });
    root->show();
    return application.exec();
}

}  // namespace snip::app
