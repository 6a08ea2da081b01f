#include <windows.h>

#include "app/platform/instance_socket.h"

namespace snip::app {

// A named pipe per user and session: pipe names are global to the machine, so both are part of
// the name, and Qt's UserAccessOption limits who may connect.
QString instance_socket_name() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t user[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(user, &length))
        return QString();
    return QStringLiteral("snip_app-") + QString::fromWCharArray(user) + QLatin1Char('-') +
           QString::number(session);
}

}  // namespace snip::app
