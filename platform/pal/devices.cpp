/*
 * Keeps the list of plugged devices and carries each open, control request and write from a caller
 * to the device that owns the path. CreateFile finds the device and registers a HandleState with
 * its bus entry; HandleOps::start then builds an IoRequest, notes it in that state and submits it
 * to the device. A request ends once, through IoRequest::finish, whether the device, a cancel, a
 * close or an unplug gets there first. Locks are taken in the order bus, handle, request, and the
 * bus and handle locks are released before a device's own methods are called. A separate worker
 * thread runs delayed work such as the second half of an unplug.
 */
#include "pal/devices.h"

#include "pal/error.h"
#include "pal/messages.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace pal {

namespace detail {
// Shared by all copies of one DeviceHandle. The fields from device to id are filled in by
// CreateFile before the handle is returned and stay unchanged; closed, gone and pending are
// guarded by mutex.
struct HandleState {
    std::shared_ptr<Device> device;
    std::string path;
    std::string pipe;
    std::string key; // the full path in lower case, for the sharing rules
    uint32_t access = 0;
    uint32_t share = 0;
    uint32_t id = 0;
    std::mutex mutex;
    bool closed = false;
    bool gone = false; // the device has left the bus
    // Weak, so a finished request is not kept alive by its handle. Entries that have expired or
    // completed are swept out when the next request starts.
    std::vector<std::weak_ptr<IoRequest>> pending;
};
} // namespace detail

namespace {

// Changes ASCII letters only and keeps the length, so an offset found in the lowered path also
// fits the original one. CreateFile relies on that to cut out the pipe name.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Ends every pending request of a handle with the status.
void endPending(detail::HandleState &h, uint32_t status)
{
    std::vector<std::weak_ptr<IoRequest>> pending;
    {
        // The list is taken out under the lock and the requests are ended after it is released. A
        // request that the device completes in between keeps the device's result, because finish
        // ignores the second completion.
        std::lock_guard lock(h.mutex);
        pending.swap(h.pending);
    }
    for (auto &weak : pending)
        if (auto r = weak.lock()) {
            if (r->kind() == IoRequest::Kind::Write)
                r->completeWrite(status, 0);
            else
                r->complete(status);
        }
}

} // namespace

// ---- IoRequest -------------------------------------------------------------

IoRequest::IoRequest(Kind kind, uint32_t code, std::vector<uint8_t> input, void *out, uint32_t outSize,
                     std::string pipe, uint32_t handleId, Event *event)
    : kind_(kind), code_(code), input_(std::move(input)), out_(out), outputSize_(outSize), pipe_(std::move(pipe)),
      handleId_(handleId), event_(event)
{
}

// The single place where a request ends. The first caller wins and gets true; later ones get false
// and leave the status, the buffer and the event alone.
bool IoRequest::finish(uint32_t status, std::span<const uint8_t> output, uint32_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        if (done_)
            return false;
        done_ = true;
        status_ = status;
        if (kind_ == Kind::Control) {
            // Copies no more than the caller's buffer holds. With 10 bytes of output and an
            // outputSize of 4, 4 bytes are copied, bytes_ is 4 and a success becomes
            // kErrorMoreData. A status that is already an error is kept, even when the output is
            // cut.
            const size_t n = std::min<size_t>(output.size(), outputSize_);
            if (n && out_)
                std::memcpy(out_, output.data(), n);
            bytes_ = uint32_t(n);
            if (status == kErrorSuccess && n < output.size())
                status_ = kErrorMoreData;
        } else {
            bytes_ = bytes;
        }
        // Set under the lock: once a cancel has returned, nothing touches the
        // caller's event or buffer any more.
        if (event_)
            event_->set();
    }
    cv_.notify_all();
    return true;
}

bool IoRequest::complete(uint32_t status, std::span<const uint8_t> output)
{
    return finish(status, output, 0);
}

bool IoRequest::completeWrite(uint32_t status, uint32_t transferred)
{
    // A device cannot report more than it was given: 100 transferred for a 64-byte write is
    // recorded as 64.
    return finish(status, {}, std::min<uint32_t>(transferred, uint32_t(input_.size())));
}

bool IoRequest::completed() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

bool IoRequest::wait(Millis timeout) const
{
    std::unique_lock lock(mutex_);
    // kInfinite gets the untimed wait, so it is not used as a real duration. Both waits test done_
    // first, so a request that completed earlier returns at once.
    if (timeout == kInfinite) {
        cv_.wait(lock, [this] { return done_; });
        return true;
    }
    return cv_.wait_for(lock, timeout, [this] { return done_; });
}

uint32_t IoRequest::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

uint32_t IoRequest::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

// ---- Device ----------------------------------------------------------------

uint32_t Device::open(const std::string &pipe)
{
    // By default a device has no pipes: only its bare path opens. A device with pipes overrides
    // this and returns 0 for the names it knows.
    return pipe.empty() ? kErrorSuccess : kErrorFileNotFound;
}

void Device::closed(uint32_t) {}

bool Device::plugged() const
{
    std::lock_guard lock(stateMutex_);
    return plugged_;
}

// ---- the bus ---------------------------------------------------------------

struct DeviceBus::Impl {
    struct Entry {
        std::shared_ptr<Device> device;
        // Copied from the device when it is plugged in. Enumeration, opening and the removal
        // notice all use this copy, so a change in what interfaces() returns shows only after a
        // new plug.
        std::vector<Device::Interface> interfaces;
        std::vector<std::weak_ptr<detail::HandleState>> handles;
    };

    mutable std::mutex mutex;
    std::vector<Entry> entries; // in plug order
    uint32_t nextHandleId = 1;
    int failSets = 0;
    uint32_t setError = 0;
    int failDetails = 0;
    uint32_t detailError = 0;

    std::mutex workMutex;
    std::condition_variable workCv;
    // Ordered by due time; jobs due at the same instant run in the order they were added.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> work;
    int running = 0;
    bool stopping = false;
    std::thread worker;

    void runWorker()
    {
        std::unique_lock lock(workMutex);
        for (;;) {
            // Checked before the queue, so on shutdown jobs that have not started are dropped,
            // even those already due.
            if (stopping)
                return;
            if (work.empty()) {
                workCv.wait(lock);
                continue;
            }
            auto due = work.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                // The loop starts over after each wake-up, because an earlier job may have been
                // added or the bus may be stopping.
                workCv.wait_until(lock, due);
                continue;
            }
            auto job = std::move(work.begin()->second);
            work.erase(work.begin());
            // The job has left the queue but is not finished, so running keeps waitIdle from
            // reporting idle too soon. The lock is released around the call so that a job can
            // itself schedule more work.
            ++running;
            lock.unlock();
            job();
            lock.lock();
            --running;
            workCv.notify_all();
        }
    }
};

DeviceBus::DeviceBus() : d(std::make_unique<Impl>())
{
    // Started in the body, once d is set, because the thread goes through d straight away.
    d->worker = std::thread([this] { d->runWorker(); });
}

DeviceBus::~DeviceBus()
{
    {
        std::lock_guard lock(d->workMutex);
        d->stopping = true;
    }
    d->workCv.notify_all();
    // Waits for a job that is still running, so Impl and its locks are not destroyed under the
    // worker.
    d->worker.join();
}

DeviceBus &DeviceBus::instance()
{
    static DeviceBus bus;
    return bus;
}

void DeviceBus::plug(const std::shared_ptr<Device> &device)
{
    Impl::Entry entry{device, device->interfaces(), {}};
    {
        std::lock_guard lock(d->mutex);
        // Plugging in a device that is already on the bus does nothing, not even a second arrival
        // notice.
        for (const auto &e : d->entries)
            if (e.device == device)
                return;
        d->entries.push_back(entry);
    }
    {
        std::lock_guard lock(device->stateMutex_);
        device->plugged_ = true;
    }
    // Sent with no lock held and after the entry is listed, so a receiver that enumerates in
    // response can find the new path.
    for (const auto &i : entry.interfaces)
        BroadcastDeviceInterfaceChange(kDeviceArrival, i.interfaceClass, i.noticeName.empty() ? i.path : i.noticeName);
}

void DeviceBus::unplug(const std::shared_ptr<Device> &device, Removal order, Millis gap)
{
    Impl::Entry entry;
    {
        std::lock_guard lock(d->mutex);
        auto it = std::find_if(d->entries.begin(), d->entries.end(),
                               [&](const Impl::Entry &e) { return e.device == device; });
        if (it == d->entries.end())
            return;
        // The entry leaves the bus before either step runs, so from here on CreateFile and
        // GetDeviceInterfaces no longer find the device, whatever the order or gap. A second
        // unplug of the same device returns above.
        entry = std::move(*it);
        d->entries.erase(it);
    }
    // Owns copies of the device pointer and the handle list, since with a gap it runs after unplug
    // has returned.
    auto failRequests = [device, handles = entry.handles] {
        {
            std::lock_guard lock(device->stateMutex_);
            device->plugged_ = false;
        }
        for (const auto &weak : handles)
            if (auto h = weak.lock()) {
                {
                    std::lock_guard lock(h->mutex);
                    // Set before the pending requests are ended, under the lock that start holds
                    // while it checks gone and adds its request. A request is thus either in the
                    // list that endPending takes or refused by start; none is left hanging.
                    h->gone = true;
                }
                endPending(*h, kErrorDeviceNotConnected);
            }
    };
    auto notice = [interfaces = entry.interfaces] {
        for (const auto &i : interfaces)
            BroadcastDeviceInterfaceChange(kDeviceRemoveComplete, i.interfaceClass,
                                           i.noticeName.empty() ? i.path : i.noticeName);
    };
    auto first =
        order == Removal::RequestsFailFirst ? std::function<void()>(failRequests) : std::function<void()>(notice);
    auto second =
        order == Removal::RequestsFailFirst ? std::function<void()>(notice) : std::function<void()>(failRequests);
    auto last = [device] { device->unplugged(); };
    first();
    // With NoticeFirst and a gap of 50 ms, the notice goes out now on the caller's thread; 50 ms
    // later the worker fails the requests and then calls unplugged(). Without a gap all three run
    // here, in the same order.
    if (gap.count() > 0) {
        schedule(gap, [second, last] {
            second();
            last();
        });
    } else {
        second();
        last();
    }
}

void DeviceBus::unplugAll()
{
    // Walks a copy of the list, because unplug takes the bus lock and erases entries as it goes.
    for (const auto &device : devices())
        unplug(device);
}

std::vector<std::shared_ptr<Device>> DeviceBus::devices() const
{
    std::lock_guard lock(d->mutex);
    std::vector<std::shared_ptr<Device>> out;
    for (const auto &e : d->entries)
        out.push_back(e.device);
    return out;
}

void DeviceBus::schedule(Millis delay, std::function<void()> work)
{
    {
        std::lock_guard lock(d->workMutex);
        d->work.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    // Wakes the worker even when it is sleeping until a later job, so that an earlier one is not
    // held up.
    d->workCv.notify_all();
}

bool DeviceBus::waitIdle(Millis timeout)
{
    std::unique_lock lock(d->workMutex);
    // False on timeout. Not for use inside a scheduled job: that job counts as running, so the
    // wait could only time out.
    return d->workCv.wait_for(lock, timeout, [this] { return d->work.empty() && d->running == 0; });
}

void DeviceBus::failDeviceSets(int count, uint32_t error)
{
    std::lock_guard lock(d->mutex);
    // Replaces whatever is left of an earlier count; 0 switches the fault off.
    d->failSets = count;
    d->setError = error;
}

void DeviceBus::failInterfaceDetails(int count, uint32_t error)
{
    std::lock_guard lock(d->mutex);
    d->failDetails = count;
    d->detailError = error;
}

// ---- enumeration -----------------------------------------------------------

std::optional<DeviceInterfaceSet> GetDeviceInterfaces(const Guid &interfaceClass)
{
    auto &bus = DeviceBus::instance();
    std::lock_guard lock(bus.d->mutex);
    if (bus.d->failSets > 0) {
        --bus.d->failSets;
        SetLastError(bus.d->setError);
        return std::nullopt;
    }
    DeviceInterfaceSet set;
    for (const auto &e : bus.d->entries)
        for (const auto &i : e.interfaces)
            if (i.interfaceClass == interfaceClass)
                set.paths_.push_back(i.path);
    return set;
}

bool DeviceInterfaceSet::interfacePath(size_t index, std::string *path) const
{
    // Checked before the test fault, so asking past the end does not use up one of the failures
    // that were set up.
    if (index >= paths_.size()) {
        SetLastError(kErrorNoMoreItems);
        return false;
    }
    auto &bus = DeviceBus::instance();
    {
        std::lock_guard lock(bus.d->mutex);
        if (bus.d->failDetails > 0) {
            --bus.d->failDetails;
            SetLastError(bus.d->detailError);
            return false;
        }
    }
    *path = paths_[index];
    return true;
}

// ---- handles ---------------------------------------------------------------

std::string DeviceHandle::path() const
{
    return state_ ? state_->path : std::string();
}

bool DeviceHandle::onSimulatedDevice() const
{
    return state_ && state_->device && state_->device->simulated();
}

bool Overlapped::pending() const
{
    return request_ && !request_->completed();
}

struct HandleOps {
    static std::shared_ptr<detail::HandleState> &state(DeviceHandle &h) { return h.state_; }
    static const std::shared_ptr<detail::HandleState> &state(const DeviceHandle &h) { return h.state_; }
    static std::shared_ptr<IoRequest> &request(Overlapped &o) { return o.request_; }
    static bool start(const DeviceHandle &handle, IoRequest::Kind kind, uint32_t code, const void *in, uint32_t inSize,
                      void *out, uint32_t outSize, uint32_t *bytes, Overlapped *overlapped);
};

DeviceHandle CreateFile(const std::string &path, uint32_t access, uint32_t share)
{
    auto &bus = DeviceBus::instance();
    const std::string key = lower(path);
    std::shared_ptr<Device> device;
    std::string pipe;
    {
        std::lock_guard lock(bus.d->mutex);
        for (auto &e : bus.d->entries) {
            for (const auto &i : e.interfaces) {
                const std::string base = lower(i.path);
                if (key == base) {
                    // The pipe must be at least one character long: "path\" with nothing after it
                    // matches no interface. The name is cut from path, not key, so the device sees
                    // it in the caller's letter case.
                    device = e.device;
                } else if (key.size() > base.size() + 1 && key.compare(0, base.size(), base) == 0 &&
                           key[base.size()] == '\\') {
                    device = e.device;
                    pipe = path.substr(base.size() + 1);
                }
                if (device)
                    break;
            }
            if (device)
                break;
        }
    }
    if (!device) {
        SetLastError(kErrorFileNotFound);
        return {};
    }
    // Called without the bus lock, so the device may be unplugged in the meantime; the entry is
    // looked up again below for that reason.
    if (const uint32_t error = device->open(pipe)) {
        SetLastError(error);
        return {};
    }
    auto state = std::make_shared<detail::HandleState>();
    state->device = device;
    state->path = path;
    state->pipe = pipe;
    state->key = key;
    state->access = access;
    state->share = share;
    {
        std::lock_guard lock(bus.d->mutex);
        auto it = std::find_if(bus.d->entries.begin(), bus.d->entries.end(),
                               [&](const auto &e) { return e.device == device; });
        if (it == bus.d->entries.end()) { // unplugged meanwhile
            SetLastError(kErrorFileNotFound);
            return {};
        }
        // Sharing: every open handle of this path must allow this access, and
        // this handle's sharing must allow theirs.
        std::erase_if(it->handles, [](const auto &w) { return w.expired(); });
        for (const auto &weak : it->handles) {
            auto h = weak.lock();
            // The key includes the pipe, so handles on different pipes of one interface do not
            // restrict each other.
            if (!h || h->key != key)
                continue;
            std::lock_guard hl(h->mutex);
            if (h->closed)
                continue;
            // Tested in both directions. If the open handle reads and writes but shares only
            // reading, a second open for writing fails on its share mode. A second open for
            // reading that shares only reading fails too, since it does not allow the first one's
            // writing.
            const bool conflict = ((access & kAccessRead) && !(h->share & kShareRead)) ||
                                  ((access & kAccessWrite) && !(h->share & kShareWrite)) ||
                                  ((h->access & kAccessRead) && !(share & kShareRead)) ||
                                  ((h->access & kAccessWrite) && !(share & kShareWrite));
            if (conflict) {
                SetLastError(kErrorSharingViolation);
                return {};
            }
        }
        state->id = bus.d->nextHandleId++;
        // Done under the same lock as the lookup and the sharing test, so two opens cannot both
        // pass the test, and an unplug either sees this handle or has already made the open fail.
        it->handles.push_back(state);
    }
    DeviceHandle handle;
    HandleOps::state(handle) = state;
    SetLastError(kErrorSuccess);
    return handle;
}

bool HandleOps::start(const DeviceHandle &handle, IoRequest::Kind kind, uint32_t code, const void *in, uint32_t inSize,
                      void *out, uint32_t outSize, uint32_t *bytes, Overlapped *overlapped)
{
    if (bytes)
        *bytes = 0;
    auto h = handle.state_;
    if (!h) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    Event *event = overlapped ? overlapped->event() : nullptr;
    // Reset before the request is submitted; a later reset could wipe out the signal of a device
    // that completes at once.
    if (event)
        event->reset();
    // The input is copied, so the caller may reuse its buffer as soon as the call returns. The
    // output buffer is not: with an Overlapped it must stay valid until the request ends.
    std::vector<uint8_t> input;
    if (in && inSize)
        input.assign(static_cast<const uint8_t *>(in), static_cast<const uint8_t *>(in) + inSize);
    auto request = std::make_shared<IoRequest>(kind, code, std::move(input), out, outSize, h->pipe, h->id, event);
    {
        std::lock_guard lock(h->mutex);
        if (h->closed) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        if (h->gone) {
            SetLastError(kErrorDeviceNotConnected);
            return false;
        }
        std::erase_if(h->pending, [](const auto &w) {
            auto r = w.lock();
            return !r || r->completed();
        });
        // Listed before it is submitted, so a cancel, close or unplug can end it from this point
        // on. The device may therefore receive a request that is already complete.
        h->pending.push_back(request);
    }
    if (overlapped)
        overlapped->request_ = request;
    // No lock is held, so the device may complete the request inside this call. An overlapped
    // request then skips the pending answer and returns its result directly.
    h->device->submit(request);
    if (!overlapped) {
        // Returns when the device completes the request, or when another thread cancels the I/O,
        // closes the handle or unplugs the device.
        request->wait();
    } else if (!request->completed()) {
        SetLastError(kErrorIoPending);
        return false;
    }
    if (bytes)
        *bytes = request->bytes();
    SetLastError(request->status());
    return request->status() == kErrorSuccess;
}

bool DeviceIoControl(const DeviceHandle &handle, uint32_t code, const void *in, uint32_t inSize, void *out,
                     uint32_t outSize, uint32_t *bytesReturned, Overlapped *overlapped)
{
    return HandleOps::start(handle, IoRequest::Kind::Control, code, in, inSize, out, outSize, bytesReturned,
                            overlapped);
}

bool WriteFile(const DeviceHandle &handle, const void *data, uint32_t size, uint32_t *written, Overlapped *overlapped)
{
    return HandleOps::start(handle, IoRequest::Kind::Write, 0, data, size, nullptr, 0, written, overlapped);
}

bool GetOverlappedResult(const DeviceHandle &, Overlapped &overlapped, uint32_t *bytes, bool wait)
{
    if (bytes)
        *bytes = 0;
    // A copy of the pointer, which keeps the request alive during the wait. The record keeps its
    // own, so the result can be fetched more than once.
    auto request = HandleOps::request(overlapped);
    if (!request) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (wait)
        request->wait();
    else if (!request->completed()) {
        SetLastError(kErrorIoIncomplete);
        return false;
    }
    if (bytes)
        *bytes = request->bytes();
    SetLastError(request->status());
    return request->status() == kErrorSuccess;
}

// The state of a handle that is still open; null (last error set) otherwise.
// With close, the handle is marked closed in the same step.
static std::shared_ptr<detail::HandleState> openState(const DeviceHandle &handle, bool close)
{
    auto h = HandleOps::state(handle);
    if (!h) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    std::lock_guard lock(h->mutex);
    if (h->closed) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    // Check and mark share one lock, so when two threads close the same handle only one succeeds
    // and the other gets kErrorInvalidHandle.
    if (close)
        h->closed = true;
    return h;
}

bool CancelIo(const DeviceHandle &handle)
{
    auto h = openState(handle, false);
    if (!h)
        return false;
    // The handle stays open; requests started afterwards run normally.
    endPending(*h, kErrorOperationAborted);
    return true;
}

bool CloseHandle(const DeviceHandle &handle)
{
    auto h = openState(handle, true);
    if (!h)
        return false;
    // The handle is already marked closed, so no new request can join the list. The device is told
    // last, when the handle's requests have been ended.
    endPending(*h, kErrorOperationAborted);
    h->device->closed(h->id);
    return true;
}

} // namespace pal
