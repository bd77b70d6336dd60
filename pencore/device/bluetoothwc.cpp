/*
 * Turns the kit's notifications into queued packets and events and works these off on two threads,
 * which report through the base class's callbacks. Listening publishes the service record, opens
 * the server port and then starts the threads; closing shuts the port, stops the threads, reports
 * a lost link and drops the record. OnConnectionEvent alone decides whether a peer becomes the
 * linked pen. A queue's lock stays held while its handler runs, so a handler must not take from
 * the same queue again, and notifications for that queue wait meanwhile.
 */
#include "bluetoothwc.h"

#include "corelog.h"

#include <algorithm>
#include <cstdio>

namespace korvi {

namespace btkit = pal::btkit;

namespace {

constexpr uint16_t kPortMtu = 672;
constexpr uint8_t kSecurityLevel = 2;
constexpr int kPinReplyKind = 2;

btkit::BdAddr toBytes(uint64_t address)
{
    return BtAddressToBytes(address);
}

uint64_t fromBytes(const btkit::BdAddr &address)
{
    return BtAddressFromBytes(address.data());
}

void joinThread(std::unique_ptr<pal::Thread> &thread)
{
    if (!thread)
        return;
    // A thread cannot join itself. The pointer is then left set, which is how StopThreads learns
    // that it has to keep the object.
    if (thread->id() == pal::CurrentThreadId())
        return; // it ends by itself once its handler returns
    thread->join();
    thread.reset();
}

// A worker above normal priority; null (logged) when it cannot be started.
std::unique_ptr<pal::Thread> startWorker(std::function<void(const pal::StopToken &)> body, const char *failure)
{
    try {
        auto thread = std::make_unique<pal::Thread>();
        thread->start([body = std::move(body)](const pal::StopToken &token) {
            pal::RaiseThreadPriority();
            body(token);
        });
        return thread;
    } catch (const std::exception &) {
        core_log(kLogError, failure);
        return nullptr;
    }
}

} // namespace

void WcStack::OnDeviceResponded(const btkit::BdAddr &address, const std::array<uint8_t, 3> &, const std::string &name,
                                bool connected)
{
    // Devices that are already connected are skipped. One that responds several times in an
    // inquiry does no harm, as AddFoundDevice drops repeats.
    if (!owner_ || connected)
        return;
    if (IsAcceptedPenName(std::string_view(name)))
        owner_->AddFoundDevice(fromBytes(address));
}

void WcCommPort::OnDataReceived(const void *data, uint16_t length)
{
    framer_.Feed(static_cast<const uint8_t *>(data), length, [this](const uint8_t *record, size_t payload) {
        ++counted_;
        {
            std::lock_guard lock(packetLock_);
            // The record is copied with its header, because PacketThread reads the payload length
            // back from there.
            packets_.emplace_back(record, record + kBtHeaderSize + payload);
        }
        // The event resets itself, so several sets may wake the thread only once; that is enough,
        // since TakePackets empties the whole queue.
        packetEvent_.set();
    });
}

void WcCommPort::OnEventReceived(uint32_t flags)
{
    // (The kit's event text "CommPort::OnEventReceived: %d\n" is written nowhere.)
    btkit::BdAddr peer{};
    if ((flags & kEventConnected) && IsConnected(&peer)) {
        // Stored before the event is queued, so the handler that takes kConnected does not read
        // the address of an earlier peer.
        peer_ = fromBytes(peer);
        {
            std::lock_guard lock(eventLock_);
            events_.push_back(kConnected);
        }
        connectionEvent_.set();
    }
    // Tested apart from the connect flag: one notification can queue a connection and then an
    // error, in this order.
    if (flags & kEventConnectError) {
        {
            std::lock_guard lock(eventLock_);
            events_.push_back(kConnectionError);
        }
        connectionEvent_.set();
    }
}

void WcCommPort::SetService(const pal::Guid &service)
{
    std::lock_guard lock(serviceLock_);
    service_ = service;
}

pal::Guid WcCommPort::Service() const
{
    std::lock_guard lock(serviceLock_);
    return service_;
}

WcBTDevice::WcBTDevice(UsbPenAddress owner) : BTDevice(std::move(owner)), stack_(this)
{
    // radio_ is set nowhere else, so a stack that is not ready now leaves HasRadio false and the
    // set-up drops the device. A radio whose own address cannot be read still counts, with address
    // 0.
    if (stack_.IsDeviceReady() && stack_.IsStackServerUp()) {
        radio_ = true;
        btkit::BdAddr address{};
        local_ = stack_.GetLocalDeviceAddress(&address) ? fromBytes(address) : 0;
    }
}

WcBTDevice::~WcBTDevice()
{
    Close();
}

bool WcBTDevice::StartListen()
{
    core_log(kLogDebug, "StartListen");
    // The stack may have gone down since construction, so it is asked again besides looking at
    // radio_.
    if (!stack_.IsDeviceReady() || !stack_.IsStackServerUp() || !radio_) {
        core_log(kLogError, "WcBTDevice::StartListen: Local BT device not ready for communication");
        return false;
    }
    // Comes first because it assigns the channel number (SCN) on which the server port is then
    // opened.
    if (!MakeSdpRecord())
        return false;
    if (!rfcomm_.SetSecurityLevel(kPenHostServiceName, kSecurityLevel, true)) {
        core_log(kLogError, "WcBTDevice: Error setting security level");
        return false;
    }
    if (!OpenServerPort())
        return false;
    core_logf(kLogDebug, "WcBTDevice: Server is now waiting for a client connection on SCN %i", int(rfcomm_.GetScn()));
    StartThreads();
    return true;
}

bool WcBTDevice::OpenServerPort()
{
    const int result = port_.OpenServer(rfcomm_.GetScn(), kPortMtu);
    if (result == 0 || result == 2)
        return true;
    core_logf(kLogError, "WcBTDevice: Port Open failed, error code %i!", result);
    return false;
}

bool WcBTDevice::MakeSdpRecord()
{
    // Each listen builds a new record in place of the last. The first step that fails ends the
    // work, and the unfinished record stays in sdp_ until the next call or Close.
    sdp_ = std::make_unique<btkit::SdpService>();
    port_.SetService(kPenHostServiceClass);
    if (!rfcomm_.AssignScnValue(kPenHostServiceClass, 0, "")) {
        core_log(kLogError, "WcBTDevice: ERROR - SCN assignment failed");
        return false;
    }
    const pal::Guid classes[] = {kPenHostServiceClass};
    if (const int r = sdp_->AddServiceClassIdList(1, classes)) {
        core_logf(kLogError, "WcBTDevice: AddServiceClassIdList() failed, error code %i", r);
        return false;
    }
    if (const int r = sdp_->AddServiceName(kPenHostServiceName)) {
        core_logf(kLogError, "WcBTDevice: AddServiceName() failed, error code %i", r);
        return false;
    }
    if (const int r = sdp_->AddRFCommProtocolDescriptor(rfcomm_.GetScn())) {
        core_logf(kLogError, "WcBTDevice: AddRFCommProtocolDescriptor() failed, error code %i", r);
        return false;
    }
    if (const int r = sdp_->MakePublicBrowseable()) {
        core_logf(kLogError, "WcBTDevice: MakePublicBrowseable() failed, error code %i", r);
        return false;
    }
    if (const int r = sdp_->CommitRecord()) {
        core_logf(kLogError, "WcBTDevice: CommitRecord() failed, error code %i", r);
        return false;
    }
    return true;
}

void WcBTDevice::StartThreads()
{
    StopThreads(); // one pair of threads at a time
    std::lock_guard lock(threadsLock_);
    stop_ = false;
    packetThread_ = startWorker([this](const pal::StopToken &token) { PacketThread(token); },
                                "WcBTDevice::StartListen: Failed to start packet read thread");
    connectionThread_ = startWorker([this](const pal::StopToken &token) { ConnectionEventThread(token); },
                                    "WcBTDevice::StartListen: Failed to start comm msg thread");
}

void WcBTDevice::StopThreads()
{
    // The threads are taken out under the lock but joined without it, so a handler that calls
    // StopThreads itself cannot block on the lock while it is being waited for.
    std::unique_ptr<pal::Thread> packet, connection;
    {
        std::lock_guard lock(threadsLock_);
        stop_ = true;
        packet = std::move(packetThread_);
        connection = std::move(connectionThread_);
    }
    // Set after stop_, so that a woken thread sees the flag and leaves. Without the wake-up it
    // would stay in its wait and the join would not return.
    port_.PacketEvent().set();
    port_.ConnectionEvent().set();
    if (packet)
        packet->requestStop();
    if (connection)
        connection->requestStop();
    joinThread(packet);
    joinThread(connection);
    if (packet || connection) {
        // A thread that called this from inside its own handler ends by itself.
        std::lock_guard lock(threadsLock_);
        if (packet)
            packetThread_ = std::move(packet);
        if (connection)
            connectionThread_ = std::move(connection);
    }
}

void WcBTDevice::Close()
{
    port_.Close();
    // The two threads are woken and waited for, so none runs on after the close.
    StopThreads();
    // Reported only for a link that was up, so closing twice, or closing after a failed listen,
    // makes no callback.
    if (linkUp_ && HasLinkCallback())
        CallLink(0);
    sdp_.reset();
    linkUp_ = false;
}

void WcBTDevice::Disconnect()
{
    // A restart of the listen: the current link is reported as lost, then the service is offered
    // anew. A failed restart is logged but not returned.
    StopListen();
    StartListen();
}

void WcBTDevice::PacketThread(const pal::StopToken &token)
{
    while (!stop_ && !token.stopRequested()) {
        // Taking comes before waiting, so packets queued before the thread ran need no new signal,
        // and one that arrives between the two steps leaves the event set.
        port_.TakePackets([this](const std::vector<uint8_t> &record) {
            const BtPacketHeader header = ParseBtPacketHeader(record.data());
            CallPacket(record.data() + kBtHeaderSize, header.payloadLength);
        });
        if (stop_)
            break;
        port_.PacketEvent().wait();
    }
}

void WcBTDevice::ConnectionEventThread(const pal::StopToken &token)
{
    while (!stop_ && !token.stopRequested()) {
        port_.TakeEvents([this](int event) { OnConnectionEvent(event); });
        if (stop_)
            break;
        port_.ConnectionEvent().wait();
    }
}

void WcBTDevice::OnConnectionEvent(int event)
{
    const uint64_t peer = port_.StoredPeer();
    const uint64_t usb = UsbPenBtAddress();
    if (event == WcCommPort::kConnectionError) {
        // An error without an accepted pen is ignored, so a peer that fails before it was taken
        // causes no link-down callback.
        if (linkUp_ && port_.MarkedConnected()) {
            port_.MarkConnected(false);
            peer_ = 0;
            linkUp_ = false;
            CallLink(0);
        }
        return;
    }
    if (event != WcCommPort::kConnected)
        return;
    if (linkUp_ && peer == peer_.load())
        return; // the pen that is linked already
    // With no link and no pen on USB (usb 0) any peer is taken. With usb 0xA only peer 0xA is, and
    // once a link is up every other peer is refused.
    const bool accept = !linkUp_ && (usb == 0 || usb == peer);
    if (accept) {
        const uint8_t greeting = kBtGreeting;
        uint16_t written = 0;
        port_.Write(&greeting, 1, &written);
        port_.MarkConnected(true);
        peer_ = peer;
        SetConnectionService(port_.Service());
        // The peer, the service and this flag are all in place before the callback, because the
        // manager sends commands back through the device from there.
        linkUp_ = true;
        CallLink(1);
        return;
    }
    CallForeignPen(peer);
    // Closing the port drops the refused pen but also ends the listening, so the server port is
    // opened again after a pause; otherwise no further pen could connect.
    port_.Close();
    pal::Sleep(CurrentBtTimings().reopenWait);
    OpenServerPort();
}

std::vector<uint64_t> WcBTDevice::Inquiry(bool known, bool search)
{
    {
        std::lock_guard lock(foundLock_);
        found_.clear();
    }
    // known wins when both flags are set; with neither the result is empty.
    if (known) {
        for (const auto &device : stack_.RemoteDevices())
            if (device.paired && IsAcceptedPenName(std::string_view(device.name)))
                AddFoundDevice(fromBytes(device.address));
    } else if (search) {
        stack_.StartInquiry();
        // The caller is blocked for the whole inquiry while OnDeviceResponded fills found_.
        // foundLock_ must not be held here, since AddFoundDevice takes it.
        pal::Sleep(CurrentBtTimings().inquiryWait);
        stack_.StopInquiry();
    }
    std::lock_guard lock(foundLock_);
    return found_;
}

void WcBTDevice::AddFoundDevice(uint64_t address)
{
    std::lock_guard lock(foundLock_);
    if (std::find(found_.begin(), found_.end(), address) == found_.end())
        found_.push_back(address);
}

bool WcBTDevice::Pair(uint64_t address, const std::wstring &pin)
{
    // The result is ignored, as there may be no earlier bond. If the pairing below fails, the old
    // bond is gone as well.
    RemovePair(address);
    pin_ = pin;
    if (!stack_.IsDeviceReady())
        return false;
    const std::string narrow = ToNarrow(pin);
    const int result = stack_.Bond(toBytes(address), [&](btkit::BtIf &kit, const btkit::BdAddr &a) {
        kit.PinReply(a, kPinReplyKind, reinterpret_cast<const uint8_t *>(narrow.data()), int(narrow.size()));
    });
    return result == btkit::kBondSuccess;
}

bool WcBTDevice::RemovePair(uint64_t address)
{
    return stack_.UnBond(toBytes(address));
}

bool WcBTDevice::SendByte(uint8_t byte)
{
    btkit::BdAddr peer{};
    // Goes by the port's own connection, not by linkUp_.
    if (!port_.IsConnected(&peer))
        return false;
    uint16_t written = 0;
    return port_.Write(&byte, 1, &written) == btkit::kPortSuccess;
}

} // namespace korvi
