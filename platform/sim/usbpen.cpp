/*
 * Simulates the pen by pairing two queues under one mutex: messages ready to go out and reads
 * waiting for one. Messages come from the test, a playback or the answer to a command, reads come
 * from submit, and whichever side grows, deliverLocked matches front with front. Two running
 * totals, messages accepted and messages delivered, let a test wait until the reads have caught
 * up. Recorded playback runs on its own thread and takes the same mutex, so that thread is joined
 * only while the mutex is free.
 */
#include "sim/usbpen.h"

#include "pal/error.h"
#include "sim/penmessages.h"

#include <algorithm>
#include <cctype>

namespace pal::sim {

std::shared_ptr<UsbPen> UsbPen::create(UsbPenConfig config)
{
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<UsbPen>(new UsbPen(std::move(config)));
}

UsbPen::UsbPen(UsbPenConfig config) : config_(std::move(config)), instance_(NextUsbInstance()) {}

UsbPen::~UsbPen()
{
    // The playback thread works on this object's queues through this, so it must end before the
    // members go.
    stopPlayback();
}

std::string UsbPen::interfacePath() const
{
    return UsbInterfacePath(config_.vendorId, config_.productId, instance_, kPenInterfaceClass);
}

std::vector<Device::Interface> UsbPen::interfaces() const
{
    Interface pen{kPenInterfaceClass, interfacePath(), {}};
    if (config_.noticeInUpperCase) {
        pen.noticeName = pen.path;
        // The cast matters: toupper is undefined for a negative char.
        for (char &c : pen.noticeName)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    Interface usb{kUsbDeviceInterfaceClass,
                  UsbInterfacePath(config_.vendorId, config_.productId, instance_, kUsbDeviceInterfaceClass),
                  {}};
    return {pen, usb};
}

std::vector<uint8_t> UsbPen::descriptor() const
{
    const auto lo = [](uint16_t v) { return uint8_t(v); };
    const auto hi = [](uint16_t v) { return uint8_t(v >> 8); };
    // The 16-bit fields go low byte first: the default bcdDevice 0x0261 becomes 0x61, 0x02.
    return {18,
            1,
            0x00,
            0x02,
            0xFF,
            0x00,
            0x00,
            64,
            lo(config_.vendorId),
            hi(config_.vendorId),
            lo(config_.productId),
            hi(config_.productId),
            lo(config_.bcdDevice),
            hi(config_.bcdDevice),
            1,
            2,
            3,
            1};
}

bool UsbPen::send(std::vector<uint8_t> message)
{
    // A refused message is not counted either, so waitDelivered does not wait for it.
    if (message.empty() || message.size() > kMaxUsbMessage)
        return false;
    std::lock_guard lock(mutex_);
    ++accepted_;
    queueLocked(std::move(message));
    return true;
}

// The caller holds mutex_ and has already counted the message in accepted_.
void UsbPen::queueLocked(std::vector<uint8_t> message)
{
    ready_.push_back(std::move(message));
    deliverLocked();
}

// Needs mutex_ held. With messages A and B and two reads, the first of them cancelled, the first
// read is dropped, the second takes A, and B stays for the next read.
void UsbPen::deliverLocked()
{
    while (!ready_.empty() && !reads_.empty()) {
        auto read = std::move(reads_.front());
        reads_.pop_front();
        // A read ended by a cancel or close meanwhile does not take the message.
        if (read->complete(kErrorSuccess, ready_.front())) {
            ready_.pop_front();
            ++delivered_;
        }
    }
    cv_.notify_all();
}

void UsbPen::press(Button button)
{
    std::vector<uint8_t> body;
    {
        // The lock ends with this block because send takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        // The message carries the state of both buttons, not the change: Function pressed while
        // Scan is held sends 1 | 2 = 3, and releasing Scan then sends 2.
        buttons_ = uint8_t(buttons_ | uint8_t(button));
        body.push_back(buttons_);
    }
    send(MakePenMessage(kMsgButton, body, config_.bcdDevice));
}

void UsbPen::release(Button button)
{
    std::vector<uint8_t> body;
    {
        std::lock_guard lock(mutex_);
        buttons_ = uint8_t(buttons_ & ~uint8_t(button));
        body.push_back(buttons_);
    }
    send(MakePenMessage(kMsgButton, body, config_.bcdDevice));
}

void UsbPen::battery(uint32_t level, uint32_t charging)
{
    std::vector<uint8_t> body;
    AppendU32(body, level);
    AppendU32(body, charging);
    send(MakePenMessage(kMsgBattery, body, config_.bcdDevice));
}

void UsbPen::debugText(std::string_view text)
{
    // The text, its NUL, then a one-byte value of type 0.
    std::vector<uint8_t> body(text.begin(), text.end());
    body.push_back(0);
    body.push_back(0);
    body.push_back(0);
    send(MakePenMessage(kMsgDebugText, body, config_.bcdDevice));
}

void UsbPen::timeTrace(std::span<const uint32_t> words)
{
    std::vector<uint8_t> body;
    // The prefix counts bytes, not words: three words give 12, and a body of 16 bytes.
    AppendU32(body, uint32_t(words.size() * 4));
    for (uint32_t w : words)
        AppendU32(body, w);
    send(MakePenMessage(kMsgTimeTrace, body, config_.bcdDevice));
}

bool UsbPen::play(std::span<const uint8_t> recordedScan, Pace pace)
{
    auto messages = SplitRecordedScan(recordedScan);
    if (!messages)
        return false;
    // Every size is checked before anything changes, so a refused recording leaves a running
    // playback and the queues as they were.
    for (const auto &m : *messages)
        if (m.size() > kMaxUsbMessage)
            return false;
    // Must come before the lock: the playback thread takes mutex_ for each message, and joining it
    // with the mutex held could deadlock.
    stopPlayback();
    std::lock_guard lock(mutex_);
    // The whole recording counts at once, so waitDelivered also waits for messages still held or
    // not yet due.
    accepted_ += messages->size();
    if (pace == Pace::Fast) {
        for (auto &m : *messages)
            ready_.push_back(std::move(m));
        deliverLocked();
    } else if (pace == Pace::Stepped) {
        for (auto &m : *messages)
            held_.push_back(std::move(m));
    } else {
        playback_.start([this, messages = std::move(*messages)](const StopToken &stop) mutable {
            using Clock = std::chrono::steady_clock;
            Clock::time_point base{};
            uint32_t baseStamp = 0;
            bool first = true;
            for (auto &m : messages) {
                // The stamp fills bytes 6 to 9, hence the minimum of 10. Other messages follow
                // their predecessor without a wait.
                if (ReadU16(m, 4) == kMsgFrame && m.size() >= 10) {
                    const uint32_t stamp = ReadU32(m, 6);
                    if (first) {
                        base = Clock::now();
                        baseStamp = stamp;
                        first = false;
                    } else {
                        // Due times count from the first frame, so delays do not add up. The
                        // unsigned difference survives a wrap of the stamp: from 0xFFFFFF00 to
                        // 0x00000100 is 0x200, 512 microseconds.
                        const auto due = base + std::chrono::microseconds(uint32_t(stamp - baseStamp));
                        const auto now = Clock::now();
                        if (due > now && !stop.sleepFor(std::chrono::ceil<Millis>(due - now)))
                            return;
                    }
                }
                // Catches a stop when no sleep was needed, as with late frames or other messages.
                if (stop.stopRequested())
                    return;
                std::lock_guard lock(mutex_);
                queueLocked(std::move(m));
            }
        });
    }
    return true;
}

size_t UsbPen::step(size_t count)
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // Stops early when the held messages run out: step(8) with five held returns 5. Released
    // messages may still wait for a read.
    while (n < count && !held_.empty()) {
        ready_.push_back(std::move(held_.front()));
        held_.pop_front();
        ++n;
    }
    deliverLocked();
    return n;
}

size_t UsbPen::held() const
{
    std::lock_guard lock(mutex_);
    return held_.size();
}

size_t UsbPen::delivered() const
{
    std::lock_guard lock(mutex_);
    return delivered_;
}

bool UsbPen::waitDelivered(Millis timeout)
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return delivered_ >= accepted_; });
}

size_t UsbPen::pendingReads() const
{
    std::lock_guard lock(mutex_);
    // Cancelled reads can linger in reads_ until the next read or delivery, so they are left out
    // here.
    return size_t(std::count_if(reads_.begin(), reads_.end(), [](const auto &r) { return !r->completed(); }));
}

std::vector<UsbPen::Command> UsbPen::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<uint8_t> UsbPen::commandBytes() const
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> bytes;
    for (const auto &c : commands_)
        bytes.push_back(c.byte);
    return bytes;
}

void UsbPen::failRequests(uint32_t code, int count, uint32_t error)
{
    std::lock_guard lock(mutex_);
    // Replaces an earlier fault for the same code; a count of 0 turns it off.
    faults_[code] = {count, error};
}

void UsbPen::submit(const std::shared_ptr<IoRequest> &request)
{
    // A unique_lock, so that requests other than queued reads can be completed after the mutex is
    // released.
    std::unique_lock lock(mutex_);
    if (request->kind() != IoRequest::Kind::Control) {
        lock.unlock();
        request->completeWrite(kErrorInvalidFunction, 0);
        return;
    }
    auto fault = faults_.find(request->code());
    if (fault != faults_.end() && fault->second.first > 0) {
        --fault->second.first;
        const uint32_t error = fault->second.second;
        // A command made to fail is still logged, so commands() shows the attempt.
        if (request->code() == kPenCommand && !request->input().empty())
            commands_.push_back({request->input()[0], std::chrono::steady_clock::now()});
        lock.unlock();
        request->complete(error);
        return;
    }
    switch (request->code()) {
    case kPenReadMessage:
        // Without this, cancelled reads would pile up while no message arrives.
        std::erase_if(reads_, [](const auto &r) { return r->completed(); });
        reads_.push_back(request);
        deliverLocked();
        return;
    case kPenCommand: {
        if (request->input().size() != 1) {
            lock.unlock();
            request->complete(kErrorInvalidParameter);
            return;
        }
        const uint8_t byte = request->input()[0];
        commands_.push_back({byte, std::chrono::steady_clock::now()});
        if (byte == 35 && config_.answerInformation) {
            // Six zero bytes, then both addresses low byte first, 18 bytes in all: 0x001122334455
            // goes out as 55 44 33 22 11 00. The answer is queued before the command completes, so
            // a waiting read can finish first.
            std::vector<uint8_t> body(6, 0);
            for (int i = 0; i < 6; ++i)
                body.push_back(uint8_t(config_.bluetoothAddress >> (8 * i)));
            for (int i = 0; i < 6; ++i)
                body.push_back(uint8_t(config_.pairedAddress >> (8 * i)));
            ++accepted_;
            queueLocked(MakePenMessage(kMsgBtInfo, body, config_.bcdDevice));
        }
        lock.unlock();
        request->complete(kErrorSuccess);
        return;
    }
    case kPenReadSerial: {
        const auto serial = config_.serial;
        lock.unlock();
        request->complete(kErrorSuccess, serial);
        return;
    }
    case kPenReadDescriptor:
        lock.unlock();
        request->complete(kErrorSuccess, descriptor());
        return;
    default:
        lock.unlock();
        request->complete(kErrorInvalidFunction);
        return;
    }
}

void UsbPen::stopPlayback()
{
    // Asked to stop first, or join would wait for the rest of the recording.
    playback_.requestStop();
    playback_.join();
}

void UsbPen::unplugged()
{
    stopPlayback();
    std::lock_guard lock(mutex_);
    // Only lets go of the reads, without completing them; queued messages and totals stay.
    reads_.clear();
}

} // namespace pal::sim
