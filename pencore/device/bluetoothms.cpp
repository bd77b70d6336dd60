/*
 * Runs the pen link on Winsock-style Bluetooth sockets. Each service class gets a listening socket
 * with its own thread; an accepted pen is served by a single read thread, which checks each packet
 * and hands its payload to the packet callback. Threads are stopped by setting an abort event and
 * then joining them. An accept takes listenLock, then readThreadLock, then connectionLock_, and
 * new code should keep that order. Pair stops both kinds of thread before it touches the pairing
 * and starts listening again afterwards.
 */
#include "bluetoothms.h"

#include "corelog.h"

#include "pal/error.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace korvi {

namespace bt = pal::bt;

namespace {

// A failure inside the device's operations and threads: caught in the same
// operation or thread, logged at the error level, and turned into a failure
// or the end of the thread.
struct MsBTDeviceException {
    std::string text;
};

// Text beyond 511 characters is cut off. The format attribute lets the compiler check the
// arguments against the format string.
[[noreturn]] __attribute__((format(printf, 1, 2))) void raise(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw MsBTDeviceException{text};
}

// One listen event is handled at a time, in every device.
std::mutex &listenLock()
{
    // Shared by the listen threads of all devices and not deleted, so it outlives static
    // destruction.
    static std::mutex *m = new std::mutex;
    return *m;
}

// Held while a read thread is stopped or started.
std::recursive_mutex &readThreadLock()
{
    // Recursive because OnAcceptEvent holds it while StartReadThread, and Disconnect inside that,
    // lock it again on the same thread.
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

// Waits in two steps: the first join has a limit so that a slow thread gets a log line, the second
// has none. On return the thread has ended, unless it is the calling thread itself.
void joinThread(pal::Thread &thread, pal::Millis limit, const char *name)
{
    if (thread.id() == pal::CurrentThreadId())
        return; // a thread cannot wait for itself; it is ending anyway
    if (thread.join(limit))
        return;
    core_logf(kLogDebug, "%s did not stop within %lld ms, still waiting for it", name,
              static_cast<long long>(limit.count()));
    thread.join();
}

} // namespace

// Gives a string literal that needs no freeing; a code that is not listed gives "UNKNOWN ERROR"
// and never null, so Pair can log the result directly.
const char *BtErrorName(uint32_t code)
{
    switch (code) {
    case 0:
        return "BTH_ERROR_SUCCESS";
    case 5:
        return "BTH_ERROR_PAIRING_NOT_ALLOWED";
    case 8:
        return "BTH_ERROR_MEMORY_FULL";
    case 21:
        return "BTH_ERROR_UNSPECIFIED_ERROR";
    case 31:
        return "BTH_ERROR_HARDWARE_FAILURE";
    case 71:
        return "BTH_ERROR_MAX_NUMBER_OF_CONNECTIONS";
    case 240:
        return "BTH_ERROR_LOCAL_HOST_TERMINATED_CONNECTION";
    case 258:
        return "BTH_ERROR_PAGE_TIMEOUT";
    case 1167:
        return "BTH_ERROR_NO_CONNECTION";
    case 1244:
        return "BTH_ERROR_AUTHENTICATION_FAILURE";
    default:
        return "UNKNOWN ERROR";
    }
}

// Closes the socket of a listener whose thread never ran. ListenThread marks the socket invalid
// after closing it, so it is not closed a second time here.
MsBTDevice::Listener::~Listener()
{
    if (socket != bt::kInvalidSocket)
        bt::CloseSocket(socket);
}

MsBTDevice::MsBTDevice(UsbPenAddress owner) : BTDevice(std::move(owner))
{
    InitHardware();
}

// Listening ends first, so that no accept can start another read thread after Disconnect. The
// threads use this object's members and callbacks, so they have to be joined before those are
// destroyed.
MsBTDevice::~MsBTDevice()
{
    StopListen();
    Disconnect();
    Close();
    ReleaseRadio();
}

bool MsBTDevice::HasRadio() const
{
    std::lock_guard lock(radioLock_);
    return bool(radio_);
}

bt::RadioHandle MsBTDevice::Radio() const
{
    std::lock_guard lock(radioLock_);
    return radio_;
}

// Returns at once when a radio is already held, so StartListen can call it for each service. When
// the constructor found no radio, that call is also the next attempt.
bool MsBTDevice::InitHardware()
{
    std::lock_guard lock(radioLock_);
    if (radio_)
        return true;
    bt::RadioHandle radio;
    const bt::RadioSearch search = bt::FindFirstRadio(&radio);
    if (search.id == 0) {
        core_log(kLogError, "MsBtDevice::InitHardware : Could not enumerate first radio");
        return false;
    }
    bt::RadioInfo info;
    bool ok = false;
    if (bt::GetRadioInfo(radio, &info) != 0) {
        core_log(kLogError, "MsBtDevice::InitHardware : Could not get radio info");
        bt::CloseRadio(radio);
    } else {
        core_logf(kLogDebug, "MsBtDevice::InitHardware: %ls %s", info.name.c_str(),
                  BtAddressText(info.address).c_str());
        local_ = info.address;
        radio_ = radio;
        ok = true;
    }
    // The enumeration handle is separate from the radio handle and is closed whether or not the
    // radio info could be read. A failure here is logged but does not change the result.
    if (!bt::FindRadioClose(search))
        core_log(kLogError, "MsBtDevice::InitHardware : Enumeration close failed");
    return ok;
}

// Ends any earlier listening, then sets up one listener per service class. Without service classes
// it returns true and nothing listens. The first failure returns false, while listeners already
// started for earlier services run on until StopListen.
bool MsBTDevice::StartListen()
{
    StopListen();
    for (const pal::Guid &service : ServiceClasses()) {
        try {
            if (!InitHardware())
                raise("MsBTDevice::StartListenThread: InitHardware failed!\n");
            auto listener = std::make_shared<Listener>(service);
            {
                std::lock_guard lock(listLock_);
                listeners_.push_back(listener);
            }
            const bt::Socket s = bt::OpenRfcommSocket();
            if (s == bt::kInvalidSocket)
                raise("MsBTDevice::StartListenThread : WSASocket() call failed. WSAGetLastError = [%d]\n",
                      bt::LastSocketError());
            // Stored before the next call that can raise, so that after a failure the listener
            // still owns the socket and StopListen closes it by dropping the listener.
            listener->socket = s;
            if (bt::SetAuthenticate(s, true) != 0)
                raise("MsBTDevice::StartListenThread : setsockopt() call failed. WSAGetLastError = [%d]\n",
                      bt::LastSocketError());
            if (bt::Bind(s, 0, 0) != 0)
                raise("MsBTDevice::StartListenThread : bind() call failed w/socket = [0x%X]. WSAGetLastError=[%d]\n",
                      unsigned(s), bt::LastSocketError());
            bt::Address address = 0;
            uint32_t channel = 0;
            // The socket is bound with address 0 and channel 0, so the values to publish are known
            // only after this call. RegisterService has to come after it, or pens would be told
            // the wrong channel.
            if (bt::GetSockName(s, &address, &channel) != 0)
                raise("MsBTDevice::StartService : getsockname() call failed w/socket = [0x%X]. WSAGetLastError=[%d]\n",
                      unsigned(s), bt::LastSocketError());
            if (bt::RegisterService({service, kPenHostServiceName, "", address, channel}) != 0)
                raise("MsBtDevice::StartService : WSASetService() call failed. WSAGetLastError=[%d]\n",
                      bt::LastSocketError());
            if (bt::Listen(s, bt::kMaxBacklog) != 0)
                raise("MsBTDevice::StartListenThread : listen() call failed w/socket = [0x%X]. WSAGetLastError=[%d]\n",
                      unsigned(s), bt::LastSocketError());
            if (bt::EventSelect(s, &listener->accept, bt::kFdAccept) != 0)
                raise("MsBTDevice::StartListenThread : WSAEventSelect() call failed w/socket = [0x%X]. "
                      "\nWSAGetLastError=[%d]\n",
                      unsigned(s), bt::LastSocketError());
            auto thread = std::make_unique<pal::Thread>();
            // The lambda holds its own shared_ptr, which keeps the listener alive for the thread
            // after StopListen has cleared the list.
            thread->start([this, listener](const pal::StopToken &) {
                pal::RaiseThreadPriority();
                ListenThread(*listener);
            });
            std::lock_guard lock(listLock_);
            listenThreads_.push_back(std::move(thread));
            listenNotStarted_ = false;
        } catch (const MsBTDeviceException &e) {
            core_log(kLogError, e.text.c_str());
            return false;
        }
    }
    return true;
}

void MsBTDevice::StopListen()
{
    std::vector<std::shared_ptr<Listener>> listeners;
    std::vector<std::unique_ptr<pal::Thread>> threads;
    {
        // The lists are swapped out under the lock and the joins run without it, since a listen
        // thread may be inside a link callback and take a while to end.
        std::lock_guard lock(listLock_);
        listeners.swap(listeners_);
        threads.swap(listenThreads_);
    }
    // All abort events are set before the first join, so the threads wind down side by side and
    // not one after another.
    for (const auto &listener : listeners)
        listener->abort.set();
    // A listener without a thread (its set-up failed half way) closes its socket here.
    listeners.clear();
    const pal::Millis limit = CurrentBtTimings().listenStopWait;
    for (const auto &thread : threads)
        joinThread(*thread, limit, "DeviceListeningThread");
}

void MsBTDevice::ListenThread(Listener &listener)
{
    core_log(kLogDebug, "*** STARTED listen for BT connections thread ***");
    bool stop = false;
    while (!stop) {
        core_log(kLogDebug, "Listen: Wait for socket accept/abort event");
        bt::SocketEvent *const events[] = {&listener.abort, &listener.accept};
        // The result is the index into events: 0 for abort, 1 for accept. Other values are raised
        // below as a failed wait and end the thread.
        const int which = bt::WaitForEvents(events, pal::kInfinite);
        core_log(kLogDebug, "Listen: Event received");
        // Taken only after the wait; an idle listener holding it would keep the other listeners
        // from handling their events.
        std::lock_guard lock(listenLock());
        try {
            if (which == 0) {
                core_log(kLogDebug, "Listen: Aborting");
                stop = true;
            } else if (which == 1) {
                OnAcceptEvent(listener);
            } else {
                raise("Listen: waiting for the accept and abort events failed");
            }
        } catch (const MsBTDeviceException &e) {
            core_log(kLogError, e.text.c_str());
            stop = true;
        }
    }
    core_log(kLogDebug, "*** STOPPED listen for BT connections thread");
    bt::CloseSocket(listener.socket);
    listener.socket = bt::kInvalidSocket;
}

// Takes one waiting connection and either refuses it or makes it the current link. A raise in here
// ends this listener's thread, whereas a refused pen only has its own socket closed and listening
// goes on.
void MsBTDevice::OnAcceptEvent(Listener &listener)
{
    bt::NetworkEvents events;
    if (bt::EnumNetworkEvents(listener.socket, &listener.accept, &events) != 0)
        raise("MsBTDevice %s - WSAEnumNetworkEvents() failed.\n", "DeviceListeningThread");
    if (!(events.events & bt::kFdAccept)) {
        core_log(kLogDebug, "Listen: unknown event");
        return;
    }
    if (events.acceptError != 0)
        raise("Listen: WSAEnumNetworkEvents() network event error: %d, %d\n", int(bt::kFdAccept), events.acceptError);
    bt::Address peer = 0;
    const bt::Socket accepted = bt::Accept(listener.socket, &peer);
    if (accepted == bt::kInvalidSocket)
        raise("Listen: accept() failed: %d", bt::LastSocketError());

    const uint64_t usb = UsbPenBtAddress();
    // Read sets peer_ back to 0 when a link ends, so without a known USB pen a second pen is
    // refused during a link. The same pen may connect again, and its new connection replaces the
    // old one.
    const uint64_t remembered = peer_.load();
    if (!MayConnect(peer, usb, remembered)) {
        if (usb == 0)
            core_log(kLogDebug, "Another BT pen is trying to connect");
        CallForeignPen(peer);
        core_log(kLogDebug, "Listen: a pen is connected via USB close new connection attempt from other pen");
        bt::Shutdown(accepted, bt::Shut::Both);
        bt::CloseSocket(accepted);
        return;
    }
    core_log(kLogDebug, "Listen: accepted new connection");
    std::lock_guard readLock(readThreadLock());
    // Has to come before the two assignments below: it ends an earlier read thread, which clears
    // linkUp_ and peer_ on its way out and would wipe the new values.
    StartReadThread(accepted);
    peer_ = peer;
    linkUp_ = true; // (the read thread marks it too) up before it is announced
    if (HasLinkCallback()) {
        // Set before the callback so that a call to ConnectionService() from inside it returns the
        // service of this link.
        SetConnectionService(listener.service);
        CallLink(1);
    }
    // Releases the read thread only now, so neither a packet nor CallLink(0) can be delivered
    // before CallLink(1) has returned.
    readGate_.set();
}

// Replaces the current connection and leaves the new thread parked at readGate_. The caller must
// open the gate once the link has been announced.
void MsBTDevice::StartReadThread(bt::Socket socket)
{
    std::lock_guard readLock(readThreadLock());
    Disconnect();
    {
        std::lock_guard lock(connectionLock_);
        connection_ = socket;
    }
    // Read keeps plain pointers to these events, so they may be replaced only after Disconnect has
    // joined the old thread. A new abort event is needed because Disconnect has set the old one.
    readEvent_ = std::make_unique<bt::SocketEvent>();
    abortEvent_ = std::make_unique<bt::SocketEvent>();
    if (bt::EventSelect(socket, readEvent_.get(), bt::kFdRead | bt::kFdClose) != 0)
        core_logf(kLogDebug, "Listen: WSAEventSelect() call failed w/socket = [0x%X]. \nWSAGetLastError=[%d]\n",
                  unsigned(socket), bt::LastSocketError());
    // Must follow Disconnect, which sets the gate, and precede the thread's start; otherwise the
    // thread could pass before the link is announced.
    readGate_.reset();
    try {
        auto thread = std::make_unique<pal::Thread>();
        thread->start([this](const pal::StopToken &) {
            pal::RaiseThreadPriority();
            readGate_.wait();
            ReadThread();
        });
        readThread_ = std::move(thread);
    } catch (const std::exception &) {
        core_log(kLogError, "MsBTDevice: Failed to start read thread");
        readGate_.set();
    }
    SendByte(kBtGreeting);
}

void MsBTDevice::ReadThread()
{
    core_log(kLogDebug, "*** STARTED BT read thread ***");
    bt::Socket socket;
    {
        std::lock_guard lock(connectionLock_);
        socket = connection_;
    }
    Read(socket);
    // Read has by now cleared linkUp_, closed the socket and reset peer_, so the callback runs
    // after the link's state is taken down.
    if (HasLinkCallback())
        CallLink(0);
    core_log(kLogDebug, "*** STOPPED BT read thread ***");
}

void MsBTDevice::Read(bt::Socket socket)
{
    // Cleared when the thread gets here, which could undo an earlier request. That is why
    // Disconnect signals through the abort event and not through this flag.
    readStop_ = false;
    linkUp_ = true;
    bt::SocketEvent *const events[] = {abortEvent_.get(), readEvent_.get()};
    while (!readStop_) {
        const int which = bt::WaitForEvents(events, pal::kInfinite);
        try {
            if (which < 0) {
                core_logf(kLogError, "MsBTDevice::Read: Wait failed, %d", which);
                // Failures and a closed peer set the abort event, and the next wait then reports
                // index 0, so the loop ends through the same branch as Disconnect.
                abortEvent_->set();
            } else if (which == 0) {
                core_log(kLogDebug, "Read: Aborting");
                readStop_ = true;
            } else {
                bt::NetworkEvents ne;
                if (bt::EnumNetworkEvents(socket, readEvent_.get(), &ne) != 0)
                    raise("MsBTDevice::Read: WSAEnumNetworkEvents() failed");
                if (ne.events & bt::kFdClose) {
                    core_logf(kLogDebug, "MsBTDevice::Read: FD_CLOSE error code: %d", ne.closeError);
                    abortEvent_->set();
                } else if ((ne.events & bt::kFdRead) && ne.readError != 0) {
                    core_logf(kLogError, "MsBTDevice::Read: FD_READ error code: %d", ne.readError);
                } else if (ne.events & bt::kFdRead) {
                    ReadOnePacket(socket);
                } else {
                    core_logf(kLogError, "MsBTDevice::Read: unknown event: %ld, continue wait", long(ne.events));
                }
            }
        } catch (const MsBTDeviceException &e) {
            core_log(kLogError, e.text.c_str());
            abortEvent_->set();
        }
    }
    // The link is marked down first, and the event is detached while the socket is still open.
    // peer_ is cleared last, so with no USB pen known other pens stay refused until the socket is
    // closed.
    linkUp_ = false;
    bt::EventSelect(socket, nullptr, 0);
    Close();
    peer_ = 0;
}

// Reads one header and its payload. A wrong checksum costs only that packet, while a closed stream
// or a socket error sets the abort event and ends the link.
void MsBTDevice::ReadOnePacket(bt::Socket socket)
{
    std::array<uint8_t, kBtHeaderSize> header{};
    int got = bt::Recv(socket, header.data(), int(header.size()));
    if (got == bt::kSocketError && bt::LastSocketError() == bt::kWsaWouldBlock)
        return; // nothing there after all
    if (got > 0 && got < int(header.size())) {
        core_log(kLogDebug, "Did not get complete header");
        const int rest = ExactRead(socket, header.data() + got, int(header.size()) - got);
        // A negative result is kept as it is so that the error test below sees it; adding -1 to 3
        // bytes would look like 2 bytes received. Normally 3 bytes plus a rest of 5 make the full
        // 8.
        got = rest < 0 ? rest : got + rest;
    }
    if (got == 0) {
        core_log(kLogDebug, "recv returned 0, connection closed");
        abortEvent_->set();
        return;
    }
    if (got == bt::kSocketError) {
        core_logf(kLogError, "SOCKET_ERROR from recv: %d, closing connection", bt::LastSocketError());
        abortEvent_->set();
        return;
    }
    const BtPacketHeader h = ParseBtPacketHeader(header.data());
    if (h.payloadLength > kBtMaxPayload) {
        // The rest of the stream is taken as the next header.
        core_log(kLogError, "*** packet.payloadLength > MAX_USB_MSG_LEN\n");
        return;
    }
    std::array<uint8_t, kBtMaxPayload> payload{};
    // With a payload length of 0 this returns 0 without waiting. Such a packet passes when its
    // checksum field is 0, and the callback then gets length 0.
    const int length = ExactRead(socket, payload.data(), h.payloadLength);
    if (length == bt::kSocketError) {
        core_logf(kLogError, "SOCKET_ERROR from recv: %d, closing connection", bt::LastSocketError());
        abortEvent_->set();
        return;
    }
    // Counts header and payload before the checksum test, so a packet with 20 payload bytes adds
    // 28 even if it is then dropped.
    bytesReceived_ += uint64_t(got + length);
    if (length != h.payloadLength) {
        core_log(kLogError, "*** Invalid length of payload\n");
        return;
    }
    if (BtChecksum(payload.data(), size_t(length)) != h.checksum) {
        core_log(kLogError, "*** Invalid checksum of payload\n");
        return;
    }
    CallPacket(payload.data(), length);
}

// Collects count bytes from as many pieces as it takes. The read timeout applies to each wait and
// not to the whole, so a slow pen is kept as long as no single gap reaches the limit.
int MsBTDevice::ExactRead(bt::Socket socket, uint8_t *buffer, int count)
{
    int got = 0;
    while (got < count) {
        const int n = DoRecvInnerLoop(socket, buffer + got, count - got);
        if (n == bt::kSocketError) {
            if (bt::LastSocketError() == bt::kWsaWouldBlock)
                continue;
            core_logf(kLogError, "WSAGetLastError=%d\n", bt::LastSocketError());
            return bt::kSocketError;
        }
        // n is 0 when the event carried no network event; the loop then simply waits again.
        got += n;
    }
    return got;
}

int MsBTDevice::DoRecvInnerLoop(bt::Socket socket, uint8_t *buffer, int count)
{
    bt::SocketEvent *const events[] = {abortEvent_.get(), readEvent_.get()};
    const int which = bt::WaitForEvents(events, CurrentBtTimings().readTimeout);
    if (which == 0) {
        core_log(kLogDebug, "DoRecvInnerLoop: Aborting");
        // ExactRead waits again on a would-block error, so a different error is set here to make
        // it give up.
        bt::SetLastSocketError(bt::kWsaConnectionAborted);
        readStop_ = true;
        return bt::kSocketError;
    }
    // The exception passes through ExactRead and ReadOnePacket to the handler in Read, which ends
    // the link. The wait between packets has no limit, so an idle pen is not cut off.
    if (which == bt::kWaitTimeout)
        raise("DoRecvInnerLoop: Read time out");
    if (which != 1) {
        bt::SetLastSocketError(bt::kWsaConnectionAborted);
        return bt::kSocketError;
    }
    bt::NetworkEvents ne;
    if (bt::EnumNetworkEvents(socket, readEvent_.get(), &ne) != 0)
        raise("DoRecvInnerLoop: WSAEnumNetworkEvents() failed: %d", bt::LastSocketError());
    if (ne.events == bt::kFdClose) {
        core_logf(kLogDebug, "MsBTDevice::DoRecvInnerLoop: FD_CLOSE event error code: %d", ne.closeError);
        abortEvent_->set();
        bt::SetLastSocketError(bt::kWsaConnectionAborted);
        return bt::kSocketError;
    }
    if (ne.events == bt::kFdRead) {
        if (ne.readError != 0)
            raise("MsBTDevice::DoRecvInnerLoop: FD_READ event error code: %d", ne.readError);
        const int n = bt::Recv(socket, buffer, count);
        if (n == bt::kSocketError)
            raise("MsBTDevice::DoRecvInnerLoop: recv SOCKER_ERROR: %d", bt::LastSocketError());
        return n;
    }
    if (ne.events == 0) {
        core_log(kLogError, "MsBTDevice::DoRecvInnerLoop: event already reset, continue");
        return 0;
    }
    core_log(kLogError, "MsBTDevice::DoRecvInnerLoop: unknown event, continue");
    bt::SetLastSocketError(bt::kWsaConnectionAborted);
    return bt::kSocketError;
}

// Does nothing without an open connection, so the destructor can call it after the read thread has
// already closed the socket. It does not stop that thread; Disconnect does.
void MsBTDevice::Close()
{
    std::lock_guard lock(connectionLock_);
    if (connection_ == bt::kInvalidSocket)
        return;
    bt::Shutdown(connection_, bt::Shut::Send);
    bt::CloseSocket(connection_);
    connection_ = bt::kInvalidSocket;
}

void MsBTDevice::ReleaseRadio()
{
    {
        std::lock_guard lock(radioLock_);
        if (radio_)
            bt::CloseRadio(radio_);
    }
    linkUp_ = false;
}

// Ends the read thread and waits for it; the thread closes the socket itself at the end of Read.
// Without a read thread it just sets the signals.
void MsBTDevice::Disconnect()
{
    std::lock_guard readLock(readThreadLock());
    if (abortEvent_)
        abortEvent_->set();
    // A thread still parked at the gate must be let through to see the abort event, or the join
    // below would wait forever.
    readGate_.set();
    if (readThread_) {
        joinThread(*readThread_, CurrentBtTimings().readStopWait, "Reading thread");
        // When called from a callback on the read thread itself, the join was skipped and the
        // thread is still running, so its object is kept for a later call to join.
        if (readThread_->id() != pal::CurrentThreadId())
            readThread_.reset();
    }
}

std::vector<uint64_t> MsBTDevice::Inquiry(bool known, bool search)
{
    bt::DeviceSearch params;
    params.returnAuthenticated = known;
    params.returnRemembered = false;
    params.returnUnknown = search;
    params.returnConnected = false;
    params.issueInquiry = search;
    params.timeoutMultiplier = 10;
    // The search runs before foundLock_ is taken, so a long inquiry does not hold the lock.
    const auto devices = bt::FindDevices(Radio(), params);
    std::lock_guard lock(foundLock_);
    // Each inquiry replaces the earlier result, and the caller gets a copy made under the lock.
    found_.clear();
    for (const auto &d : devices)
        if (IsAcceptedPenName(std::wstring_view(d.name)))
            found_.push_back(d.address);
    return found_;
}

// Blocks the caller for at least the three pauses, 2000 + 1000 + 3000 ms with the default timings.
// Listening and the link are shut down first, so that no pen connects while the pairing is being
// changed.
bool MsBTDevice::Pair(uint64_t address, const std::wstring &pin)
{
    const BtTimings t = CurrentBtTimings();
    pal::Sleep(t.pairBeforeStop);
    core_log(kLogDebug, "Before StopListen()");
    StopListen();
    core_log(kLogDebug, "Before StopReadThread()");
    Disconnect();
    pal::Sleep(t.pairAfterStop);
    // The result is ignored, so a pen that was not paired before can go on to be authenticated.
    bt::RemoveDevice(address);
    pal::Sleep(t.pairAfterRemove);
    uint32_t result = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            core_logf(kLogDebug, "Pair failed, retry nr: %d", attempt);
        core_log(kLogDebug, "Before BluetoothAuthenticateDevice()");
        result = bt::AuthenticateDevice(Radio(), address, pin);
        core_logf(kLogDebug, "BluetoothAuthenticateDevice() returned: %d", int(result));
        if (result == 0)
            break;
    }
    // Called whether or not pairing worked, since StopListen above would otherwise leave the
    // device unable to accept pens. Its own result does not affect what Pair returns.
    StartListen();
    if (result != 0) {
        core_log(kLogDebug, "Pairing failed");
        core_log(kLogError, BtErrorName(result));
        return false;
    }
    core_log(kLogDebug, "Pen paired");
    return true;
}

bool MsBTDevice::RemovePair(uint64_t address)
{
    return bt::RemoveDevice(address) == 0;
}

bool MsBTDevice::SendByte(uint8_t byte)
{
    // Held across the send so that Close on another thread cannot close the socket in the middle
    // of it.
    std::lock_guard lock(connectionLock_);
    if (connection_ == bt::kInvalidSocket)
        return false;
    return bt::Send(connection_, &byte, 1) == 1;
}

} // namespace korvi
