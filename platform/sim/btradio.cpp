/*
 * Simulates a radio that the bt stack calls into and a pen that connects to a service as a socket
 * client. Tests fill the radio's device and PIN tables; the overridden calls read or change them
 * and log what was asked, and the getters return copies. One mutex guards tables and logs, while
 * the const configuration is read without it. The pen link shares nothing with the radio: its
 * state is one descriptor, -1 once closed.
 */
#include "sim/btradio.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pal::sim {

namespace {
constexpr uint32_t kAuthenticationFailure = 1244;
} // namespace

// std::make_shared can't reach the private constructor, hence the plain new. The shared_ptr made
// here is what shared_from_this in plug and unplug relies on.
std::shared_ptr<BtRadio> BtRadio::create(BtRadioConfig config)
{
    return std::shared_ptr<BtRadio>(new BtRadio(std::move(config)));
}

void BtRadio::plug()
{
    bt::PlugRadio(shared_from_this());
}

void BtRadio::unplug()
{
    bt::UnplugRadio(shared_from_this());
}

void BtRadio::addDevice(bt::DeviceInfo device)
{
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void BtRadio::expectPin(bt::Address address, std::wstring pin)
{
    std::lock_guard lock(mutex_);
    pins_[address] = std::move(pin);
}

std::vector<BtRadio::Authentication> BtRadio::authentications() const
{
    std::lock_guard lock(mutex_);
    return authentications_;
}

std::vector<bt::Address> BtRadio::removals() const
{
    std::lock_guard lock(mutex_);
    return removals_;
}

std::optional<bt::DeviceSearch> BtRadio::lastSearch() const
{
    std::lock_guard lock(mutex_);
    return lastSearch_;
}

bt::RadioInfo BtRadio::info() const
{
    return {config_.address, config_.name};
}

std::vector<bt::DeviceInfo> BtRadio::devices() const
{
    std::lock_guard lock(mutex_);
    return devices_;
}

void BtRadio::searched(const bt::DeviceSearch &search)
{
    std::lock_guard lock(mutex_);
    lastSearch_ = search;
}

uint32_t BtRadio::authenticate(bt::Address address, const std::wstring &pin)
{
    std::lock_guard lock(mutex_);
    // Logged before the PIN check, so refused attempts show up too. An address without an entry in
    // pins_ is refused like a wrong PIN.
    authentications_.push_back({address, pin});
    auto expected = pins_.find(address);
    if (expected == pins_.end() || expected->second != pin)
        return kAuthenticationFailure;
    for (auto &d : devices_)
        if (d.address == address)
            d.authenticated = d.remembered = true;
    return 0;
}

uint32_t BtRadio::remove(bt::Address address)
{
    std::lock_guard lock(mutex_);
    removals_.push_back(address);
    const auto before = devices_.size();
    // Drops every entry with the address; the size tells the result: three devices down to two
    // gives 0, an unchanged size gives 1168.
    std::erase_if(devices_, [&](const bt::DeviceInfo &d) { return d.address == address; });
    return devices_.size() < before ? 0 : 1168;
}

std::unique_ptr<BtPenLink> BtPenLink::connect(bt::Address pen, const Guid &service)
{
    const int fd = bt::ConnectToService(service, pen);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<BtPenLink>(new BtPenLink(fd));
}

BtPenLink::~BtPenLink()
{
    close();
}

bool BtPenLink::send(const std::vector<uint8_t> &bytes)
{
    size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
        // The socket may take only part of the bytes, so the loop resumes at the offset.
        // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return fd_ >= 0;
}

std::vector<uint8_t> BtPenLink::receive(size_t count, Millis timeout)
{
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0 && out.size() < count) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            break;
        uint8_t buffer[256];
        // Surplus bytes stay in the socket for the next call: with count 300 and 256 bytes read,
        // the next read asks for at most 44.
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

bool BtPenLink::closedByPc(Millis timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return false;
        uint8_t buffer[256];
        // Data queued ahead of the close is read and discarded, since the end of the stream shows
        // only after it. A receive error counts as closed too.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return true;
}

void BtPenLink::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace pal::sim
