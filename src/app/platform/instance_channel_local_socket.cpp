// The channel between starts of the program: a QLocalServer, a Unix socket file or a named pipe.
#include <QLocalServer>
#include <QLocalSocket>

#include "app/single_instance.h"
#include "base/debug_log.h"

namespace snip::app {

namespace {

constexpr qint64 LONGEST_LINE = 64;  // whoever else connects is not heard past this
const char ANSWER[] = "ok\n";

bool someone_listens(const QString& socket_name) {
    QLocalSocket probe;
    probe.connectToServer(socket_name);
    return probe.waitForConnected(300);
}

}  // namespace

bool hand_to_running_instance(const QString& socket_name,
                              InstanceRequest request,
                              std::chrono::milliseconds limit) {
    QLocalSocket socket;
    socket.connectToServer(socket_name);
    const int wait = int(limit.count());
    if (!socket.waitForConnected(wait))
        return false;
    const std::string line = request_line(request);
    socket.write(line.data(), qint64(line.size()));
    if (!socket.waitForBytesWritten(wait))
        return false;
    // The answer says that the running one has read the request, not merely that the socket
    // file exists.
    while (socket.bytesAvailable() < qint64(sizeof ANSWER - 1))
        if (!socket.waitForReadyRead(wait))
            return false;
    return socket.readAll() == QByteArray(ANSWER);
}

bool listen_for_later_starts(QObject* parent,
                             const QString& socket_name,
                             std::function<void(InstanceRequest)> on_request) {
    // Qt makes a private socket beside the name and renames it into place, over whatever is
    // there: whether another instance listens must be asked first. A socket that refuses
    // connections is what a crashed instance leaves behind.
    if (someone_listens(socket_name)) {
        debug("Single instance: another instance listens on", socket_name.toStdString());
        return false;
    }
    QLocalServer::removeServer(socket_name);
    auto* server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socket_name)) {
        debug("Single instance: cannot listen on", socket_name.toStdString(), ":",
              server->errorString().toStdString());
        delete server;
        return false;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, on_request] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_request] {
                if (!socket->canReadLine() && socket->bytesAvailable() < LONGEST_LINE)
                    return;
                const QByteArray line = socket->readLine(LONGEST_LINE);
                const auto request = parse_request_line(line.toStdString());
                if (request)
                    socket->write(ANSWER, qint64(sizeof ANSWER - 1));
                socket->disconnectFromServer();
                if (request)
                    on_request(*request);
            });
        }
    });
    return true;
}

}  // namespace snip::app
