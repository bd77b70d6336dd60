/*
 * Keeps one simulated Bluetooth stack for the whole process: the test sets it up and plays the
 * remote side through BtKit, while the kit's own calls arrive at SimStack, and both work on the
 * same Impl under its mutex. Notifications are not called directly but queued with post, and a
 * single detached thread runs them in order. While a task runs, that thread holds delivery but not
 * mutex, so a handler can call back into the stack. Code that needs both locks takes delivery
 * first.
 */
#include "sim/btkit.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace pal::sim {

namespace {

// Most significant byte first: 0x0010C6A1B2C3 becomes 00 10 C6 A1 B2 C3. Bits above the lower 48
// are dropped.
btkit::BdAddr toBytes(uint64_t address)
{
    btkit::BdAddr a{};
    for (int i = 0; i < 6; ++i)
        a[size_t(i)] = uint8_t(address >> (8 * (5 - i)));
    return a;
}

uint64_t fromBytes(const btkit::BdAddr &a)
{
    uint64_t address = 0;
    for (uint8_t b : a)
        address = address << 8 | b;
    return address;
}

} // namespace

struct BtKit::Impl {
    // A default-constructed PortState is a closed, unconnected port; reset, Add and Close all
    // assign {} to get back to it.
    struct PortState {
        bool open = false;
        bool connected = false;
        btkit::BdAddr peer{};
    };
    struct Responder {
        uint64_t address;
        std::string name;
        bool connected;
    };

    mutable std::mutex mutex; // the stack's state
    // Taken before mutex wherever both are needed. The reverse order could deadlock with a running
    // task, which holds delivery and then locks mutex.
    std::mutex delivery;      // held while a notification runs
    BtKitConfig config;
    std::vector<btkit::BtIf::RemoteDevice> remote;
    std::vector<Responder> responders;
    std::map<uint64_t, std::string> pins;
    std::map<uint64_t, std::string> replied; // the last PIN reply per address
    // Registered objects, not owned. A queued task may outlive its target, so membership here or
    // in ports is checked before the pointer is used.
    std::set<btkit::BtIf *> stacks;
    std::map<btkit::RfCommPort *, PortState> ports;
    // Not set back by reset, so an id handed out before a reset can't match a record created after
    // it.
    uint64_t nextRecord = 1;
    std::map<uint64_t, SdpRecord> records;

    std::vector<Security> security;
    std::vector<PortOpen> opens;
    int closes = 0;
    std::vector<uint8_t> written;
    std::vector<std::string> pinReplies;
    std::vector<uint64_t> unbonds;
    int inquiries = 0;

    // The stack's notification thread.
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    // True from taking a task off the queue until it has returned; an empty queue alone doesn't
    // mean that nothing is running.
    bool busy = false;
    std::thread thread;

    // Locks mutex itself, so the caller must not hold it.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex);
            work.push_back(std::move(task));
        }
        cv.notify_all();
    }
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return !work.empty(); });
            auto task = std::move(work.front());
            work.pop_front();
            // Set under the same lock as the pop, so waitIdle can't see an empty queue with the
            // last task still to run.
            busy = true;
            lock.unlock();
            {
                // Held for the whole task: Remove waits for it, so a kit object can't be
                // unregistered in the middle of its own notification. The block releases it before
                // mutex is locked again, which keeps the lock order.
                std::lock_guard deliver(delivery);
                task();
            }
            lock.lock();
            busy = false;
            // run and waitIdle wait on the same condition variable, hence waking all rather than
            // one that may be the wrong waiter.
            cv.notify_all();
        }
    }
    // Runs f on the port when it still exists (inside a delivery).
    void toPort(btkit::RfCommPort *port, const std::function<void(btkit::RfCommPort &)> &f)
    {
        {
            // mutex covers only the lookup and is free again when f runs, because handlers may
            // call Write or IsConnected, which lock it. The port stays registered in between,
            // since its removal needs delivery, held by the running task.
            std::lock_guard lock(mutex);
            if (!ports.count(port))
                return;
        }
        f(*port);
    }
    // The caller holds mutex. With several connected ports the first in pointer order is taken,
    // not the oldest connection.
    btkit::RfCommPort *connectedPort() const
    {
        for (const auto &p : ports)
            if (p.second.connected)
                return p.first;
        return nullptr;
    }
};

struct BtKitAccess {
    static BtKit::Impl &get() { return *BtKit::instance().d; }
};

BtKit &BtKit::instance()
{
    static BtKit *kit = new BtKit; // its thread runs for the life of the process
    return *kit;
}

BtKit::BtKit() : d(std::make_unique<Impl>())
{
    d->thread = std::thread([this] { d->run(); });
    d->thread.detach();
}

BtKit::~BtKit() = default;

// Clears set-up and recordings but keeps the registrations in stacks and ports, because those kit
// objects still exist and could not receive notifications otherwise.
void BtKit::reset(BtKitConfig config)
{
    // Lets queued notifications finish against the old state. It comes before the lock because
    // waitIdle takes mutex itself; if the wait times out, the reset goes ahead anyway.
    waitIdle();
    std::lock_guard lock(d->mutex);
    d->config = config;
    d->remote.clear();
    d->responders.clear();
    d->pins.clear();
    d->replied.clear();
    d->records.clear();
    d->security.clear();
    d->opens.clear();
    d->closes = 0;
    d->written.clear();
    d->pinReplies.clear();
    d->unbonds.clear();
    d->inquiries = 0;
    for (auto &p : d->ports)
        p.second = {};
}

void BtKit::addRemoteDevice(uint64_t address, std::string name, bool paired)
{
    std::lock_guard lock(d->mutex);
    d->remote.push_back({toBytes(address), std::move(name), paired});
}

void BtKit::addResponder(uint64_t address, std::string name, bool connected)
{
    std::lock_guard lock(d->mutex);
    d->responders.push_back({address, std::move(name), connected});
}

void BtKit::expectPin(uint64_t address, std::string pin)
{
    std::lock_guard lock(d->mutex);
    d->pins[address] = std::move(pin);
}

// Takes the first open port without a connection, so it also returns false when every open port
// already has a peer. True means the event is queued, not that the handler has run.
bool BtKit::connect(uint64_t peer)
{
    btkit::RfCommPort *port = nullptr;
    {
        std::lock_guard lock(d->mutex);
        for (auto &p : d->ports)
            if (p.second.open && !p.second.connected) {
                // State changes before the event is posted, so the handler already finds
                // IsConnected true and the peer's address set.
                p.second.connected = true;
                p.second.peer = toBytes(peer);
                port = p.first;
                break;
            }
    }
    if (!port)
        return false;
    d->post([this, port] {
        d->toPort(port, [](btkit::RfCommPort &p) { p.OnEventReceived(btkit::RfCommPort::kEventConnected); });
    });
    return true;
}

// Cuts the bytes into one notification per piece: 10 bytes with piece 4 arrive as 4, 4 and 2. A
// piece of 0 counts as 1, and empty input queues nothing.
void BtKit::send(const std::vector<uint8_t> &bytes, size_t piece)
{
    piece = std::max<size_t>(piece, 1);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        std::vector<uint8_t> chunk(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + piece)));
        // The task owns its chunk, so the data pointer handed to the handler is valid only during
        // that call.
        d->post([this, chunk = std::move(chunk)] {
            btkit::RfCommPort *port;
            {
                std::lock_guard lock(d->mutex);
                // The port is looked up at delivery, not when send was called; if no port is
                // connected by then, the chunk is dropped.
                port = d->connectedPort();
            }
            if (port)
                d->toPort(port, [&](btkit::RfCommPort &p) { p.OnDataReceived(chunk.data(), uint16_t(chunk.size())); });
        });
    }
}

// The connection ends at once but the event is queued, so chunks still waiting from send find this
// port unconnected. The port stays open, and a later connect can use it again.
void BtKit::connectionError()
{
    btkit::RfCommPort *port;
    {
        std::lock_guard lock(d->mutex);
        port = d->connectedPort();
        if (port)
            d->ports[port].connected = false;
    }
    if (!port)
        return;
    d->post([this, port] {
        d->toPort(port, [](btkit::RfCommPort &p) { p.OnEventReceived(btkit::RfCommPort::kEventConnectError); });
    });
}

// False when the time runs out first. Called from inside a notification it can't succeed, since
// busy stays true until that notification returns.
bool BtKit::waitIdle(Millis timeout)
{
    std::unique_lock lock(d->mutex);
    return d->cv.wait_for(lock, timeout, [&] { return d->work.empty() && !d->busy; });
}

std::optional<BtKit::SdpRecord> BtKit::liveRecord() const
{
    std::lock_guard lock(d->mutex);
    if (d->records.empty())
        return std::nullopt;
    // Ids only rise, so the last map entry is the newest record not yet deleted: with 3 and 5
    // left, 5 is returned. It need not be committed.
    return d->records.rbegin()->second;
}

std::vector<BtKit::Security> BtKit::securityCalls() const
{
    std::lock_guard lock(d->mutex);
    return d->security;
}

std::vector<BtKit::PortOpen> BtKit::portOpens() const
{
    std::lock_guard lock(d->mutex);
    return d->opens;
}

int BtKit::portCloses() const
{
    std::lock_guard lock(d->mutex);
    return d->closes;
}

bool BtKit::portOpen() const
{
    std::lock_guard lock(d->mutex);
    return std::any_of(d->ports.begin(), d->ports.end(), [](const auto &p) { return p.second.open; });
}

std::vector<uint8_t> BtKit::written() const
{
    std::lock_guard lock(d->mutex);
    return d->written;
}

std::vector<std::string> BtKit::pinReplies() const
{
    std::lock_guard lock(d->mutex);
    return d->pinReplies;
}

std::vector<uint64_t> BtKit::unbonds() const
{
    std::lock_guard lock(d->mutex);
    return d->unbonds;
}

int BtKit::inquiries() const
{
    std::lock_guard lock(d->mutex);
    return d->inquiries;
}

namespace {

// The simulated stack behind the kit's classes: the kit's calls reach the
// simulated stack's state here.
class SimStack : public btkit::Stack {
public:
    void Add(btkit::BtIf *kit) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        d.stacks.insert(kit);
    }

    void Remove(btkit::BtIf *kit) override
    {
        auto &d = BtKitAccess::get();
        // Waits for a running notification, so once Remove returns none will reach this object and
        // it can be destroyed. For the same reason it must not be called from within a
        // notification: that thread already holds delivery.
        std::lock_guard deliver(d.delivery);
        std::lock_guard lock(d.mutex);
        d.stacks.erase(kit);
    }

    void Add(btkit::RfCommPort *port) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        d.ports[port] = {};
    }

    void Remove(btkit::RfCommPort *port) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard deliver(d.delivery);
        std::lock_guard lock(d.mutex);
        d.ports.erase(port);
    }

    bool IsDeviceReady() override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        return d.config.deviceReady;
    }

    bool IsStackServerUp() override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        return d.config.serverUp;
    }

    bool GetLocalDeviceAddress(btkit::BdAddr *address) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        if (!d.config.addressReadable)
            return false;
        *address = toBytes(d.config.localAddress);
        return true;
    }

    bool StartInquiry(btkit::BtIf *kit) override
    {
        auto &d = BtKitAccess::get();
        std::unique_lock lock(d.mutex);
        ++d.inquiries;
        // The inquiry answers with the responders known now; ones added before the task runs don't
        // appear in it.
        auto responders = d.responders;
        // post locks mutex itself and would block on it here.
        lock.unlock();
        d.post([&d, kit, responders] {
            {
                std::lock_guard lock(d.mutex);
                // One check covers the whole loop, because Remove can't finish while this task
                // holds delivery.
                if (!d.stacks.count(kit))
                    return;
            }
            for (const auto &r : responders)
                kit->OnDeviceResponded(toBytes(r.address), {0x00, 0x05, 0x80}, r.name, r.connected);
            kit->OnInquiryComplete(true, int(responders.size()));
        });
        return true;
    }

    std::vector<btkit::BtIf::RemoteDevice> RemoteDevices() override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        return d.remote;
    }

    // Succeeds only if a PIN is expected for the address and the last reply matches it: with
    // "1234" expected, a reply of "0000" fails, and so does no reply. The reply is not used up, so
    // a repeated Bond gives the same result. An address missing from the remote list can still
    // bond; there is just no entry to mark.
    int Bond(const btkit::BdAddr &address) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        const uint64_t a = fromBytes(address);
        auto expected = d.pins.find(a);
        auto replied = d.replied.find(a);
        if (expected == d.pins.end() || replied == d.replied.end() || expected->second != replied->second)
            return btkit::kBondFail;
        for (auto &r : d.remote)
            if (r.address == address)
                r.paired = true;
        return btkit::kBondSuccess;
    }

    void PinReply(const btkit::BdAddr &address, int replyKind, const std::string &pin) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        // Recorded as kind, colon, PIN, so kind 0 with "1234" gives "0:1234". Bond compares only
        // the PIN, not the kind.
        d.pinReplies.push_back(std::to_string(replyKind) + ":" + pin);
        d.replied[fromBytes(address)] = pin;
    }

    bool UnBond(const btkit::BdAddr &address) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        // Recorded even when nothing is paired; the result is true only if a paired entry was
        // changed, so a second call returns false.
        d.unbonds.push_back(fromBytes(address));
        bool found = false;
        for (auto &r : d.remote)
            if (r.address == address && r.paired) {
                r.paired = false;
                found = true;
            }
        return found;
    }

    std::optional<uint8_t> AssignScnValue() override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        if (d.config.assignScnFails)
            return std::nullopt;
        return d.config.scn;
    }

    bool SetSecurityLevel(const std::string &serviceName, uint8_t level, bool isServer) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        // The call is recorded before the configured result is returned, so failed calls show up
        // too.
        d.security.push_back({serviceName, level, isServer});
        return !d.config.securityFails;
    }

    uint64_t CreateRecord() override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        const uint64_t id = d.nextRecord++;
        d.records[id] = {};
        return id;
    }

    void DeleteRecord(uint64_t record) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        d.records.erase(record);
    }

    int AddServiceClassIdList(uint64_t record, const std::vector<Guid> &classes) override
    {
        return sdpStep(record, 1, [&](auto &r) { r.classes = classes; });
    }

    int AddServiceName(uint64_t record, const std::string &name) override
    {
        return sdpStep(record, 2, [&](auto &r) { r.name = name; });
    }

    int AddRFCommProtocolDescriptor(uint64_t record, uint8_t scn) override
    {
        return sdpStep(record, 3, [&](auto &r) { r.scn = scn; });
    }

    int MakePublicBrowseable(uint64_t record) override
    {
        return sdpStep(record, 4, [&](auto &r) { r.browseable = true; });
    }

    int CommitRecord(uint64_t record) override
    {
        return sdpStep(record, 5, [&](auto &r) { r.committed = true; });
    }

    int OpenServer(btkit::RfCommPort *port, uint8_t scn, uint16_t mtu) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        d.opens.push_back({scn, mtu});
        const int result = d.config.openResult;
        // Results 0 and 2 both leave the port open; with another result it keeps its state. The
        // attempt is recorded in each case.
        if ((result == 0 || result == 2) && d.ports.count(port))
            d.ports[port].open = true;
        return result;
    }

    int Close(btkit::RfCommPort *port) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        ++d.closes;
        // Clears the state but keeps the registration, so the port can be opened again and events
        // queued earlier still reach it. Closing a closed port counts as well.
        if (auto p = d.ports.find(port); p != d.ports.end())
            p->second = {};
        return btkit::kPortSuccess;
    }

    bool IsConnected(const btkit::RfCommPort *port, btkit::BdAddr *peer) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        // The map's key type is a non-const pointer; the cast serves the lookup only and the port
        // isn't modified.
        auto p = d.ports.find(const_cast<btkit::RfCommPort *>(port));
        if (p == d.ports.end() || !p->second.connected)
            return false;
        if (peer)
            *peer = p->second.peer;
        return true;
    }

    int Write(btkit::RfCommPort *port, const void *data, uint16_t length, uint16_t *written) override
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        // Zeroed first so that the not-connected return also reports no bytes. Otherwise the full
        // length is taken, never a part.
        if (written)
            *written = 0;
        auto p = d.ports.find(port);
        if (p == d.ports.end() || !p->second.connected)
            return btkit::kPortNotConnected;
        const auto *bytes = static_cast<const uint8_t *>(data);
        d.written.insert(d.written.end(), bytes, bytes + length);
        if (written)
            *written = length;
        return btkit::kPortSuccess;
    }

private:
    // The result of SDP step n: the configured failure, or 0 after applying f.
    template <class F> static int sdpStep(uint64_t id, int step, F f)
    {
        auto &d = BtKitAccess::get();
        std::lock_guard lock(d.mutex);
        // Checked before the record lookup, so the configured error wins even for an unknown id.
        // Steps count from 1, so the default 0 fails none.
        if (d.config.failingSdpStep == step)
            return d.config.sdpError;
        auto record = d.records.find(id);
        if (record == d.records.end())
            return 1;
        // Runs with mutex held, so f may only change the record and must not call the stack.
        f(record->second);
        return 0;
    }
};

// Behind the kit from the moment the simulation is loaded; the stack's
// state and its thread are made at the first call.
[[maybe_unused]] const bool g_stackInstalled = [] {
    btkit::UseStack(new SimStack); // never destroyed, like the stack's state
    // The value itself has no use; initialising the constant is what runs the lambda.
    return true;
}();

} // namespace

} // namespace pal::sim
