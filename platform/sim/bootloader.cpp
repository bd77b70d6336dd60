/*
 * Simulates a USB boot loader that takes firmware through a bulk pipe, answers control requests,
 * and on the start request leaves the bus, optionally coming back as a pen. submit() records
 * writes as transfers and passes other requests to control(), unless a stall, limit or fault set
 * beforehand changes the outcome. One mutex guards the changing state and is released before a
 * request is completed or the bus is called.
 */
#include "sim/bootloader.h"

#include "pal/error.h"
#include "sim/penmessages.h"

#include <cctype>

namespace pal::sim {

// The device must be owned by a shared_ptr, because restart() calls shared_from_this.
std::shared_ptr<BootLoader> BootLoader::create(BootLoaderConfig config)
{
    return std::shared_ptr<BootLoader>(new BootLoader(std::move(config)));
}

// The instance number is taken once, so both interface paths carry the same one for the life of
// the device.
BootLoader::BootLoader(BootLoaderConfig config) : config_(std::move(config)), instance_(NextUsbInstance()) {}

std::string BootLoader::interfacePath() const
{
    return UsbInterfacePath(config_.vendorId, config_.productId, instance_, kBootLoaderInterfaceClass);
}

std::string BootLoader::pipeName() const
{
    // The low four bits of the endpoint address give the digit: 0x02 becomes "OUT2".
    return "OUT" + std::string(1, char('0' + (config_.endpoint & 0x0F)));
}

std::vector<Device::Interface> BootLoader::interfaces() const
{
    return {{kBootLoaderInterfaceClass, interfacePath(), {}},
            {kUsbDeviceInterfaceClass,
             UsbInterfacePath(config_.vendorId, config_.productId, instance_, kUsbDeviceInterfaceClass),
             {}}};
}

std::vector<uint8_t> BootLoader::configuration() const
{
    std::vector<uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    const std::vector<uint8_t> interface {
        9, 4, 0, 0, 1, 0xFE, 1, 2, 0
    };
    c.insert(c.end(), interface.begin(), interface.end());
    // An entry whose own length byte is 0: a parser that advances by that byte alone would not get
    // past it.
    if (config_.zeroLengthDescriptor)
        c.insert(c.end(), {0, 0});
    if (config_.functionalDescriptor) {
        c.insert(c.end(), {9, 0x21, 0x0B, 0xFF, 0x00});
        AppendU16(c, config_.transferSize);
        c.insert(c.end(), {0x10, 0x01});
    }
    c.insert(c.end(), {7, 5, config_.endpoint, 2});
    AppendU16(c, config_.packetSize);
    c.push_back(0);
    // The total length is known only now and replaces the two zeros, low byte first. Without the
    // optional parts it is 9 + 9 + 7 = 25.
    c[2] = uint8_t(c.size());
    c[3] = uint8_t(c.size() >> 8);
    return c;
}

// An empty name succeeds without selecting a pipe, and submit() then refuses writes made on it.
// Other names match in any letter case.
uint32_t BootLoader::open(const std::string &pipe)
{
    if (pipe.empty())
        return kErrorSuccess;
    std::string upper = pipe;
    for (char &ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return upper == pipeName() ? kErrorSuccess : kErrorFileNotFound;
}

// A copy of the control requests in order of arrival, including those made to fail; writes are not
// among them.
std::vector<BootLoader::Request> BootLoader::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::vector<uint8_t>> BootLoader::transfers() const
{
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::vector<size_t> BootLoader::transferSizes() const
{
    std::lock_guard lock(mutex_);
    std::vector<size_t> sizes;
    for (const auto &t : transfers_)
        sizes.push_back(t.size());
    return sizes;
}

// Joins the transfers in order. Bytes cut off by a write limit were not stored and do not appear.
std::vector<uint8_t> BootLoader::received() const
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> all;
    for (const auto &t : transfers_)
        all.insert(all.end(), t.begin(), t.end());
    return all;
}

bool BootLoader::booted() const
{
    std::lock_guard lock(mutex_);
    return booted_;
}

// Null until the restart has created the pen, which happens bootDelay before it is plugged in.
std::shared_ptr<UsbPen> BootLoader::returnedPen() const
{
    std::lock_guard lock(mutex_);
    return returned_;
}

// Switching the stall off affects later writes; those already held stay held.
void BootLoader::stallWrites(bool stall)
{
    std::lock_guard lock(mutex_);
    stall_ = stall;
}

// Nullopt lifts the limit, while 0 makes writes succeed with nothing taken.
void BootLoader::limitWrites(std::optional<uint32_t> maxBytes)
{
    std::lock_guard lock(mutex_);
    writeLimit_ = maxBytes;
}

void BootLoader::freezeProgressAt(std::optional<uint32_t> bytes)
{
    std::lock_guard lock(mutex_);
    frozenProgress_ = bytes;
}

void BootLoader::setProgressAnswerSize(size_t bytes)
{
    std::lock_guard lock(mutex_);
    progressSize_ = bytes;
}

// Replaces an earlier fault for the same code. Each failing request uses up one of count, after
// which the code is answered normally again.
void BootLoader::failRequests(uint32_t code, int count, uint32_t error)
{
    std::lock_guard lock(mutex_);
    faults_[code] = {count, error};
}

void BootLoader::submit(const std::shared_ptr<IoRequest> &request)
{
    std::unique_lock lock(mutex_);
    if (request->kind() == IoRequest::Kind::Write) {
        if (request->pipe().empty()) {
            lock.unlock();
            request->completeWrite(kErrorInvalidFunction, 0);
            return;
        }
        if (stall_) {
            // Requests that were completed meanwhile are dropped here, so the list does not grow
            // with finished ones.
            std::erase_if(stalled_, [](const auto &r) { return r->completed(); });
            stalled_.push_back(request); // ends only by a cancel or close
            return;
        }
        const auto &data = request->input();
        // With a limit of 64, a write of 100 bytes stores 64 and still completes with success; the
        // caller learns of the rest only from the reported count.
        const uint32_t taken =
            writeLimit_ ? std::min<uint32_t>(*writeLimit_, uint32_t(data.size())) : uint32_t(data.size());
        transfers_.emplace_back(data.begin(), data.begin() + taken);
        received_ += taken;
        lock.unlock();
        request->completeWrite(kErrorSuccess, taken);
        return;
    }
    requests_.push_back({request->code(), request->input(), request->pipe()});
    auto fault = faults_.find(request->code());
    if (fault != faults_.end() && fault->second.first > 0) {
        --fault->second.first;
        const uint32_t error = fault->second.second;
        lock.unlock();
        request->complete(error);
        return;
    }
    control(request, lock);
}

// Expects the lock held and returns with it released. The answer is prepared under the mutex but
// delivered without it, so code that runs on completion can call this device again without a
// deadlock.
void BootLoader::control(const std::shared_ptr<IoRequest> &request, std::unique_lock<std::mutex> &lock)
{
    const auto &in = request->input();
    std::vector<uint8_t> out;
    uint32_t status = kErrorSuccess;
    bool restartNow = false;
    switch (request->code()) {
    case kBootReadDescriptor:
        out = {18,
               1,
               0x00,
               0x02,
               0xFE,
               0x01,
               0x02,
               64,
               uint8_t(config_.vendorId),
               uint8_t(config_.vendorId >> 8),
               uint8_t(config_.productId),
               uint8_t(config_.productId >> 8),
               uint8_t(config_.bcdDevice),
               uint8_t(config_.bcdDevice >> 8),
               1,
               2,
               0,
               1};
        break;
    case kBootReadConfiguration:
        if (in.size() != 1 || in[0] != 0)
            status = kErrorInvalidParameter;
        else
            out = configuration();
        break;
    case kBootBulkReset:
        if (in.size() != 1 || in[0] != config_.endpoint)
            status = kErrorInvalidParameter;
        break;
    case kBootPrepare:
        if (in.size() != 2)
            status = kErrorInvalidParameter;
        break;
    case kBootControlTransfer: {
        // Guards the reads at offsets 0, 1 and 6 below.
        if (in.size() < 8) {
            status = kErrorInvalidParameter;
            break;
        }
        const uint8_t type = in[0];
        const uint8_t req = in[1];
        const uint16_t length = ReadU16(in, 6);
        if (type == 0xA1 && req == 7 && length >= 4) { // progress
            // The frozen value is a ceiling: frozen at 1024, the answer is 512 after 512 bytes and
            // stays 1024 after 4096.
            const uint32_t progress = frozenProgress_ ? std::min(*frozenProgress_, received_) : received_;
            AppendU32(out, progress);
            // The set size can shorten the answer but not lengthen it.
            out.resize(std::min(out.size(), progressSize_));
        } else if (type == 0x21 && req == 8 && in.size() == 8u + length) { // start the firmware
            // Reached when the data after the 8 leading bytes has exactly the stated length: a
            // length of 4 needs 12 bytes of input. The restart itself waits until the request has
            // been completed.
            booted_ = true;
            restartNow = true;
        } else {
            status = kErrorGenFailure; // a stalled control pipe
        }
        break;
    }
    default:
        status = kErrorInvalidFunction;
        break;
    }
    lock.unlock();
    request->complete(status, out);
    if (restartNow)
        restart();
}

void BootLoader::restart()
{
    // The device's own time: it leaves the bus after answering, and the new
    // firmware comes up as a pen a little later.
    auto self = std::static_pointer_cast<BootLoader>(shared_from_this());
    // The captured self keeps the device alive until the task has run.
    DeviceBus::instance().schedule(Millis(1), [self] {
        DeviceBus::instance().unplug(self);
        if (!self->config_.comeBackAs)
            return;
        auto pen = UsbPen::create(*self->config_.comeBackAs);
        {
            // Stored before the pen is plugged in, so returnedPen() can already hand it out during
            // the boot delay.
            std::lock_guard lock(self->mutex_);
            self->returned_ = pen;
        }
        DeviceBus::instance().schedule(self->config_.bootDelay, [pen] { DeviceBus::instance().plug(pen); });
    });
}

} // namespace pal::sim
