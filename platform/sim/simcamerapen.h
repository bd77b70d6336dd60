// The simulated camera pen: a USB video camera with a vendor extension unit.
//
// On the device bus it shows a plain USB device interface (whose arrival and
// removal the driver's notification window hears) and a video-input
// interface (which the capture enumeration lists). Bound, it is a capture
// filter with a topology whose device-specific node is the extension unit.
//
// Extension unit: one property (set kPenPropertySet, id 2) of a 64-byte
// buffer. A set whose byte 0 is below 0x80 writes register (bank byte 0,
// register byte 1) with byte 3; a set with byte 0 at 0x80 or above selects
// register (byte 0 - 0x80, byte 1) for reading; a get answers the selected
// register in byte 3. Bank 0 holds the button status (0x22) and the EEPROM
// command interface (0xB1/0xB2 address, 0xB3 data, 0xB4 data read, 0xB8
// command: 1 write, 2 read, reads non-zero while busy). The pen checks the
// protocol (set, id, flags, node) and counts requests of one thread that
// fall inside another thread's register read or EEPROM access.
//
// Frames go to the renderer of a running graph: stepped by the test
// (deliverSample, on the calling thread) or on the pen's own frame clock.
#pragma once

#include "camera/capture.h"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <thread>

namespace pal::camera {

// The extension unit's property set.
inline constexpr Guid kPenPropertySet{0xDD880F8A, 0x1CBA, 0x4954, {0x8A, 0x25, 0xF7, 0x87, 0x59, 0x67, 0xF0, 0xF7}};
inline constexpr uint32_t kPenPropertyId = 2;

struct SimCameraConfig {
    uint16_t vendorId = 0x0A93;
    uint16_t productId = 0x010C;
    bool upperCaseNames = false; // interface paths in upper case (else lower case)
    // Node types in order; nullopt: the filter has no topology information.
    std::optional<std::vector<Guid>> topology =
        std::vector<Guid>{kNodeTypeCameraTerminal, kNodeTypeVideoProcessing, kNodeTypeDevSpecific};
    std::vector<MediaType> mediaTypes = {{FormatType::VideoInfo, Subtype::Mjpg, 320, 240},
                                         {FormatType::VideoInfo, Subtype::Rgb24, 320, 240}};
    int bindFailures = 0; // binds that fail before one succeeds; -1: every bind fails
    uint8_t buttons = 0x42;
    uint8_t identityStatus = 0x01;        // EEPROM 0x3012
    std::string serial = "0123456789AB";  // EEPROM 0x3018, 12 bytes
    std::string version = "0102@A3B4C5F"; // EEPROM 0x30AC, 12 bytes
    int eepromBusyPolls = 0;              // the command register reads non-zero this often after a command; -1: always
};

class SimCameraPen : public CaptureDevice {
public:
    struct Request {
        uint32_t thread;
        bool set;
        bool ok;
        std::array<uint8_t, 4> data; // bytes 0 to 3 (of the reply for a get)
        std::chrono::steady_clock::time_point at;
    };
    struct RegisterWrite {
        int bank, reg, value;
        friend bool operator==(const RegisterWrite &, const RegisterWrite &) = default;
    };
    // Sample n of the frame clock (n counts the clock's ticks while streaming);
    // nullopt sends nothing at that tick.
    using SampleSource = std::function<std::optional<std::vector<uint8_t>>(int n)>;

    static std::shared_ptr<SimCameraPen> create(SimCameraConfig config = {});
    ~SimCameraPen() override;

    // The device bus.
    std::vector<Interface> interfaces() const override;
    void submit(const std::shared_ptr<IoRequest> &request) override;
    void unplugged() override;
    void plug();
    void unplug(DeviceBus::Removal order = DeviceBus::Removal::RequestsFailFirst);
    std::string usbInterfacePath() const;

    // Capture.
    std::string captureInterfacePath() const override;
    std::shared_ptr<CaptureFilter> Bind() override;
    int binds() const;

    // Registers and EEPROM.
    uint8_t reg(int bank, int reg) const;
    void setReg(int bank, int reg, uint8_t value);
    void setButtons(uint8_t status) { setReg(0, 0x22, status); }
    uint8_t eeprom(int address) const;
    void setEeprom(int address, uint8_t value);
    // The next reads of the address answer these values, then the stored one.
    void scriptEepromReads(int address, std::vector<uint8_t> values);
    void setEepromBusyPolls(int polls);

    // A register request as the video-class driver passes it on (a set or a
    // get of the 64-byte buffer), without the capture filter's property
    // protocol; false when it fails (a fault set up below).
    bool extensionUnitRequest(bool set, uint8_t *data, uint32_t size);

    // Faults: after `after` further requests of the kind, the next count fail.
    void failSets(int count, int after = 0);
    void failGets(int count, int after = 0);

    std::vector<Request> requests() const;
    void clearRequests();
    // The plain register writes (sets below 0x80) in order.
    std::vector<RegisterWrite> registerWrites() const;
    // Requests that fell into another thread's register read or EEPROM access.
    int interleavings() const;
    // Waits until the button status register (bank 0, 0x22) has been read
    // whole (select, then get) since the time; false after the timeout.
    bool waitButtonRead(std::chrono::steady_clock::time_point since, Millis timeout) const;

    // Frames.
    bool streaming() const;
    std::optional<MediaType> streamingType() const;
    bool waitStreaming(bool on, Millis timeout) const;
    // Hands one sample to the renderer on the calling thread; the renderer's
    // answer, or -1 when the pen is not streaming.
    int deliverSample(std::span<const uint8_t> sample);
    void startFrameClock(std::chrono::microseconds period, SampleSource source);
    void stopFrameClock();
    // Samples handed to the renderer so far.
    int samplesDelivered() const;

private:
    class Filter;
    explicit SimCameraPen(SimCameraConfig config);
    bool ksProperty(const KsNodeProperty &property, uint8_t *data, uint32_t size, uint32_t *returned);
    // A request that passed (valid) or failed the protocol: logged, faults applied.
    bool unitRequestLocked(bool valid, bool set, uint8_t *data, uint32_t size);
    std::optional<std::vector<Guid>> topology() const;
    std::vector<MediaType> mediaTypes() const;
    bool startStreaming(const void *owner, const MediaType &type, std::shared_ptr<VideoRendererBase> renderer);
    // Stops the stream of that filter (any stream when owner is null).
    void stopStreaming(const void *owner);
    void noteRequestLocked(uint32_t thread, uint8_t bank, uint8_t reg);
    void writeRegisterLocked(uint8_t bank, uint8_t reg, uint8_t value);
    int devSpecificNode() const;
    void clockLoop();

    const SimCameraConfig config_;
    const uint32_t instance_;

    mutable std::mutex mutex_;
    std::vector<uint8_t> registers_; // 128 banks of 256
    std::vector<uint8_t> eeprom_;    // 64 KiB
    std::map<int, std::deque<uint8_t>> scriptedReads_;
    int busyPolls_;
    int busy_ = 0;
    int selectedBank_ = 0, selectedReg_ = 0;
    int setSkip_ = 0, setFail_ = 0, getSkip_ = 0, getFail_ = 0;
    int binds_ = 0, bindFailuresLeft_;
    std::vector<Request> requests_;
    std::vector<RegisterWrite> writes_;
    uint32_t readOwner_ = 0;   // thread between the select and the get of a read
    uint32_t eepromOwner_ = 0; // thread inside an EEPROM access
    int interleavings_ = 0;

    mutable std::recursive_mutex streamMutex_;
    mutable std::condition_variable_any streamCv_;
    std::shared_ptr<VideoRendererBase> renderer_;
    const void *streamOwner_ = nullptr;
    std::optional<MediaType> streamingType_;
    int delivered_ = 0;

    std::mutex clockMutex_;
    std::condition_variable clockCv_;
    bool clockStop_ = false;
    std::chrono::microseconds period_{8333};
    SampleSource source_;
    std::thread clock_;
};

} // namespace pal::camera
