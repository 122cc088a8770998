/*
 * Lets one process per name be the running one by binding an abstract Unix socket, whose name the
 * kernel gives to one holder and frees when that holder's socket closes. claim() either binds and
 * listens, or finds the name taken and sends a one-line request to the holder through hand_over().
 * A Primary must then call serve(), which puts the listening socket on the GLib main loop;
 * on_connection() answers later starts from there. Until serve() runs, connections wait in the
 * listen backlog.
 */
#include "platform/linux/single_instance.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace parsolet {

namespace {

// Both ends compare the whole line, newline included, so the two constants are the entire protocol
// between an old and a new process.
constexpr const char* kRelaunch = "relaunch\n";
constexpr const char* kAcknowledged = "ok\n";
constexpr int kReplyWaitMs = 3000;
// With the 50 ms pause after each failed attempt, 40 attempts sleep for about 2 seconds in all
// before claim() gives up.
constexpr int kConnectAttempts = 40;

// Returns the exact address length, because in the abstract namespace every byte counted by it
// belongs to the name. A name of 12 bytes gives 2 (the offset of sun_path) + 1 + 12 = 15. Names
// longer than 107 bytes are cut to fit.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);  // leading NUL: the abstract namespace
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Reads until a newline or 64 bytes. wait_ms limits each poll, not the whole call, so a line
// arriving in pieces can take longer. Anything after the newline stays in `line` and makes the
// callers' comparison fail.
bool read_line(int fd, std::string& line, int wait_ms) {
    char buffer[64];
    while (line.find('\n') == std::string::npos && line.size() < 64) {
        pollfd poll_fd{fd, POLLIN, 0};
        if (poll(&poll_fd, 1, wait_ms) <= 0) return false;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line.find('\n') != std::string::npos;
}

// Returns false when the connection is refused or the notice cannot be written whole; claim()
// takes that as a reason to try again.
bool hand_over(const sockaddr_un& address, socklen_t length) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool done = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        std::size_t size = std::strlen(kRelaunch);
        if (write(fd, kRelaunch, size) == static_cast<ssize_t>(size)) {
            std::string reply;
            done = read_line(fd, reply, kReplyWaitMs) && reply == kAcknowledged;
            // The running copy got the notice even if its answer was slow.
            if (!done) done = true;
        }
    }
    close(fd);
    return done;
}

}  // namespace

// Cuts the screen number, so all screens of one display share a copy: ":0.1" becomes ":0". The dot
// is looked for from the last colon on, which keeps the dots of a host name: "a.b:10.0" becomes
// "a.b:10". A null display counts as an empty one.
std::string single_instance_name(const std::string& identifier, unsigned uid, const char* display) {
    std::string screen = display ? display : "";
    std::size_t colon = screen.rfind(':');
    std::size_t dot = screen.find('.', colon == std::string::npos ? 0 : colon);
    if (dot != std::string::npos) screen.resize(dot);
    return identifier + "/" + std::to_string(uid) + "/" + screen;
}

Outcome<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>> SingleInstance::claim(
    const std::string& name) {
    sockaddr_un address;
    socklen_t length = abstract_address(name, address);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Non-blocking, so that accepting on the UI thread cannot hang when a client has gone
        // between the wake-up and the accept.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return fail(std::string("cannot create the instance socket: ") + std::strerror(errno));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (listen(fd, 8) != 0) {
                // close() may overwrite errno, so the value is saved for the message first.
                int error = errno;
                close(fd);
                return fail(std::string("cannot listen on the instance socket: ") + std::strerror(error));
            }
            return std::make_pair(Role::Primary, std::unique_ptr<SingleInstance>(new SingleInstance(fd)));
        }
        int error = errno;
        close(fd);
        // A taken name is the one bind error worth another attempt; others would come back
        // unchanged.
        if (error != EADDRINUSE) return fail(std::string("cannot bind the instance socket: ") + std::strerror(error));
        if (hand_over(address, length)) return std::make_pair(Role::HandedOver, std::unique_ptr<SingleInstance>());
        // The holder is starting up or ending; try again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("another copy of Parsolet holds the instance socket but does not answer");
}

// The source goes before the descriptor, so the main loop never polls a closed or reused number.
SingleInstance::~SingleInstance() {
    if (source_) g_source_remove(source_);
    close(fd_);
}

void SingleInstance::serve(std::function<void()> on_relaunch) {
    on_relaunch_ = std::move(on_relaunch);
    // The source holds a bare `this`; the destructor removes it, which keeps the callback from
    // reaching a dead object.
    source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_connection), this);
}

int SingleInstance::on_connection(int fd, unsigned, void* data) {
    auto* self = static_cast<SingleInstance*>(data);
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return G_SOURCE_CONTINUE;
    ucred peer{};
    socklen_t size = sizeof peer;
    // An abstract socket has no file permissions, so the user is checked through the kernel's
    // record of the peer.
    bool same_user = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
    std::string line;
    // A starting copy writes its one line at once; never wait long on the UI thread.
    if (same_user && read_line(client, line, 200) && line == kRelaunch) {
        // The answer goes out before the callback, so the starting copy does not wait for the
        // windows to come forward.
        ssize_t written = write(client, kAcknowledged, std::strlen(kAcknowledged));
        (void)written;
        if (self->on_relaunch_) self->on_relaunch_();
    }
    close(client);
    return G_SOURCE_CONTINUE;
}

}  // namespace parsolet
