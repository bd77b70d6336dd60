// A host program's callbacks on libKorviCore.so for the camera pen tests:
// each callback is noted as a line with the thread it ran on.
#pragma once

#include "KorviCore.h"

#include "pal/devices.h"
#include "pal/messages.h"
#include "pal/sync.h"
#include "pal/system.h"
#include "sim/usbpen.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camerahost {

using namespace std::chrono_literals;

struct Event {
    std::string what;
    uint32_t thread;
};

class Host {
public:
    static Host &instance()
    {
        static Host host;
        return host;
    }
    void add(std::string what)
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(what), pal::CurrentThreadId()});
        cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const Event &e : events())
            out.push_back(e.what);
        return out;
    }
    size_t size() const
    {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // Index of the first event starting with prefix, counting from `from`; -1 when none.
    long find(const std::string &prefix, size_t from = 0) const
    {
        std::lock_guard lock(mutex_);
        for (size_t i = from; i < events_.size(); ++i)
            if (events_[i].what.rfind(prefix, 0) == 0)
                return long(i);
        return -1;
    }
    // Pumps the calling thread's messages until an event starting with prefix has come.
    bool waitFor(const std::string &prefix, size_t from = 0, std::chrono::milliseconds timeout = 20000ms) const
    {
        return pal::PumpUntil([&] { return find(prefix, from) >= 0; }, timeout);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

inline void onConnect(int event)
{
    Host::instance().add("connect " + std::to_string(event));
}
inline void onMedia(int event)
{
    Host::instance().add("media " + std::to_string(event));
}
inline void onButton(uint8_t button, uint8_t state)
{
    Host::instance().add("button " + std::to_string(button) + " " + std::to_string(state));
}
inline int onStart()
{
    Host::instance().add("start");
    return 5;
}
inline void onStop(int context)
{
    Host::instance().add("stop " + std::to_string(context));
}
// "image STATUS WIDTHxHEIGHT DPI", after copying the rows out as a host does.
inline int onImage(ScanImage *image, int, int status)
{
    int width = 0, height = 0, dpi = 0, raw = 0;
    GetScanImageWidth(image, &width);
    GetScanImageHeight(image, &height);
    GetScanImageResolution(image, &dpi);
    GetScanImageRawSize(image, &raw);
    std::vector<uint8_t> rows(size_t(std::max(raw, 0)));
    const bool copied = raw > 0 && WriteRawScanImage(image, rows.data(), raw) == 0;
    DestroyScanImage(image);
    Host::instance().add("image " + std::to_string(status) + " " + std::to_string(width) + "x" +
                         std::to_string(height) + " " + std::to_string(dpi) + (copied ? "" : " empty"));
    return 0;
}

// Registers every callback above.
inline bool RegisterAll()
{
    return SetPenConnectCallbackFunc(onConnect) == 0 && SetMediaChangeCallbackFunc(onMedia) == 0 &&
           SetButtonCallbackFunc(onButton) == 0 && SetScanStartCallbackFunc(onStart) == 0 &&
           SetScanStopCallbackFunc(onStop) == 0 && SetScanImageCallbackFunc(onImage) == 0;
}

// The library as a host starts it, with its logs in a temporary folder; the
// devices a test plugs in are pulled out at its end.
class HostLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        pal::test::SetRoamingDataFolder(std::filesystem::path(dir_.path().toStdString()));
        ASSERT_EQ(SetKorviCoreAPILogPath(dir_.path().toLocal8Bit().constData()), 0);
        SetKorviCoreAPILogLevel(0);
        Host::instance().clear();
    }
    void TearDown() override
    {
        UnInitializeKorviCore();
        for (const auto &device : devices_)
            if (device->plugged())
                pal::DeviceBus::instance().unplug(device);
        pal::DispatchPending();
        pal::test::ResetRoamingDataFolder();
    }
    void initialise()
    {
        char owner[KORVI_OWNER_NAME_SIZE] = "";
        ASSERT_EQ(InitializeKorviCore("1.2.6.0", "camera test", owner), 0) << "held by " << owner;
        ASSERT_TRUE(RegisterAll());
    }
    std::shared_ptr<pal::sim::UsbPen> plugUsbPen()
    {
        auto pen = pal::sim::UsbPen::create();
        devices_.push_back(pen);
        pal::DeviceBus::instance().plug(pen);
        return pen;
    }

    QTemporaryDir dir_;
    std::vector<std::shared_ptr<pal::Device>> devices_;
};

} // namespace camerahost
