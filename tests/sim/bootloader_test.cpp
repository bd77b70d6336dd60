// The simulated boot loader at the level of raw driver requests; the
// boot-loader device class of the pen library drives it in tests/device.
#include "pal/devices.h"
#include "pal/error.h"
#include "pal/messages.h"
#include "sim/bootloader.h"
#include "sim/penmessages.h"

#include <gtest/gtest.h>

using pal::Millis;
namespace sim = pal::sim;

namespace {

class Boot : public ::testing::Test {
protected:
    void TearDown() override
    {
        pal::DeviceBus::instance().unplugAll();
        pal::DeviceBus::instance().waitIdle();
    }
    bool control(const pal::DeviceHandle &h, std::vector<uint8_t> in, std::vector<uint8_t> *out = nullptr)
    {
        uint8_t buffer[64];
        uint32_t bytes = 0;
        const bool ok = pal::DeviceIoControl(h, sim::kBootControlTransfer, in.data(), uint32_t(in.size()), buffer,
                                             sizeof buffer, &bytes, nullptr);
        if (out)
            out->assign(buffer, buffer + bytes);
        return ok;
    }
};

const std::vector<uint8_t> kGetProgress{0xA1, 7, 0, 0, 0, 0, 4, 0};
const std::vector<uint8_t> kBoot{0x21, 8, 0, 0, 0, 0, 0, 0};

} // namespace

TEST_F(Boot, TakesTheImageThroughItsPipeAndCountsProgress)
{
    auto boot = sim::BootLoader::create({.transferSize = 256, .packetSize = 64, .endpoint = 0x02});
    pal::DeviceBus::instance().plug(boot);
    auto device = pal::CreateFile(boot->interfacePath(), pal::kAccessRead | pal::kAccessWrite, pal::kShareNone);
    ASSERT_TRUE(device);
    EXPECT_FALSE(pal::CreateFile(boot->interfacePath() + "\\OUT1", pal::kAccessWrite, pal::kShareNone));
    auto pipe =
        pal::CreateFile(boot->interfacePath() + "\\OUT2", pal::kAccessRead | pal::kAccessWrite, pal::kShareNone);
    ASSERT_TRUE(pipe);

    uint8_t cfg[1024];
    uint32_t bytes = 0;
    const uint8_t index = 0;
    ASSERT_TRUE(pal::DeviceIoControl(pipe, sim::kBootReadConfiguration, &index, 1, cfg, sizeof cfg, &bytes, nullptr))
        << "the configuration is readable through the pipe as well";
    EXPECT_EQ(std::vector<uint8_t>(cfg, cfg + bytes), boot->configuration());

    const std::vector<uint8_t> data(300, 0x5A);
    uint32_t written = 0;
    ASSERT_TRUE(pal::WriteFile(pipe, data.data(), 256, &written, nullptr));
    EXPECT_EQ(written, 256u);
    ASSERT_TRUE(pal::WriteFile(pipe, data.data() + 256, 44, &written, nullptr));
    ASSERT_TRUE(pal::WriteFile(pipe, nullptr, 0, &written, nullptr));
    EXPECT_EQ(boot->transferSizes(), (std::vector<size_t>{256, 44, 0}));
    EXPECT_EQ(boot->received(), data);
    EXPECT_FALSE(pal::WriteFile(device, data.data(), 1, &written, nullptr)) << "only the pipe takes data";

    std::vector<uint8_t> progress;
    ASSERT_TRUE(control(device, kGetProgress, &progress));
    EXPECT_EQ(progress, (std::vector<uint8_t>{44, 1, 0, 0}));
    boot->freezeProgressAt(100);
    boot->setProgressAnswerSize(3);
    ASSERT_TRUE(control(device, kGetProgress, &progress));
    EXPECT_EQ(progress, (std::vector<uint8_t>{100, 0, 0}));
    EXPECT_FALSE(control(device, {0x21, 99, 0, 0, 0, 0, 0, 0})) << "an unknown class request stalls";

    const auto requests = boot->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, sim::kBootReadConfiguration);
    EXPECT_EQ(requests[0].pipe, "OUT2");
    EXPECT_EQ(requests[1].input, kGetProgress);
}

TEST_F(Boot, AStalledWriteRunsUntilItIsCancelled)
{
    auto boot = sim::BootLoader::create();
    pal::DeviceBus::instance().plug(boot);
    auto pipe =
        pal::CreateFile(boot->interfacePath() + "\\out2", pal::kAccessRead | pal::kAccessWrite, pal::kShareNone);
    ASSERT_TRUE(pipe);
    boot->stallWrites(true);
    pal::Event event(pal::Event::Mode::AutoReset);
    pal::Overlapped overlapped(&event);
    const uint8_t data[8] = {};
    uint32_t written = 0;
    EXPECT_FALSE(pal::WriteFile(pipe, data, 8, &written, &overlapped));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorIoPending);
    EXPECT_FALSE(event.wait(Millis(30)));
    pal::CancelIo(pipe);
    EXPECT_FALSE(pal::GetOverlappedResult(pipe, overlapped, &written, false));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorOperationAborted);
    EXPECT_TRUE(boot->transferSizes().empty());

    boot->stallWrites(false);
    boot->limitWrites(5);
    ASSERT_TRUE(pal::WriteFile(pipe, data, 8, &written, nullptr));
    EXPECT_EQ(written, 5u);
}

TEST_F(Boot, StartingTheFirmwareTurnsTheBootLoaderIntoAPen)
{
    struct Window : pal::HiddenWindow {
        std::vector<std::pair<uint32_t, pal::Guid>> events;
        bool OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *d) override
        {
            events.emplace_back(event, d->classGuid);
            return true;
        }
    } window;
    ASSERT_TRUE(window.Create("W"));
    pal::RegisterDeviceNotification(window, sim::kPenInterfaceClass);
    pal::RegisterDeviceNotification(window, sim::kBootLoaderInterfaceClass);

    auto boot =
        sim::BootLoader::create({.comeBackAs = sim::UsbPenConfig{.bcdDevice = 0x0300}, .bootDelay = Millis(20)});
    pal::DeviceBus::instance().plug(boot);
    auto device = pal::CreateFile(boot->interfacePath(), pal::kAccessRead | pal::kAccessWrite, pal::kShareNone);
    ASSERT_TRUE(control(device, kBoot));
    EXPECT_TRUE(boot->booted());
    ASSERT_TRUE(pal::PumpUntil([&] { return window.events.size() == 3; }, Millis(3000)));
    EXPECT_EQ(window.events[0], std::make_pair(uint32_t(pal::kDeviceArrival), sim::kBootLoaderInterfaceClass));
    EXPECT_EQ(window.events[1], std::make_pair(uint32_t(pal::kDeviceRemoveComplete), sim::kBootLoaderInterfaceClass));
    EXPECT_EQ(window.events[2], std::make_pair(uint32_t(pal::kDeviceArrival), sim::kPenInterfaceClass));
    ASSERT_TRUE(boot->returnedPen());
    EXPECT_EQ(boot->returnedPen()->config().bcdDevice, 0x0300);
    EXPECT_EQ(pal::GetDeviceInterfaces(sim::kBootLoaderInterfaceClass)->count(), 0u);
    EXPECT_EQ(pal::GetDeviceInterfaces(sim::kPenInterfaceClass)->count(), 1u);
    window.Destroy();
}
