/*
 * Simulates the camera pen on two sides: a control side with register banks and an EEPROM, and a
 * stream side that hands samples to a renderer. Bind gives out a Filter that forwards to the pen.
 * Control requests end in unitRequestLocked, which logs them, applies the scripted failures and
 * tracks which thread is in the middle of an access. A register read takes two requests, a set
 * that selects the register and a get that fetches it. mutex_ guards the control side,
 * streamMutex_ the renderer and clockMutex_ the settings of the frame clock.
 */
#include "sim/simcamerapen.h"

#include "pal/error.h"
#include "sim/ids.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace pal::camera {

namespace {

// The top bit of a request's first byte marks a selection, which leaves seven bits for the bank.
constexpr int kBanks = 128;
constexpr uint8_t kButtonRegister = 0x22;
constexpr uint8_t kEepromAddressHigh = 0xB1;
constexpr uint8_t kEepromAddressLow = 0xB2;
constexpr uint8_t kEepromData = 0xB3;
constexpr uint8_t kEepromDataRead = 0xB4;
constexpr uint8_t kEepromCommand = 0xB8;

bool isEepromRegister(uint8_t bank, uint8_t reg)
{
    return bank == 0 && (reg == kEepromAddressHigh || reg == kEepromAddressLow || reg == kEepromData ||
                         reg == kEepromDataRead || reg == kEepromCommand);
}

std::string cased(std::string text, bool upper)
{
    // The cast matters because toupper and tolower are undefined for negative char values.
    for (char &c : text)
        c = char(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// The bound filter: forwards to the pen, which it keeps alive.
class SimCameraPen::Filter : public CaptureFilter {
public:
    explicit Filter(std::shared_ptr<SimCameraPen> pen) : pen_(std::move(pen)) {}
    // Passes itself as owner, so destroying an old filter leaves a stream alone that another
    // filter has since started.
    ~Filter() override { pen_->stopStreaming(this); }
    std::optional<std::vector<Guid>> TopologyNodeTypes() override { return pen_->topology(); }
    bool KsProperty(const KsNodeProperty &property, uint8_t *data, uint32_t size, uint32_t *returned) override
    {
        return pen_->ksProperty(property, data, size, returned);
    }
    std::vector<MediaType> MediaTypes() override { return pen_->mediaTypes(); }
    bool StartStreaming(const MediaType &type, std::shared_ptr<VideoRendererBase> renderer) override
    {
        return pen_->startStreaming(this, type, std::move(renderer));
    }
    void StopStreaming() override { pen_->stopStreaming(this); }

private:
    std::shared_ptr<SimCameraPen> pen_;
};

std::shared_ptr<SimCameraPen> SimCameraPen::create(SimCameraConfig config)
{
    return std::shared_ptr<SimCameraPen>(new SimCameraPen(std::move(config)));
}

SimCameraPen::SimCameraPen(SimCameraConfig config)
    : config_(std::move(config)), instance_(sim::NextUsbInstance()), registers_(kBanks * 256, 0),
      eeprom_(0x10000, 0xFF), busyPolls_(config_.eepromBusyPolls), bindFailuresLeft_(config_.bindFailures)
{
    registers_[kButtonRegister] = config_.buttons;
    eeprom_[0x3012] = config_.identityStatus;
    // Both fields are 12 bytes long: shorter text is filled up with zeros, longer text is cut, and
    // text of exactly 12 has no terminator.
    for (size_t i = 0; i < 12; ++i) {
        eeprom_[0x3018 + i] = i < config_.serial.size() ? uint8_t(config_.serial[i]) : 0;
        eeprom_[0x30AC + i] = i < config_.version.size() ? uint8_t(config_.version[i]) : 0;
    }
}

SimCameraPen::~SimCameraPen()
{
    // The clock thread uses this object, and destroying a std::thread that is still joinable would
    // end the process.
    stopFrameClock();
}

std::string SimCameraPen::usbInterfacePath() const
{
    return cased(sim::UsbInterfacePath(config_.vendorId, config_.productId, instance_, sim::kUsbDeviceInterfaceClass),
                 config_.upperCaseNames);
}

std::string SimCameraPen::captureInterfacePath() const
{
    char text[96];
    // Vendor and product are written as four hex digits, the instance in decimal with at least
    // four digits, so 7 becomes 0007.
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x&mi_00#6&1a2b3c&0&%04u#", config_.vendorId,
                  config_.productId, instance_);
    return cased(text + kVideoInputCategory.toString(), config_.upperCaseNames);
}

std::vector<Device::Interface> SimCameraPen::interfaces() const
{
    // clang-format off
    return {{sim::kUsbDeviceInterfaceClass, usbInterfacePath(), {}},
            {kVideoInputCategory, captureInterfacePath(), {}}};
    // clang-format on
}

void SimCameraPen::submit(const std::shared_ptr<IoRequest> &request)
{
    // The pen takes no direct driver requests; each one is completed at once with an error.
    request->complete(kErrorInvalidFunction);
}

void SimCameraPen::unplugged()
{
    // A null owner stops the stream whichever filter started it.
    stopStreaming(nullptr);
}

void SimCameraPen::plug()
{
    DeviceBus::instance().plug(shared_from_this());
}

void SimCameraPen::unplug(DeviceBus::Removal order)
{
    DeviceBus::instance().unplug(shared_from_this(), order);
}

std::shared_ptr<CaptureFilter> SimCameraPen::Bind()
{
    {
        std::lock_guard lock(mutex_);
        // Counts attempts, including those that fail below.
        ++binds_;
        // A negative count makes binding fail for good. A positive one is used up: with 2, the
        // first two calls fail and the third goes on.
        if (bindFailuresLeft_ < 0)
            return nullptr;
        if (bindFailuresLeft_ > 0) {
            --bindFailuresLeft_;
            return nullptr;
        }
    }
    if (!plugged())
        return nullptr;
    return std::make_shared<Filter>(std::static_pointer_cast<SimCameraPen>(shared_from_this()));
}

int SimCameraPen::binds() const
{
    std::lock_guard lock(mutex_);
    return binds_;
}

std::optional<std::vector<Guid>> SimCameraPen::topology() const
{
    return config_.topology;
}

std::vector<MediaType> SimCameraPen::mediaTypes() const
{
    return config_.mediaTypes;
}

// Index of the first node of the device-specific type; -1 without a topology or without such a
// node.
int SimCameraPen::devSpecificNode() const
{
    if (!config_.topology)
        return -1;
    for (size_t i = 0; i < config_.topology->size(); ++i)
        if ((*config_.topology)[i] == kNodeTypeDevSpecific)
            return int(i);
    return -1;
}

// Counts requests that cut into another thread's unfinished access; an owner of 0 means that none
// is open. Callers run this before they change the owners, as a newcomer would otherwise be
// compared with itself. One request can count twice, once for an open register read and once for
// an open EEPROM access.
void SimCameraPen::noteRequestLocked(uint32_t thread, uint8_t bank, uint8_t reg)
{
    if (readOwner_ != 0 && readOwner_ != thread)
        ++interleavings_;
    if (eepromOwner_ != 0 && eepromOwner_ != thread && isEepromRegister(bank, reg))
        ++interleavings_;
}

void SimCameraPen::writeRegisterLocked(uint8_t bank, uint8_t reg, uint8_t value)
{
    // Stored before the command is looked at, because the busy poll later reads the command
    // register to tell a write (1) from a read (2).
    registers_[size_t(bank) * 256 + reg] = value;
    if (bank != 0 || reg != kEepromCommand)
        return;
    // High byte 0x30 and low byte 0x12 address 0x3012; two bytes cannot reach past the 0x10000
    // bytes of eeprom_.
    const int address = registers_[kEepromAddressHigh] << 8 | registers_[kEepromAddressLow];
    if (value == 1) {
        eeprom_[size_t(address)] = registers_[kEepromData];
    } else if (value == 2) {
        uint8_t byte = eeprom_[size_t(address)];
        // Scripted values are handed out first, one per read command; when they run out, the
        // stored byte is returned again.
        auto it = scriptedReads_.find(address);
        if (it != scriptedReads_.end() && !it->second.empty()) {
            byte = it->second.front();
            it->second.pop_front();
        }
        registers_[kEepromDataRead] = byte;
    } else {
        return;
    }
    // The EEPROM work is already done at this point; busy_ only sets how many polls still report
    // it as running. Other command values return above and leave it unchanged.
    busy_ = busyPolls_;
}

bool SimCameraPen::ksProperty(const KsNodeProperty &property, uint8_t *data, uint32_t size, uint32_t *returned)
{
    if (returned)
        *returned = 0;
    const bool set = property.flags == (kKsPropertyTopology | kKsPropertySet);
    const bool get = property.flags == (kKsPropertyTopology | kKsPropertyGet);
    // An invalid request is not turned away here but passed on, so that it appears in the log as
    // refused.
    const bool valid = plugged() && property.set == kPenPropertySet && property.id == kPenPropertyId && (set || get) &&
                       int(property.nodeId) == devSpecificNode();
    std::lock_guard lock(mutex_);
    if (!unitRequestLocked(valid, set, data, size))
        return false;
    if (returned && get)
        *returned = size;
    return true;
}

bool SimCameraPen::extensionUnitRequest(bool set, uint8_t *data, uint32_t size)
{
    // Goes straight to the unit, without the checks of property, node and plugged state that
    // ksProperty makes.
    std::lock_guard lock(mutex_);
    return unitRequestLocked(true, set, data, size);
}

bool SimCameraPen::unitRequestLocked(bool valid, bool set, uint8_t *data, uint32_t size)
{
    const uint32_t thread = CurrentThreadId();
    // The log entry starts with the first four bytes as sent; a successful get replaces them with
    // its answer.
    Request request{thread, set, false, {}, std::chrono::steady_clock::now()};
    if (data && size >= 4)
        std::memcpy(request.data.data(), data, 4);
    auto refuse = [&] {
        requests_.push_back(request);
        return false;
    };
    if (!valid || !data || size < 4)
        return refuse();
    if (set) {
        // Skips are used up before failures. A set refused here changes no register and is not
        // checked for interleaving.
        if (setSkip_ > 0) {
            --setSkip_;
        } else if (setFail_ > 0) {
            --setFail_;
            return refuse();
        }
        const uint8_t b0 = data[0], reg = data[1];
        // From 0x80 up the set only selects a register for the next get: 80 22 selects register
        // 0x22 of bank 0. Below 0x80 it writes the fourth byte to the register.
        if (b0 >= 0x80) {
            const uint8_t bank = uint8_t(b0 - 0x80);
            noteRequestLocked(thread, bank, reg);
            selectedBank_ = bank;
            selectedReg_ = reg;
            readOwner_ = thread;
        } else {
            noteRequestLocked(thread, b0, reg);
            // Writing the high address byte opens an EEPROM access, which this thread owns until
            // it finishes or another thread writes that register.
            if (b0 == 0 && reg == kEepromAddressHigh)
                eepromOwner_ = thread;
            writes_.push_back({b0, reg, data[3]});
            writeRegisterLocked(b0, reg, data[3]);
        }
    } else {
        if (getSkip_ > 0) {
            --getSkip_;
        } else if (getFail_ > 0) {
            --getFail_;
            // A refused get also closes the read; otherwise the next request of another thread
            // would count as interleaved.
            readOwner_ = 0;
            return refuse();
        }
        noteRequestLocked(thread, uint8_t(selectedBank_), uint8_t(selectedReg_));
        uint8_t value = registers_[size_t(selectedBank_) * 256 + size_t(selectedReg_)];
        if (selectedBank_ == 0 && selectedReg_ == kEepromCommand) {
            // With a busy count of 2 the polls answer 1, 1, 0. A negative count is not lowered, so
            // the EEPROM stays busy.
            value = busy_ != 0 ? 1 : 0;
            if (busy_ > 0)
                --busy_;
            // A finished write ends the EEPROM access; a finished read ends with the data.
            if (value == 0 && registers_[kEepromCommand] == 1 && eepromOwner_ == thread)
                eepromOwner_ = 0;
        }
        if (selectedBank_ == 0 && selectedReg_ == kEepromDataRead && eepromOwner_ == thread)
            eepromOwner_ = 0;
        readOwner_ = 0;
        // The whole buffer is cleared, and the value goes into the fourth byte, the same place a
        // write carries it.
        std::memset(data, 0, size);
        data[3] = value;
        std::memcpy(request.data.data(), data, 4);
    }
    request.ok = true;
    requests_.push_back(request);
    return true;
}

uint8_t SimCameraPen::reg(int bank, int reg) const
{
    std::lock_guard lock(mutex_);
    // The masks keep the index inside registers_. This looks at the register directly: no log
    // entry, no busy count, no change of owner.
    return registers_[size_t(bank & 0x7F) * 256 + size_t(reg & 0xFF)];
}

void SimCameraPen::setReg(int bank, int reg, uint8_t value)
{
    std::lock_guard lock(mutex_);
    // Stores the value only; setting the EEPROM command register this way starts no command.
    registers_[size_t(bank & 0x7F) * 256 + size_t(reg & 0xFF)] = value;
}

uint8_t SimCameraPen::eeprom(int address) const
{
    std::lock_guard lock(mutex_);
    return eeprom_[size_t(address & 0xFFFF)];
}

void SimCameraPen::setEeprom(int address, uint8_t value)
{
    std::lock_guard lock(mutex_);
    eeprom_[size_t(address & 0xFFFF)] = value;
}

void SimCameraPen::scriptEepromReads(int address, std::vector<uint8_t> values)
{
    std::lock_guard lock(mutex_);
    // Replaces what was left of an earlier script for this address.
    scriptedReads_[address & 0xFFFF] = std::deque<uint8_t>(values.begin(), values.end());
}

void SimCameraPen::setEepromBusyPolls(int polls)
{
    std::lock_guard lock(mutex_);
    busyPolls_ = polls;
}

// failSets(2, 3) lets three well-formed sets pass and refuses the two after them.
void SimCameraPen::failSets(int count, int after)
{
    std::lock_guard lock(mutex_);
    setFail_ = count;
    setSkip_ = after;
}

void SimCameraPen::failGets(int count, int after)
{
    std::lock_guard lock(mutex_);
    getFail_ = count;
    getSkip_ = after;
}

std::vector<SimCameraPen::Request> SimCameraPen::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool SimCameraPen::waitButtonRead(std::chrono::steady_clock::time_point since, Millis timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            // The lock covers only the scan of the log, so the pen can go on taking requests
            // during the sleep. The scan comes before the deadline check and so runs at least
            // once, even with a zero timeout.
            std::lock_guard lock(mutex_);
            bool selected = false;
            for (const Request &r : requests_) {
                if (r.at < since || !r.ok)
                    continue;
                // Only the latest successful set counts: a get is a button read if that set
                // selected bank 0, register 0x22. Threads are not told apart.
                if (r.set)
                    selected = r.data[0] == 0x80 && r.data[1] == 0x22;
                else if (selected)
                    return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SimCameraPen::clearRequests()
{
    std::lock_guard lock(mutex_);
    // Clears both logs but keeps the interleaving count.
    requests_.clear();
    writes_.clear();
}

std::vector<SimCameraPen::RegisterWrite> SimCameraPen::registerWrites() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

int SimCameraPen::interleavings() const
{
    std::lock_guard lock(mutex_);
    return interleavings_;
}

bool SimCameraPen::startStreaming(const void *owner, const MediaType &type, std::shared_ptr<VideoRendererBase> renderer)
{
    if (!plugged())
        return false;
    std::lock_guard lock(streamMutex_);
    renderer_ = std::move(renderer);
    // A later start takes over the stream, and a stop from the earlier owner is then ignored.
    streamOwner_ = owner;
    streamingType_ = type;
    streamCv_.notify_all();
    return true;
}

void SimCameraPen::stopStreaming(const void *owner)
{
    std::lock_guard lock(streamMutex_);
    if (owner && owner != streamOwner_)
        return;
    streamOwner_ = nullptr;
    renderer_.reset();
    streamingType_.reset();
    streamCv_.notify_all();
}

bool SimCameraPen::streaming() const
{
    std::lock_guard lock(streamMutex_);
    return renderer_ != nullptr;
}

std::optional<MediaType> SimCameraPen::streamingType() const
{
    std::lock_guard lock(streamMutex_);
    return streamingType_;
}

bool SimCameraPen::waitStreaming(bool on, Millis timeout) const
{
    std::unique_lock lock(streamMutex_);
    return streamCv_.wait_for(lock, timeout, [&] { return (renderer_ != nullptr) == on; });
}

int SimCameraPen::deliverSample(std::span<const uint8_t> sample)
{
    std::lock_guard lock(streamMutex_);
    if (!renderer_)
        return -1;
    MediaSample s{sample.data(), sample.size()};
    ++delivered_;
    // streamMutex_ stays held while the renderer runs, so stopStreaming returns only after a
    // sample in progress is done. The sample counts as delivered whatever the renderer returns.
    auto renderer = renderer_;
    return renderer->DoRenderSample(&s);
}

int SimCameraPen::samplesDelivered() const
{
    std::lock_guard lock(streamMutex_);
    return delivered_;
}

void SimCameraPen::startFrameClock(std::chrono::microseconds period, SampleSource source)
{
    // The old thread has to be joined first: assigning to a std::thread that is still joinable
    // ends the process.
    stopFrameClock();
    {
        std::lock_guard lock(clockMutex_);
        clockStop_ = false;
        period_ = period;
        source_ = std::move(source);
    }
    clock_ = std::thread([this] { clockLoop(); });
}

void SimCameraPen::stopFrameClock()
{
    {
        std::lock_guard lock(clockMutex_);
        // Set under the lock so that the loop cannot miss the wake-up between testing the flag and
        // starting to wait.
        clockStop_ = true;
    }
    clockCv_.notify_all();
    // Joined without the lock, which the loop must take again before it can see the flag. The
    // sample source must not call this, as the clock thread would then join itself.
    if (clock_.joinable())
        clock_.join();
}

void SimCameraPen::clockLoop()
{
    int n = 0;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(clockMutex_);
    while (!clockStop_) {
        // Deadlines advance by the period from the start time, so slow samples cause no drift;
        // after an overrun the waits return at once until the clock has caught up.
        next += period_;
        if (clockCv_.wait_until(lock, next, [this] { return clockStop_; }))
            break;
        // Ticks without a stream do not advance n, so numbering pauses with the stream.
        if (!streaming())
            continue;
        // The source is copied and the lock released, so a slow source or renderer does not keep
        // stopFrameClock from setting its flag.
        SampleSource source = source_;
        lock.unlock();
        if (auto sample = source ? source(n) : std::nullopt)
            deliverSample(*sample);
        // Advances even when the source gave no sample, so a skipped frame leaves a gap in the
        // numbers.
        ++n;
        lock.lock();
    }
}

} // namespace pal::camera
