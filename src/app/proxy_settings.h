// The proxy's part of the settings: its values in the settings store, and the dialog's controls
// for them (SettingsDialog's proxy members are defined in proxy_settings.cpp).
#pragma once

#include <QSettings>

#include "service/proxy.h"

namespace snip::app {

// A value missing or unreadable gives the default: the system's proxy.
service::ProxyChoice load_proxy_choice(const QSettings& stored);
void save_proxy_choice(QSettings& stored, const service::ProxyChoice& choice);

}  // namespace snip::app
