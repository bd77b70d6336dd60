// The device bus with the simulated pen: enumeration, handles, blocking
// requests, cancellation and removal.
#include "pal/devices.h"
#include "pal/error.h"
#include "pal/messages.h"
#include "sim/penmessages.h"
#include "sim/usbpen.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using pal::Millis;
using pal::sim::UsbPen;

namespace {

// The bus is one instance shared by all tests in the process, and tests count its devices exactly.
// TearDown therefore unplugs everything and then waits for the bus to come to rest, in that order,
// so that a removal still under way does not run into the next test.
class Bus : public ::testing::Test {
protected:
    void TearDown() override
    {
        pal::DeviceBus::instance().unplugAll();
        pal::DeviceBus::instance().waitIdle();
    }
    pal::DeviceBus &bus = pal::DeviceBus::instance();
};

pal::DeviceHandle openShared(const std::string &path)
{
    return pal::CreateFile(path, pal::kAccessRead | pal::kAccessWrite, pal::kShareRead | pal::kShareWrite);
}

// A read of one pen message on its own thread, started and left waiting.
struct PendingRead {
    // The thread captures this and writes into the members, so the object must stay where it is
    // until the read has ended. Starting in the constructor's body means that all members are
    // initialised by then. Tests look at ok, error and buffer only after a join.
    explicit PendingRead(pal::DeviceHandle h) : handle(std::move(h))
    {
        thread.start([this](const pal::StopToken &) {
            ok = pal::DeviceIoControl(handle, pal::sim::kPenReadMessage, nullptr, 0, buffer, 1060, &bytes, nullptr);
            // Fetched on the reading thread straight after the request, before another call can
            // replace it.
            error = pal::GetLastError();
        });
    }
    pal::DeviceHandle handle;
    uint8_t buffer[1060];
    uint32_t bytes = 0;
    bool ok = false;
    uint32_t error = 0;
    // Declared last, so it is destroyed first, ahead of the buffer and handle that its function
    // uses.
    pal::Thread thread;
};

// Polls about once a millisecond. The condition is tested before the clock, so one that already
// holds succeeds whatever the timeout; otherwise the result is false once the time is up, and the
// caller asserts on it.
bool waitFor(const std::function<bool()> &pred, Millis timeout = Millis(3000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pal::Sleep(Millis(1));
    }
    return true;
}

} // namespace

TEST_F(Bus, EnumerationListsInterfacesOfAClassInPlugOrder)
{
    auto first = UsbPen::create({.productId = 0x0201});
    auto second = UsbPen::create();
    auto third = UsbPen::create({.productId = 0x010C});
    // Plugged in another order than created, so that the indices below can only come from the
    // order of plugging.
    bus.plug(second);
    bus.plug(first);
    bus.plug(third);
    auto set = pal::GetDeviceInterfaces(pal::sim::kPenInterfaceClass);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->count(), 3u);
    std::string path;
    ASSERT_TRUE(set->interfacePath(0, &path));
    EXPECT_EQ(path, second->interfacePath());
    ASSERT_TRUE(set->interfacePath(2, &path));
    EXPECT_EQ(path, third->interfacePath());
    // Index 3 is one past the last of three, which is how a caller walking the set learns that it
    // has ended.
    EXPECT_FALSE(set->interfacePath(3, &path));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorNoMoreItems);
    // Still the third pen's path, so this also needs the failed call above to have left the string
    // alone.
    EXPECT_NE(path.find("vid_0a93&pid_010c"), std::string::npos);

    // Every pen also shows as a plain USB device; no pen shows as a boot loader.
    EXPECT_EQ(pal::GetDeviceInterfaces(pal::sim::kUsbDeviceInterfaceClass)->count(), 3u);
    EXPECT_EQ(pal::GetDeviceInterfaces(pal::sim::kBootLoaderInterfaceClass)->count(), 0u);

    bus.unplug(second);
    // The set is fetched anew after the removal; the pen plugged second has now moved up to index
    // 0.
    set = pal::GetDeviceInterfaces(pal::sim::kPenInterfaceClass);
    ASSERT_TRUE(set->interfacePath(0, &path));
    EXPECT_EQ(path, first->interfacePath());
}

TEST_F(Bus, EnumerationFaultsOnRequest)
{
    bus.plug(UsbPen::create());
    // A count of 1 makes just the next request fail: the one after it returns a set again.
    bus.failDeviceSets(1, pal::kErrorInvalidData);
    EXPECT_FALSE(pal::GetDeviceInterfaces(pal::sim::kPenInterfaceClass));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorInvalidData);
    auto set = pal::GetDeviceInterfaces(pal::sim::kPenInterfaceClass);
    ASSERT_TRUE(set);
    bus.failInterfaceDetails(1, pal::kErrorInsufficientBuffer);
    std::string path;
    EXPECT_FALSE(set->interfacePath(0, &path));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorInsufficientBuffer);
    // The same set answers the second time, so a failed detail request does not spoil the set it
    // was made on.
    EXPECT_TRUE(set->interfacePath(0, &path));
}

TEST_F(Bus, OpenFollowsPathsWithoutLetterCaseAndTheSharingRules)
{
    auto pen = UsbPen::create();
    bus.plug(pen);
    std::string upper = pen->interfacePath();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    auto a = openShared(upper);
    ASSERT_TRUE(a);
    auto b = openShared(pen->interfacePath());
    EXPECT_TRUE(b) << "shared opens go together";
    // An open that shares nothing conflicts with the two handles already there, even though those
    // were opened as shared.
    EXPECT_FALSE(pal::CreateFile(pen->interfacePath(), pal::kAccessRead | pal::kAccessWrite, pal::kShareNone));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorSharingViolation);
    EXPECT_FALSE(openShared(pen->interfacePath() + "\\OUT2")) << "the pen has no pipes";
    EXPECT_EQ(pal::GetLastError(), pal::kErrorFileNotFound);
    EXPECT_FALSE(openShared("\\\\?\\usb#nothing"));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorFileNotFound);

    pal::CloseHandle(a);
    pal::CloseHandle(b);
    // Now the other way round: the exclusive handle comes first, and a later open is refused
    // although it offers to share.
    auto only = pal::CreateFile(pen->interfacePath(), pal::kAccessRead | pal::kAccessWrite, pal::kShareNone);
    EXPECT_TRUE(only) << "closed handles do not count";
    EXPECT_FALSE(openShared(pen->interfacePath()));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorSharingViolation);
}

TEST_F(Bus, ABlockedReadEndsWith995WhenAnotherThreadClosesTheHandle)
{
    auto pen = UsbPen::create();
    bus.plug(pen);
    auto handle = openShared(pen->interfacePath());
    ASSERT_TRUE(handle);
    PendingRead read(handle); // the reader keeps its own copy of the handle
    // Without this wait the close could come before the read has reached the pen, and the test
    // would then not exercise a blocked request.
    ASSERT_TRUE(waitFor([&] { return pen->pendingReads() == 1; }));
    EXPECT_FALSE(read.thread.join(Millis(20))) << "the read waits for a message";

    EXPECT_TRUE(pal::CloseHandle(handle));
    // Bounded, so that a read which the close fails to end shows as a failed test and not as a
    // hang.
    ASSERT_TRUE(read.thread.join(Millis(3000)));
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, pal::kErrorOperationAborted);

    // The closed handle stays closed for every copy; a message that comes
    // later waits for the next reader.
    uint32_t bytes = 0;
    // Uses the reader's copy, not the handle that was closed. The buffer may be used again here
    // because the thread has been joined.
    EXPECT_FALSE(
        pal::DeviceIoControl(read.handle, pal::sim::kPenReadMessage, nullptr, 0, read.buffer, 1060, &bytes, nullptr));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorInvalidHandle);
    EXPECT_FALSE(pal::CloseHandle(handle));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorInvalidHandle);
    // No read is pending at this point, so the message has to be kept until the new handle asks
    // for it.
    pen->press(UsbPen::Button::Scan);
    auto again = openShared(pen->interfacePath());
    ASSERT_TRUE(pal::DeviceIoControl(again, pal::sim::kPenReadMessage, nullptr, 0, read.buffer, 1060, &bytes, nullptr));
    EXPECT_EQ(bytes, 7u);
}

TEST_F(Bus, CancelIoEndsThePendingRequestsButKeepsTheHandle)
{
    auto pen = UsbPen::create();
    bus.plug(pen);
    auto handle = openShared(pen->interfacePath());
    // Manual reset keeps the event set once it is signalled, until something resets it.
    pal::Event event(pal::Event::Mode::ManualReset);
    pal::Overlapped overlapped(&event);
    uint8_t buffer[1060];
    uint32_t bytes = 0;
    // With an overlapped structure the call does not block: it returns false with "pending" as the
    // error, which here means started, not failed. The buffer, the event and the structure must
    // live until the request has ended.
    EXPECT_FALSE(
        pal::DeviceIoControl(handle, pal::sim::kPenReadMessage, nullptr, 0, buffer, 1060, &bytes, &overlapped));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorIoPending);
    // The last argument false asks without waiting, so an unfinished request is reported as
    // incomplete.
    EXPECT_FALSE(pal::GetOverlappedResult(handle, overlapped, &bytes, false));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorIoIncomplete);
    EXPECT_FALSE(event.isSet());

    EXPECT_TRUE(pal::CancelIo(handle));
    EXPECT_TRUE(event.isSet());
    // Waiting is allowed this time and still returns, since the cancellation has already completed
    // the request. The result carries the abort error.
    EXPECT_FALSE(pal::GetOverlappedResult(handle, overlapped, &bytes, true));
    EXPECT_EQ(pal::GetLastError(), pal::kErrorOperationAborted);

    pen->battery(80, 1);
    // A plain blocking read on the same handle. It gets the battery message, so the cancelled
    // request has not swallowed it.
    EXPECT_TRUE(pal::DeviceIoControl(handle, pal::sim::kPenReadMessage, nullptr, 0, buffer, 1060, &bytes, nullptr));
    EXPECT_EQ(bytes, 14u);
    // The message type is read as a 16-bit value at byte 4.
    EXPECT_EQ(pal::sim::ReadU16(buffer, 4), pal::sim::kMsgBattery);
}

TEST_F(Bus, SeveralRequestsRunOnOneHandleAtOnce)
{
    auto pen = UsbPen::create();
    bus.plug(pen);
    auto handle = openShared(pen->interfacePath());
    PendingRead first(handle), second(handle);
    // Both reads must be waiting before the command is sent, or it would not show that requests
    // run side by side.
    ASSERT_TRUE(waitFor([&] { return pen->pendingReads() == 2; }));

    // A command goes through while both reads wait.
    const uint8_t command = 186;
    uint32_t bytes = 0;
    EXPECT_TRUE(pal::DeviceIoControl(handle, pal::sim::kPenCommand, &command, 1, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(pen->commandBytes(), (std::vector<uint8_t>{186}));

    pen->press(UsbPen::Button::Function);
    pen->release(UsbPen::Button::Function);
    first.thread.join();
    second.thread.join();
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(second.ok);
    // Which thread gets which message is not fixed, so the flag bytes are sorted: 2 and 0 passes
    // just as 0 and 2 does. Had both reads received the same message, the values would be equal
    // and the check would fail.
    std::vector<uint8_t> flags{first.buffer[6], second.buffer[6]};
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 2})) << "each read took one message of its own";
}

TEST_F(Bus, UnplugFailsRequestsWith1167BeforeTheRemovalNotice)
{
    struct Window : pal::HiddenWindow {
        std::vector<std::string> removed;
        bool OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *d) override
        {
            // Arrivals are reported through the same method, so they are filtered out here.
            if (event == pal::kDeviceRemoveComplete)
                removed.push_back(d->name);
            return true;
        }
    } window;
    ASSERT_TRUE(window.Create("W"));
    pal::RegisterDeviceNotification(window, pal::sim::kPenInterfaceClass);

    // Both orders of a removal are played: the pending read fails and the notice follows, or the
    // reverse, with 300 ms between the two steps. The errors seen afterwards must be the same
    // either way.
    for (auto order : {pal::DeviceBus::Removal::RequestsFailFirst, pal::DeviceBus::Removal::NoticeFirst}) {
        SCOPED_TRACE(order == pal::DeviceBus::Removal::NoticeFirst ? "notice first" : "requests first");
        window.removed.clear();
        pal::DispatchPending();
        auto pen = UsbPen::create();
        bus.plug(pen);
        // Takes the arrival out of the queue; otherwise the checks for a waiting message below
        // would find it and mistake it for the removal.
        pal::DispatchPending(); // its arrival
        auto handle = openShared(pen->interfacePath());
        PendingRead read(handle);
        ASSERT_TRUE(waitFor([&] { return pen->pendingReads() == 1; }));

        bus.unplug(pen, order, Millis(300));
        pal::Message m;
        if (order == pal::DeviceBus::Removal::RequestsFailFirst) {
            ASSERT_TRUE(read.thread.join(Millis(2000)));
            // Looks at the queue inside the 300 ms gap, when the read has already failed.
            EXPECT_FALSE(pal::PeekMessage(&m, false)) << "the notice comes after the gap";
        } else {
            ASSERT_TRUE(pal::WaitMessage(Millis(2000)));
            // The notice has arrived but the reader must still be blocked, so a program can hear
            // of the removal before its own request fails.
            EXPECT_FALSE(read.thread.finished()) << "the read fails after the gap";
            ASSERT_TRUE(read.thread.join(Millis(2000)));
        }
        EXPECT_EQ(read.error, pal::kErrorDeviceNotConnected);
        // The window's method runs only while messages are pumped on this thread, so the notice
        // has to be dispatched before its name can be checked.
        ASSERT_TRUE(pal::PumpUntil([&] { return !window.removed.empty(); }, Millis(2000)));
        EXPECT_EQ(window.removed.front(), pen->interfacePath());

        uint32_t bytes = 0;
        const uint8_t command = 8;
        // An old handle and a new open fail differently: the handle reports that the device is not
        // connected, while the path is simply no longer found.
        EXPECT_FALSE(pal::DeviceIoControl(handle, pal::sim::kPenCommand, &command, 1, nullptr, 0, &bytes, nullptr));
        EXPECT_EQ(pal::GetLastError(), pal::kErrorDeviceNotConnected);
        EXPECT_FALSE(openShared(pen->interfacePath()));
        EXPECT_EQ(pal::GetLastError(), pal::kErrorFileNotFound);
        // Lets this removal finish before the next round plugs in another pen.
        bus.waitIdle();
    }
    window.Destroy();
}

TEST_F(Bus, ANoticeCanNameTheInterfaceInOtherLetterCase)
{
    struct Window : pal::HiddenWindow {
        std::vector<std::string> names;
        bool OnDeviceChange(uint32_t, const pal::DeviceInterfaceBroadcast *d) override
        {
            // Records each notice without regard to its kind: index 0 is the arrival and index 1
            // the removal.
            names.push_back(d->name);
            return true;
        }
    } window;
    ASSERT_TRUE(window.Create("W"));
    pal::RegisterDeviceNotification(window, pal::sim::kPenInterfaceClass);
    auto pen = UsbPen::create({.noticeInUpperCase = true});
    bus.plug(pen);
    bus.unplug(pen);
    // Both notices wait in the queue until this call delivers them.
    pal::DispatchPending();
    ASSERT_EQ(window.names.size(), 2u);
    const std::string path = pen->interfacePath();
    EXPECT_NE(window.names[1], path);
    // The form with four iterators also compares the lengths, so a name that is only a prefix of
    // the path does not pass. Together with the check above, this shows that names from notices
    // must be compared without regard to letter case.
    EXPECT_TRUE(std::equal(window.names[1].begin(), window.names[1].end(), path.begin(), path.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }));
    window.Destroy();
}
