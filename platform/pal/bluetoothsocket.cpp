// The platform's RFCOMM stream sockets with their network events, and the
// services registered for them; a connection is a local stream pair whose
// far end belongs to the device side.
#include "pal/bluetoothstack.h"

#include "pal/error.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pal::bt {

namespace detail {

struct SocketState {
    enum class Kind { Fresh, Bound, Listening, Connection };
    Kind kind = Kind::Fresh;
    bool authenticate = false;
    Address local = 0;
    uint32_t channel = 0;
    // A listening socket: connections waiting for Accept, and an eventfd
    // (semaphore mode) readable while there are any.
    std::deque<std::pair<int, Address>> pending;
    int notifyFd = -1;
    // A connection: this end of the stream.
    int fd = -1;
    Address peer = 0;
    SocketEvent *event = nullptr;
    uint32_t mask = 0;

    ~SocketState()
    {
        for (auto &p : pending)
            ::close(p.first);
        if (notifyFd >= 0)
            ::close(notifyFd);
        if (fd >= 0)
            ::close(fd);
    }
};

Stack &stack()
{
    static Stack *s = new Stack;
    return *s;
}

} // namespace detail

using detail::SocketState;
using detail::Stack;
using detail::stack;

namespace {

constexpr int kWsaAddressNotAvailable = 10049;
constexpr uint32_t kLastChannel = 30;

thread_local int t_lastSocketError = 0;

int socketError(int error)
{
    t_lastSocketError = error;
    return kSocketError;
}

// A failure a test asked for; the caller holds the stack's lock.
bool injected(Stack &s, test::Call call)
{
    auto it = s.failures.find(call);
    if (it == s.failures.end())
        return false;
    t_lastSocketError = it->second;
    s.failures.erase(it);
    return true;
}

std::shared_ptr<SocketState> find(Stack &s, Socket socket)
{
    auto it = s.sockets.find(socket);
    if (it == s.sockets.end()) {
        t_lastSocketError = kWsaNotSocket;
        return nullptr;
    }
    return it->second;
}

void drain(int fd)
{
    uint64_t value;
    while (::read(fd, &value, sizeof value) == ssize_t(sizeof value)) {}
}

// The fd that becomes readable when the socket has a selected event pending.
int readinessFd(const SocketState &s)
{
    if (s.kind == SocketState::Kind::Listening && (s.mask & kFdAccept))
        return s.notifyFd;
    if (s.kind == SocketState::Kind::Connection && (s.mask & (kFdRead | kFdClose)))
        return s.fd;
    return -1;
}

int recvError(int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK)
        return kWsaWouldBlock;
    if (error == ECONNRESET || error == EPIPE)
        return kWsaConnectionReset;
    return kWsaConnectionAborted;
}

} // namespace

int LastSocketError()
{
    return t_lastSocketError;
}

void SetLastSocketError(int error)
{
    t_lastSocketError = error;
}

int Startup(uint16_t version)
{
    const int major = version & 0xFF, minor = version >> 8;
    if (major < 2 || (major == 2 && minor < 2))
        return kWsaVersionNotSupported;
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    ++s.started;
    return 0;
}

int Cleanup()
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (s.started == 0)
        return socketError(kWsaNotInitialised);
    --s.started;
    return 0;
}

SocketEvent::SocketEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SocketEvent::~SocketEvent()
{
    {
        Stack &s = stack();
        std::lock_guard lock(s.mutex);
        for (auto &entry : s.sockets)
            if (entry.second->event == this) {
                entry.second->event = nullptr;
                entry.second->mask = 0;
            }
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void SocketEvent::set()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void SocketEvent::reset()
{
    drain(fd_);
}

int WaitForEvents(std::span<SocketEvent *const> events, Millis timeout)
{
    struct Entry {
        size_t index;
        bool own; // the event's own fd
    };
    std::vector<pollfd> fds;
    std::vector<Entry> entries;
    std::vector<std::shared_ptr<SocketState>> keep; // their fds stay open while polled
    {
        Stack &s = stack();
        std::lock_guard lock(s.mutex);
        for (size_t i = 0; i < events.size(); ++i) {
            if (!events[i] || events[i]->fd() < 0)
                return kWaitFailed;
            fds.push_back({events[i]->fd(), POLLIN, 0});
            entries.push_back({i, true});
            for (auto &entry : s.sockets) {
                const auto &state = entry.second;
                const int fd = state->event == events[i] ? readinessFd(*state) : -1;
                if (fd < 0)
                    continue;
                fds.push_back({fd, POLLIN, 0});
                entries.push_back({i, false});
                keep.push_back(state);
            }
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + (timeout == kInfinite ? Millis(0) : timeout);
    for (;;) {
        int wait = -1;
        if (timeout != kInfinite) {
            const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            wait = int(std::clamp<int64_t>(left.count(), 0, 1 << 30));
        }
        const int r = ::poll(fds.data(), fds.size(), wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return kWaitFailed;
        if (r == 0)
            return kWaitTimeout;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!entries[k].own)
                return int(entries[k].index);
            uint64_t value;
            if (::read(fds[k].fd, &value, sizeof value) == ssize_t(sizeof value))
                return int(entries[k].index);
            // Another waiter took this setting of the event.
        }
    }
}

Socket OpenRfcommSocket()
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (s.started == 0) {
        t_lastSocketError = kWsaNotInitialised;
        return kInvalidSocket;
    }
    if (s.radios.empty()) {
        t_lastSocketError = kWsaAddressFamilyNotSupported;
        return kInvalidSocket;
    }
    if (injected(s, test::Call::Socket))
        return kInvalidSocket;
    const Socket socket = s.next++;
    s.sockets[socket] = std::make_shared<SocketState>();
    return socket;
}

int SetAuthenticate(Socket socket, bool required)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (injected(s, test::Call::SetSockOpt))
        return kSocketError;
    auto state = find(s, socket);
    if (!state)
        return kSocketError;
    state->authenticate = required;
    return 0;
}

int Bind(Socket socket, Address address, uint32_t channel)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (injected(s, test::Call::Bind))
        return kSocketError;
    auto state = find(s, socket);
    if (!state)
        return kSocketError;
    if (state->kind != SocketState::Kind::Fresh || s.radios.empty())
        return socketError(kWsaInvalidArgument);
    const auto radio = std::find_if(s.radios.begin(), s.radios.end(),
                                    [&](const auto &r) { return address == 0 || r->info().address == address; });
    if (radio == s.radios.end())
        return socketError(kWsaAddressNotAvailable);
    const auto used = [&](uint32_t c) {
        return std::any_of(s.sockets.begin(), s.sockets.end(), [&](const auto &e) {
            return e.second->channel == c && e.second->kind != SocketState::Kind::Connection;
        });
    };
    if (channel == 0) {
        for (uint32_t c = 1; c <= kLastChannel && channel == 0; ++c)
            if (!used(c))
                channel = c;
        if (channel == 0)
            return socketError(kWsaAddressInUse);
    } else if (used(channel)) {
        return socketError(kWsaAddressInUse);
    }
    state->kind = SocketState::Kind::Bound;
    state->local = (*radio)->info().address;
    state->channel = channel;
    return 0;
}

int GetSockName(Socket socket, Address *address, uint32_t *channel)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (injected(s, test::Call::GetSockName))
        return kSocketError;
    auto state = find(s, socket);
    if (!state)
        return kSocketError;
    if (state->kind == SocketState::Kind::Fresh)
        return socketError(kWsaInvalidArgument);
    if (address)
        *address = state->local;
    if (channel)
        *channel = state->channel;
    return 0;
}

int RegisterService(const ServiceRecord &record)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (injected(s, test::Call::SetService))
        return kSocketError;
    ServiceRecord r = record;
    for (const auto &entry : s.sockets)
        if (entry.second->kind != SocketState::Kind::Connection && entry.second->channel == r.channel)
            r.authenticate = entry.second->authenticate;
    std::erase_if(s.services,
                  [&](const ServiceRecord &o) { return o.serviceClass == r.serviceClass && o.channel == r.channel; });
    s.services.push_back(std::move(r));
    return 0;
}

int Listen(Socket socket, int)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (injected(s, test::Call::Listen))
        return kSocketError;
    auto state = find(s, socket);
    if (!state)
        return kSocketError;
    if (state->kind == SocketState::Kind::Listening)
        return 0;
    if (state->kind != SocketState::Kind::Bound)
        return socketError(kWsaInvalidArgument);
    state->notifyFd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    state->kind = SocketState::Kind::Listening;
    return 0;
}

int EventSelect(Socket socket, SocketEvent *event, uint32_t mask)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (injected(s, test::Call::EventSelect))
        return kSocketError;
    auto state = find(s, socket);
    if (!state)
        return kSocketError;
    if (mask != 0 && !event)
        return socketError(kWsaInvalidArgument);
    state->event = mask ? event : nullptr;
    state->mask = mask;
    return 0;
}

int EnumNetworkEvents(Socket socket, SocketEvent *event, NetworkEvents *out)
{
    std::shared_ptr<SocketState> state;
    {
        Stack &s = stack();
        std::lock_guard lock(s.mutex);
        state = find(s, socket);
        if (!state || !out)
            return kSocketError;
        if (event)
            event->reset();
        *out = {};
        if (state->kind == SocketState::Kind::Listening) {
            if ((state->mask & kFdAccept) && !state->pending.empty())
                out->events |= kFdAccept;
            return 0;
        }
        if (state->kind != SocketState::Kind::Connection)
            return 0;
    }
    // A connection: data waiting is a read event; the end of the stream (or
    // a reset) with nothing left to read is the close event.
    pollfd p{state->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return 0;
    uint8_t byte;
    const ssize_t n = ::recv(state->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        if (state->mask & kFdRead)
            out->events |= kFdRead;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        if (state->mask & kFdClose) {
            out->events |= kFdClose;
            out->closeError = n == 0 ? 0 : recvError(errno);
        }
    }
    return 0;
}

Socket Accept(Socket socket, Address *peer)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    auto state = find(s, socket);
    if (!state)
        return kInvalidSocket;
    if (state->kind != SocketState::Kind::Listening) {
        t_lastSocketError = kWsaInvalidArgument;
        return kInvalidSocket;
    }
    if (state->pending.empty()) {
        t_lastSocketError = kWsaWouldBlock;
        return kInvalidSocket;
    }
    auto [fd, from] = state->pending.front();
    state->pending.pop_front();
    uint64_t value;
    [[maybe_unused]] const ssize_t n = ::read(state->notifyFd, &value, sizeof value);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto connection = std::make_shared<SocketState>();
    connection->kind = SocketState::Kind::Connection;
    connection->fd = fd;
    connection->peer = from;
    connection->local = state->local;
    connection->channel = state->channel;
    const Socket accepted = s.next++;
    s.sockets[accepted] = connection;
    if (peer)
        *peer = from;
    return accepted;
}

namespace {
// The connection behind a socket; null (last socket error set) for none.
std::shared_ptr<SocketState> connectionOf(Socket socket)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    auto state = find(s, socket);
    if (state && state->kind != SocketState::Kind::Connection) {
        t_lastSocketError = kWsaNotConnected;
        return nullptr;
    }
    return state;
}
} // namespace

int Recv(Socket socket, void *buffer, int size)
{
    const auto state = connectionOf(socket);
    if (!state)
        return kSocketError;
    const ssize_t n = ::recv(state->fd, buffer, size_t(std::max(size, 0)), MSG_DONTWAIT);
    if (n < 0)
        return socketError(recvError(errno));
    return int(n);
}

int Send(Socket socket, const void *data, int size)
{
    const auto state = connectionOf(socket);
    if (!state)
        return kSocketError;
    const ssize_t n = ::send(state->fd, data, size_t(std::max(size, 0)), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0)
        return socketError(errno == EPIPE ? kWsaShutdown : recvError(errno));
    return int(n);
}

int Shutdown(Socket socket, Shut how)
{
    const auto state = connectionOf(socket);
    if (!state)
        return kSocketError;
    ::shutdown(state->fd, how == Shut::Send ? SHUT_WR : how == Shut::Receive ? SHUT_RD : SHUT_RDWR);
    return 0;
}

int CloseSocket(Socket socket)
{
    std::shared_ptr<SocketState> state;
    {
        Stack &s = stack();
        std::lock_guard lock(s.mutex);
        state = find(s, socket);
        if (!state)
            return kSocketError;
        s.sockets.erase(socket);
        if (state->kind == SocketState::Kind::Listening) {
            std::erase_if(s.services, [&](const ServiceRecord &r) { return r.channel == state->channel; });
            // Connections not yet accepted end with it; a wait on it wakes.
            for (auto &p : state->pending)
                ::close(p.first);
            state->pending.clear();
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(state->notifyFd, &one, sizeof one);
        }
    }
    // The far end sees the end of the stream now, and a wait on this end
    // wakes, even while another thread still holds the state.
    if (state->fd >= 0)
        ::shutdown(state->fd, SHUT_RDWR);
    return 0;
}

int ConnectToService(const Guid &serviceClass, Address from)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    for (const auto &record : s.services) {
        if (record.serviceClass != serviceClass)
            continue;
        for (auto &entry : s.sockets) {
            auto &state = entry.second;
            if (state->kind != SocketState::Kind::Listening || state->channel != record.channel)
                continue;
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                return -1;
            state->pending.emplace_back(pair[0], from);
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(state->notifyFd, &one, sizeof one);
            return pair[1];
        }
    }
    return -1;
}

std::vector<ServiceRecord> RegisteredServices()
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    return s.services;
}

namespace test {

void FailNext(Call call, int error)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    s.failures[call] = error;
}

void ClearFailures()
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    s.failures.clear();
}

size_t OpenSockets()
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    return s.sockets.size();
}

int StartupCount()
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    return s.started;
}

} // namespace test

} // namespace pal::bt
