// The simulated USB pen on the device bus.
//
// It answers the pen driver's four requests: the device descriptor, the
// serial number, a command byte (logged with its time) and a read, which
// completes with exactly one pen message, or waits until one is there.
// Messages come from the test (buttons, battery, text, any raw message) or
// from a recorded scan played back by its frame timestamps, as fast as the
// reads take them, or stepped by the test.
#pragma once

#include "pal/devices.h"
#include "sim/ids.h"

#include <chrono>
#include <deque>
#include <map>
#include <string_view>

namespace pal::sim {

struct UsbPenConfig {
    uint16_t vendorId = kVendorId;
    uint16_t productId = 0x0103;
    uint16_t bcdDevice = 0x0261;
    std::vector<uint8_t> serial{0x12, 0x34, 0x56, 0x78, 0x9A};
    // The pen's answer to the pen-information command (35).
    bool answerInformation = true;
    uint64_t bluetoothAddress = 0x001122334455;
    uint64_t pairedAddress = 0;
    // Notifications name the interface in upper case (the stored path is lower case).
    bool noticeInUpperCase = false;
};

class UsbPen : public Device {
public:
    enum class Button { Scan = 1, Function = 2 };
    enum class Pace {
        Recorded, // frames at the distances of their timestamps
        Fast,     // every message at once: the reads decide the pace
        Stepped,  // held until step() releases them
    };
    struct Command {
        uint8_t byte;
        std::chrono::steady_clock::time_point at;
    };

    static std::shared_ptr<UsbPen> create(UsbPenConfig config = {});
    ~UsbPen() override;

    const UsbPenConfig &config() const { return config_; }
    std::string interfacePath() const;

    // One message for the reads; false (nothing queued) when it is empty or
    // longer than a pen can send (1060 bytes).
    bool send(std::vector<uint8_t> message);
    void press(Button button);
    void release(Button button);
    void battery(uint32_t level, uint32_t charging);
    void debugText(std::string_view text);
    void timeTrace(std::span<const uint32_t> words);

    // Plays a recorded scan (messages back to back). False, with nothing
    // queued, when it does not split into whole messages of at most 1060 bytes.
    bool play(std::span<const uint8_t> recordedScan, Pace pace);
    // Stepped pace: releases up to count held messages; returns how many.
    size_t step(size_t count);
    size_t held() const;
    // Messages handed out by reads so far, and a wait until every message
    // sent or played has been read.
    size_t delivered() const;
    bool waitDelivered(Millis timeout);
    // Reads waiting for a message right now.
    size_t pendingReads() const;

    std::vector<Command> commands() const;
    std::vector<uint8_t> commandBytes() const;

    // Faults: the next count requests of the code fail with error.
    void failRequests(uint32_t code, int count, uint32_t error = 31);
    void failReads(int count, uint32_t error = 31) { failRequests(kPenReadMessage, count, error); }

    // Device side.
    std::vector<Interface> interfaces() const override;
    void submit(const std::shared_ptr<IoRequest> &request) override;
    void unplugged() override;

private:
    explicit UsbPen(UsbPenConfig config);
    void queueLocked(std::vector<uint8_t> message);
    void deliverLocked();
    std::vector<uint8_t> descriptor() const;
    void stopPlayback();

    const UsbPenConfig config_;
    const uint32_t instance_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> ready_;
    std::deque<std::vector<uint8_t>> held_;
    std::deque<std::shared_ptr<IoRequest>> reads_;
    std::vector<Command> commands_;
    std::map<uint32_t, std::pair<int, uint32_t>> faults_;
    uint8_t buttons_ = 0;
    size_t accepted_ = 0;
    size_t delivered_ = 0;
    Thread playback_;
};

} // namespace pal::sim
