/*
 * Keeps one process per identifier and user. The first process to take an exclusive flock on
 * "<socket>.lock" in a private folder becomes the primary and listens on a local socket beside it.
 * Later processes find the lock held, send "activate\n" over that socket and wait for "ok". The
 * held lock, the server and the reopen handler live in globals guarded by g_mutex. An accepted
 * request ends in activateThisInstance, which raises a window and calls the handler on the main
 * queue.
 */
#include "platform/workspace/single_instance.h"

#include "platform/dispatch/queue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace veloran::workspace {
namespace {

// Client waits in requestActivation: connecting and writing each get kConnectTimeoutMs, the reply
// kAnswerTimeoutMs overall. kClaimPatienceMs bounds the retry loop in claimSingleInstance, and
// kMaxRequestBytes caps an unfinished line on either side.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kAnswerTimeoutMs = 2000;
constexpr int kClaimPatienceMs = 2000;
constexpr qint64 kMaxRequestBytes = 64;

// What this process holds once it has won the slot; server stays null when listening failed, yet
// the slot is still recorded.
struct Slot {
    std::string identifier;
    int lockFd = -1; // held for the process's life; the kernel drops it at exit
    QPointer<QLocalServer> server;
};

// Guards g_slot and g_reopenHandler.
std::mutex g_mutex;
std::optional<Slot> g_slot;
ReopenHandler g_reopenHandler;

// True only for a directory owned by the real user id with no group or other permission bits; with
// followLink false a symlink fails the S_ISDIR test, because lstat describes the link itself.
bool isPrivateFolder(const std::string& path, bool followLink)
{
    struct stat st {};
    int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> instanceFolder()
{
    // The runtime folder counts only when absolute and private; a symlink to such a folder is
    // accepted here.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isPrivateFolder(runtime, true))
        return std::string(runtime);
    std::error_code ec;
    // On error the fallback is a fixed "/tmp".
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        temp = "/tmp";
    // For user id 1000 this gives "<temp>/veloran-1000"; mkdir fails harmlessly when the folder
    // exists, and the check below decides either way.
    std::string folder = (temp / ("veloran-" + std::to_string(::getuid()))).string();
    ::mkdir(folder.c_str(), 0700);
    // Anyone may create names in the temporary folder: trust only our own,
    // private, real folder.
    if (isPrivateFolder(folder, false))
        return folder;
    return std::nullopt;
}

// The identifier itself when it makes a harmless file name, else a digest.
std::string slotName(const std::string& identifier, bool forceDigest)
{
    // Plain names must be non-empty, at most 64 characters, start without a dot and use only
    // letters, digits, '.', '-' and '_'. "editor.main" stays as it is, while "my editor" becomes
    // "id-" plus 40 hex digits of its SHA-1.
    bool plain = !forceDigest && !identifier.empty() && identifier.size() <= 64 && identifier.front() != '.';
    for (char c : identifier)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_');
    if (plain)
        return identifier;
    QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(identifier), QCryptographicHash::Sha1);
    return "id-" + digest.toHex().toStdString();
}

// Compares the connecting process's user id, read with SO_PEERCRED, against this process's real
// user id.
bool peerIsThisUser(QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    auto fd = static_cast<int>(socket->socketDescriptor());
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

// Returns true only if some visible normal or dialog window is not minimized. Without a
// QGuiApplication it does nothing and returns false.
bool bringKeyWindowToFront()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    auto isAppWindow = [](QWindow* w) {
        return w && w->isVisible() && (w->type() == Qt::Window || w->type() == Qt::Dialog);
    };
    // The focused window is preferred; otherwise the first qualifying top-level window, possibly a
    // minimized one, becomes the key window.
    QWindow* key = isAppWindow(QGuiApplication::focusWindow()) ? QGuiApplication::focusWindow() : nullptr;
    bool visible = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!isAppWindow(window))
            continue;
        visible = visible || !(window->windowStates() & Qt::WindowMinimized);
        if (!key)
            key = window;
    }
    if (key) {
        // Clears the minimized state first, so raise and activation act on a shown window.
        key->setWindowStates(key->windowStates() & ~Qt::WindowMinimized);
        key->raise();
        key->requestActivate();
    }
    return visible;
}

// Called on each readyRead and once straight after accepting, since the request may already be
// buffered.
void answer(QLocalSocket* socket)
{
    // An unfinished line is waited for, unless it already exceeds kMaxRequestBytes, in which case
    // the connection is dropped.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes)
            socket->abort();
        return;
    }
    // Any line other than "activate" is closed without a reply, which requestActivation reports as
    // false.
    QByteArray request = socket->readLine(kMaxRequestBytes + 1).trimmed();
    if (request == "activate") {
        activateThisInstance();
        socket->write("ok\n");
        socket->flush();
    }
    socket->disconnectFromServer();
}

void serve(QLocalServer* server)
{
    // The connection's context is the server, so the handler goes away with it; the loop drains
    // every pending connection per signal.
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            // Each accepted socket deletes itself once it disconnects.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket)) {
                socket->abort();
                continue;
            }
            // A client that never finishes its request is dropped.
            QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
            // The five-second abort timer above is parented to the socket, so it cannot fire after
            // the socket is gone.
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { answer(socket); });
            answer(socket);
        }
    });
}

// Taken when this process got the lock, Held when another process holds it, Unavailable for any
// other failure to open or lock.
enum class SlotState { Taken, Held, Unavailable };

// Takes the slot's lock; on success listens on the socket and keeps both.
SlotState takeSlot(const std::string& identifier, const std::string& socketPath)
{
    // O_NOFOLLOW refuses a symlink at the lock path; O_CLOEXEC keeps child processes from
    // inheriting the lock.
    int fd = ::open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return SlotState::Unavailable;
    // Non-blocking, so a held lock reports EWOULDBLOCK instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? SlotState::Held : SlotState::Unavailable;
    }
    auto* server = new QLocalServer(QCoreApplication::instance());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QString path = QString::fromStdString(socketPath);
    QLocalServer::removeServer(path); // left behind by a holder that died
    // A failed listen still yields Taken: this process stays primary, and later claimants end with
    // RunningNotAnswering.
    if (server->listen(path)) {
        serve(server);
    } else {
        delete server;
        server = nullptr;
    }
    std::lock_guard lock(g_mutex);
    g_slot = Slot{identifier, fd, server};
    return SlotState::Taken;
}

} // namespace

// Tries the plain name first, then the digest, and returns the first path shorter than sun_path,
// which leaves room for the terminating NUL.
std::optional<std::string> instanceSocketPath(const std::string& identifier)
{
    auto folder = instanceFolder();
    if (!folder)
        return std::nullopt;
    for (bool digest : {false, true}) {
        std::string path = *folder + "/" + slotName(identifier, digest) + ".instance";
        if (path.size() < sizeof(sockaddr_un::sun_path))
            return path;
    }
    return std::nullopt;
}

InstanceClaim claimSingleInstance(const std::string& identifier)
{
    // Empty identifiers, repeated claims for the slot already held, and a missing socket path all
    // make this process primary without further checks.
    if (identifier.empty())
        return InstanceClaim::Primary;
    {
        std::lock_guard lock(g_mutex);
        if (g_slot && g_slot->identifier == identifier)
            return InstanceClaim::Primary;
    }
    auto socketPath = instanceSocketPath(identifier);
    if (!socketPath)
        return InstanceClaim::Primary;
    QElapsedTimer waited;
    waited.start();
    // Each turn retries the lock, since the holder may have exited and released it, then asks the
    // holder and sleeps 20 ms. The loop ends after at most a little over kClaimPatienceMs.
    for (;;) {
        if (takeSlot(identifier, *socketPath) != SlotState::Held)
            return InstanceClaim::Primary;
        // The holder may be between taking the lock and listening.
        if (requestActivation(identifier))
            return InstanceClaim::ActivatedRunning;
        if (waited.elapsed() > kClaimPatienceMs)
            return InstanceClaim::RunningNotAnswering;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Blocks the calling thread: up to about kConnectTimeoutMs twice plus kAnswerTimeoutMs. True only
// when the trimmed reply line is exactly "ok".
bool requestActivation(const std::string& identifier)
{
    auto socketPath = instanceSocketPath(identifier);
    if (!socketPath)
        return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(*socketPath));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write("activate\n");
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Fails on an over-long unfinished reply, on the overall deadline, or when no more data
    // arrives in time.
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kMaxRequestBytes || waited.elapsed() > kAnswerTimeoutMs ||
            !socket.waitForReadyRead(kAnswerTimeoutMs))
            return false;
    }
    return socket.readLine(kMaxRequestBytes + 1).trimmed() == "ok";
}

void setReopenHandler(ReopenHandler handler)
{
    std::lock_guard lock(g_mutex);
    g_reopenHandler = std::move(handler);
}

void activateThisInstance()
{
    // Posts to the main queue, so the caller returns before the window moves; the handler is
    // copied under the lock and called outside it.
    dispatch::mainQueue().async([] {
        bool hasVisibleWindows = bringKeyWindowToFront();
        ReopenHandler handler;
        {
            std::lock_guard lock(g_mutex);
            handler = g_reopenHandler;
        }
        if (handler)
            handler(hasVisibleWindows);
    });
}

} // namespace veloran::workspace
