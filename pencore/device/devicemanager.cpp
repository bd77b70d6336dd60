/*
 * Follows the pen through plugging, unplugging and Bluetooth links, and runs the threads that go
 * with it. Device notifications open the pen and start a receiver, which reads USB messages and
 * passes them to the dispatcher; a second thread pops queued messages and feeds them to the image
 * library. The open handle is shared by the whole module under its own lock, while the path,
 * addresses and callbacks belong to the manager. When a pen goes, the receiver is stopped before
 * the image thread, which stays on while a Bluetooth link is up.
 */
#include "devicemanager.h"

#include "bluetoothsupport.h"
#include "dfudetector.h"

#include "corelog.h"
#include "device/dispatch.h"
#include "device/pencommands.h"
#include "imagelibadapter.h"

#include "pal/error.h"
#include "pal/system.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>

namespace korvi {

namespace {

constexpr pal::Millis kReceiverStopWait{500};
constexpr pal::Millis kImageLibStopWait{2000};
constexpr pal::Millis kConnectWait{200};
constexpr pal::Millis kReadRetryPause{10};
constexpr pal::Millis kNoAdapterPause{1000};
constexpr pal::Millis kSerialRetryPause{2};
constexpr int kSerialRetries = 100;

// The module's open pen.
struct UsbState {
    std::mutex lock;
    DeviceHandle handle;
};

UsbState &usb()
{
    // Not freed, so a thread that is still running at process exit can take the lock.
    static UsbState *s = new UsbState;
    return *s;
}

// Guards every manager's image-library stop flag.
std::mutex &imageLibStopLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

void setUsbDevice(const DeviceHandle &handle)
{
    std::lock_guard lock(usb().lock);
    usb().handle = handle;
}

char *newString(const std::string &text)
{
    // The receiver of the string owns it and must free it with delete[]; the size includes the
    // closing zero.
    char *s = new char[text.size() + 1];
    std::memcpy(s, text.c_str(), text.size() + 1);
    return s;
}

// idProduct from the device descriptor; false when it cannot be read.
bool readProductId(const DeviceHandle &handle, uint16_t *productId)
{
    // USB descriptors are little-endian, with idProduct in bytes 10 and 11: 0x34 and 0x12 give
    // 0x1234.
    uint8_t descriptor[kDeviceDescriptorSize] = {};
    if (!handle || ReadDeviceDescriptor(handle, descriptor) != 0)
        return false;
    *productId = uint16_t(descriptor[10] | descriptor[11] << 8);
    return true;
}

bool knownProduct(const DeviceHandle &handle)
{
    uint16_t product = 0;
    if (!readProductId(handle, &product))
        return false;
    for (uint16_t known : kKnownPenProducts)
        if (product == known)
            return true;
    return false;
}

// Joins a worker; after limit a log line says that it is still waited for.
void joinWorker(pal::Thread &thread, pal::Millis limit, const char *name)
{
    if (thread.join(limit))
        return;
    core_logf(kLogError, "%s did not stop within %lld ms, still waiting for it", name,
              static_cast<long long>(limit.count()));
    // This wait has no limit: the worker uses the manager's members, so going on without it would
    // let it touch freed memory.
    thread.join();
}

// A depth, not a flag: when one callback leads to another, the count goes 1, 2, 1, 0 and the outer
// one still counts as inside after the inner one has returned.
thread_local int t_insideCallback = 0;

} // namespace

bool InsideDeviceCallback()
{
    return t_insideCallback != 0;
}

DeviceCallbackScope::DeviceCallbackScope()
{
    ++t_insideCallback;
}

DeviceCallbackScope::~DeviceCallbackScope()
{
    --t_insideCallback;
}

DeviceHandle CurrentUsbDevice()
{
    std::lock_guard lock(usb().lock);
    return usb().handle;
}

bool PenCommand(uint8_t command)
{
    const DeviceHandle handle = CurrentUsbDevice();
    // Bluetooth is used only when no USB pen is open; a USB send that fails is not tried again
    // over Bluetooth.
    if (!handle)
        return BtSendByte(command);
    return SendPenCommandByte(handle, command) == 0;
}

DeviceManager *DeviceManager::Create(bool withAdapter)
{
    if (withAdapter)
        ResetScanRecording();
    auto *manager = new DeviceManager(withAdapter);
    // The firmware watcher first: a boot loader present now is flashed here.
    manager->firmwareWatcher_ = DfuDetector::Create();
    if (!manager->HiddenWindow::Create("DeviceManagerWindowClass")) {
        // The destructor also releases the firmware watcher made above.
        delete manager;
        return nullptr;
    }
    return manager;
}

void DeviceManager::Destroy(DeviceManager *manager, bool destroyWindow)
{
    if (!manager)
        return;
    // A window can be destroyed only by the thread that owns it. That road ends in PostNcDestroy,
    // which deletes the manager, so nothing may touch it afterwards; other callers delete it
    // directly.
    if (destroyWindow && manager->IsWindow() && manager->OwnerThreadId() == pal::CurrentThreadId()) {
        manager->HiddenWindow::Destroy(); // deletes the manager last
        return;
    }
    delete manager;
}

DeviceManager::~DeviceManager()
{
    // A Bluetooth link calls into the manager: it ends first.
    UninitializeBluetooth(this);
    // No worker may outlive the manager, also on the roads that leave one
    // running (a receiver that ended itself, an image thread kept for a
    // Bluetooth link), and the module's pen must not stay open behind it.
    StopUsbReceiver();
    StopImageLibThread();
    JoinRetired();
    // Needed for a pen that is open without a receiver, because StopUsbReceiver then returns
    // before its own close.
    if (CurrentUsbDevice())
        CloseUsbDevice();
    queue_.clear();
    if (notification_)
        pal::UnregisterDeviceNotification(notification_);
    // Left only when the manager is deleted without its window's final handler.
    DfuDetector::Destroy(firmwareWatcher_, false);
    penConnect_ = nullptr;
    mediaChange_ = nullptr;
    penData_ = nullptr;
    battery_ = nullptr;
}

bool DeviceManager::OnCreate()
{
    notification_ = pal::RegisterDeviceNotification(*this, kPenInterfaceClass);
    // With no pen, or more than one, the window is still created, just without an open pen.
    if (CountDeviceInterfaces(kPenInterfaceClass) != 1)
        return true; // a pen-connect callback cannot be registered yet
    if (!OpenPen())
        return true;
    core_log(kLogDebug, "Pen device connected");
    // The removal event is matched against this path; while it is empty, removals are ignored.
    if (std::string path = LastOpenedInterfacePath(); !path.empty()) {
        std::lock_guard lock(pathLock_);
        usbDevicePath_ = path;
    }
    InvertBackgroundCommand(invertBackground_);
    StartUsbThreads();
    // The receiver is started first and given a moment, so that it is there to read what the pen
    // sends after the commands below.
    pal::Sleep(kConnectWait);
    PenCommand(kCmdRequestPenInfo);
    PenCommand(kCmdAfterConnect);
    return true;
}

bool DeviceManager::OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data)
{
    if (event == pal::kDeviceArrival) {
        // While a pen is open, a further arrival is neither opened nor reported.
        if (!data || data->deviceType != pal::kDeviceTypeInterface || CurrentUsbDevice())
            return true;
        // No pen is open at this point, so several attached at once leave it unclear which to use:
        // event 2 is reported and none is opened.
        if (CountDeviceInterfaces(kPenInterfaceClass) != 1) {
            Notify(penConnect_, 2);
            return true;
        }
        if (!OpenPen())
            return true;
        core_log(kLogDebug, "Korvi USB device connected");
        if (!data->name.empty()) {
            std::lock_guard lock(pathLock_);
            usbDevicePath_ = data->name;
        }
        InvertBackgroundCommand(invertBackground_);
        Notify(mediaChange_, 0);
        // With a Bluetooth link up the client already has a connected pen, so it hears only of the
        // new medium (media event 0). Without one it gets media event 0 and then connect event 0.
        if (!btLinkUp_)
            Notify(penConnect_, 0);
        StartUsbThreads();
        PenCommand(kCmdAfterConnect);
    } else if (event == pal::kDeviceRemoveComplete) {
        core_log(kLogDebug, "Korvi device remove complete");
        if (!data || data->deviceType != pal::kDeviceTypeInterface || !CurrentUsbDevice())
            return true;
        std::string stored;
        {
            std::lock_guard lock(pathLock_);
            stored = usbDevicePath_;
        }
        core_logf(kLogDebug, "dbcc_name: %s", data->name.c_str());
        core_logf(kLogDebug, "mpUsbDevicePath: %s", stored.c_str());
        // The removal of some other interface carries another path and must not end this pen. Case
        // is ignored, as Windows device paths are not case-sensitive.
        if (stored.empty() || ::strcasecmp(stored.c_str(), data->name.c_str()) != 0)
            return true;
        StopUsbReceiver();
        CloseUsbDevice();
        // Comes after the receiver has been joined, so it can add nothing more of the removed pen
        // behind the abort.
        EndInterruptedScan();
        penBtAddress_ = 0;
        Notify(mediaChange_, 1);
        if (!btLinkUp_)
            Notify(penConnect_, 1);
    }
    return true;
}

void DeviceManager::PostNcDestroy()
{
    // The window's notifications went with it; the watcher's window goes next.
    notification_ = 0;
    // The pointer is emptied so that the destructor does not destroy the watcher a second time.
    DfuDetector::Destroy(std::exchange(firmwareWatcher_, nullptr));
    // The manager frees itself, so it must have been made with new, as Create does.
    delete this;
}

bool DeviceManager::IsCreated() const
{
    return notification_ != 0 && firmwareWatcher_ && firmwareWatcher_->IsRegistered();
}

bool DeviceManager::IsPenPresent() const
{
    return knownProduct(CurrentUsbDevice());
}

uint16_t DeviceManager::GetProductId() const
{
    uint16_t product = 0;
    return readProductId(CurrentUsbDevice(), &product) ? product : 0;
}

bool DeviceManager::OpenPen()
{
    DeviceHandle handle = OpenDeviceInterface(kPenInterfaceClass, 0);
    if (!handle)
        return false;
    // Published before the product check because CloseUsbDevice works on the module's handle; an
    // unknown product is closed and withdrawn that way.
    setUsbDevice(handle);
    if (knownProduct(handle))
        return true;
    CloseUsbDevice();
    return false;
}

void DeviceManager::CloseUsbDevice()
{
    core_log(kLogDebug, "Closing usb device");
    if (CloseDeviceHandle(CurrentUsbDevice())) {
        core_log(kLogDebug, "CloseUsbDevice() OK");
    } else {
        core_log(kLogError, "Unable to close device handle");
        corelog::LogLastErrorText();
    }
    // Forgotten even when the close failed, so the next arrival is not taken for a second pen.
    setUsbDevice({});
    {
        std::lock_guard lock(pathLock_);
        usbDevicePath_.clear();
    }
    core_log(kLogDebug, "Usb device closed");
}

void DeviceManager::StartUsbThreads()
{
    core_log(kLogDebug, "Starting usb receiver thread");
    JoinRetired();
    std::unique_ptr<pal::Thread> previous;
    {
        std::lock_guard lock(threadsLock_);
        // Taken out under the lock but joined outside it, since the old receiver may itself need
        // threadsLock_ in StopOnDeviceLost.
        previous = std::move(receiver_);
    }
    if (previous) {
        // A receiver of an earlier connect that has not been stopped.
        previous->requestStop();
        previous->join();
    }
    // Cleared only once the old receiver has ended; any earlier, it could read false and loop on.
    receiverStop_ = false;
    {
        std::lock_guard lock(threadsLock_);
        receiver_ = std::make_unique<pal::Thread>();
        receiver_->start([this](const pal::StopToken &token) {
            pal::RaiseThreadPriority();
            ReceiverBody(token);
        });
    }
    StartImageLibThread();
}

void DeviceManager::StartImageLibThread()
{
    core_log(kLogDebug, "Starting Image lib thread");
    std::lock_guard lock(threadsLock_);
    // USB and Bluetooth share one image thread, so whichever comes second finds it running and
    // keeps it.
    if (imageLib_)
        return;
    {
        // The order is threadsLock_, then the stop lock. StopImageLibThread takes them one after
        // the other, not nested, and new code must not nest them the other way round.
        std::lock_guard stopLock(imageLibStopLock());
        imageLibStop_ = false;
    }
    imageLib_ = std::make_unique<pal::Thread>();
    imageLib_->start([this](const pal::StopToken &token) {
        pal::RaiseThreadPriority();
        core_log(kLogDebug, "Image lib thread started");
        while (!ImageLibStopRequested()) {
            // Without an adapter there is nothing to feed, and the thread only sleeps in steps of
            // 1000 ms until it is stopped.
            if (withAdapter_)
                ImageLibBody();
            else
                token.sleepFor(kNoAdapterPause);
        }
        core_log(kLogDebug, "Image lib thread stopped");
    });
}

void DeviceManager::ImageLibBody()
{
    auto message = queue_.pop([this] { return ImageLibStopRequested(); });
    // Nothing popped means that the stop request ended the wait; the caller's loop then sees the
    // flag.
    if (!message)
        return;
    // One entry is one message: the consumed count is not looked at.
    int consumed = 0;
    ImageLibAdapter::ProcessData(message->data(), message->size(), &consumed, FeedRoad::UsbPen);
}

bool DeviceManager::ImageLibStopRequested() const
{
    std::lock_guard lock(imageLibStopLock());
    return imageLibStop_;
}

void DeviceManager::StopUsbReceiver()
{
    std::unique_ptr<pal::Thread> receiver;
    {
        std::lock_guard lock(threadsLock_);
        // The first caller sets the flag and takes the thread, so a second stop returns here
        // instead of joining it again.
        if (receiverStop_ || !receiver_)
            return;
        receiver = std::move(receiver_);
        core_log(kLogDebug, "Stopping usb receiver thread");
        receiverStop_ = true;
    }
    // Every wait of the receiver ends: a full queue's, the retry pause, and
    // (by the close) a read that is under way.
    queue_.wakeRoomWaiters();
    receiver->requestStop();
    if (CurrentUsbDevice())
        CloseUsbDevice();
    joinWorker(*receiver, kReceiverStopWait, "Usb receiver thread");
    if (!btLinkUp_)
        StopImageLibThread();
}

void DeviceManager::StopImageLibThread()
{
    {
        std::lock_guard lock(imageLibStopLock());
        imageLibStop_ = true;
    }
    // The flag is set before the wake-up; the other way round, the thread could check the old
    // value and go back to waiting in pop.
    queue_.wake();
    std::unique_ptr<pal::Thread> thread;
    {
        std::lock_guard lock(threadsLock_);
        thread = std::move(imageLib_);
    }
    if (thread) {
        thread->requestStop();
        joinWorker(*thread, kImageLibStopWait, "Image lib thread");
    }
    // A replugged pen's next scan must not begin with this pen's leftovers.
    if (const size_t dropped = queue_.clear())
        core_logf(kLogDebug, "Image lib thread stopped: %zu queued pen messages discarded", dropped);
}

void DeviceManager::StopOnDeviceLost()
{
    bool stopped = false;
    {
        std::lock_guard lock(threadsLock_);
        if (!receiverStop_ && receiver_) {
            core_log(kLogDebug, "Stopping usb receiver thread");
            receiverStop_ = true;
            // The caller is this receiver: it ends by itself and is joined later.
            retired_ = std::move(receiver_);
            stopped = true;
        }
    }
    if (stopped && CurrentUsbDevice())
        CloseUsbDevice();
    CloseUsbDevice();
    // The image thread goes on: what it has not fed of the pen's messages is
    // dropped with the scan they belong to.
    queue_.clear();
    EndInterruptedScan();
    Notify(penConnect_, 1);
}

void DeviceManager::EndInterruptedScan()
{
    if (!withAdapter_)
        return;
    ImageLibAdapter::AbortScan(FeedRoad::UsbPen);
    ResetScanRecording();
}

void DeviceManager::JoinRetired()
{
    std::unique_ptr<pal::Thread> retired;
    {
        std::lock_guard lock(threadsLock_);
        // Must not run on the retired thread itself, which would then wait for its own end. The
        // next USB start or the destructor gets here.
        retired = std::move(retired_);
    }
    if (retired)
        retired->join();
}

void DeviceManager::ReceiverBody(const pal::StopToken &token)
{
    core_log(kLogDebug, "Usb receiver thread started");
    // Taken once, so this thread keeps reading from the pen it was started for, even if the
    // module's handle changes.
    const DeviceHandle handle = CurrentUsbDevice();
    const bool windows2000 = pal::IsWindows2000();
    std::vector<uint8_t> buffer(MAX_USB_MSG_LEN);
    while (!receiverStop_) {
        int count = 0;
        const int error = ReadPenMessage(handle, buffer.data(), MAX_USB_MSG_LEN, &count);
        if (error == 0) {
            DispatchPenMessage(withAdapter_, *this, buffer.data(), size_t(count));
        } else if (error == int(pal::kErrorDeviceNotConnected)) {
            core_log(kLogDebug, "Usb receiver thread status DEVICE_NOT_CONNECTED");
            // On Windows 2000 the receiver cleans up itself. Elsewhere it just ends with receiver_
            // still set, and the removal event joins it and closes the pen.
            if (windows2000) {
                core_log(kLogDebug, "Usb receiver thread bSystemIsWindows2000");
                StopOnDeviceLost();
            }
            break;
        } else {
            // Any other error is taken as passing. The 10 ms pause keeps a failing read from
            // spinning, and receiverStop_ is checked again before the next one.
            token.sleepFor(kReadRetryPause);
        }
    }
    core_log(kLogDebug, "Usb receiver thread stopped");
}

void DeviceManager::Notify(std::atomic<PenConnectCallbackFunc> &callback, int event)
{
    // Loaded once, so a callback that is cleared between the test and the call cannot lead to a
    // call through null.
    if (PenConnectCallbackFunc f = callback.load()) {
        DeviceCallbackScope scope;
        f(event);
    }
}

bool DeviceManager::GetSerialNumber(char **out) const
{
    std::string text = "-----";
    if (const DeviceHandle handle = CurrentUsbDevice()) {
        uint8_t serial[6] = {};
        int count = 0;
        int error = ReadSerialNumber(handle, serial, sizeof serial, &count);
        // One read plus up to 100 retries 2 ms apart: a pen that keeps failing holds the caller
        // for at least 200 ms and leaves the dashes as the text.
        for (int retry = 0; error != 0 && retry < kSerialRetries; ++retry) {
            pal::Sleep(kSerialRetryPause);
            error = ReadSerialNumber(handle, serial, sizeof serial, &count);
        }
        if (error == 0 && (count == 6 || count == 5)) {
            // Two digits a byte: six bytes make 12 characters and the closing zero the 13th. Each
            // pair overwrites the zero of the one before, so 0x0A, 0xB3 begins as "0ab3".
            char hex[13];
            for (int i = 0; i < count; ++i)
                std::snprintf(hex + 2 * i, 3, "%.02x", serial[i]);
            text.assign(hex, size_t(2 * count));
        }
    }
    *out = newString(text);
    return true;
}

bool DeviceManager::GetVersion(char **out) const
{
    std::string text = "-----";
    uint8_t descriptor[kDeviceDescriptorSize] = {};
    if (const DeviceHandle handle = CurrentUsbDevice(); handle && ReadDeviceDescriptor(handle, descriptor) == 0) {
        char version[16];
        // The device release is stored low byte first, so byte 13 goes before the point: 0x02 in
        // byte 13 and 0x15 in byte 12 give "2.15".
        std::snprintf(version, sizeof version, "%d.%.02x", descriptor[13], descriptor[12]);
        text = version;
    }
    *out = newString(text);
    return true;
}

bool DeviceManager::InvertBackgroundCommand(bool on)
{
    if (!CurrentUsbDevice())
        return true;
    if (!PenCommand(on ? kCmdInvertBackgroundOn : kCmdInvertBackgroundOff))
        return false;
    // Remembered only after the command went out, because each later connect sends this value to
    // the pen again.
    invertBackground_ = on;
    return true;
}

void DeviceManager::OnBtInfo(uint64_t penAddress, uint64_t pairedAddress)
{
    pairedHostAddress_ = pairedAddress;
    if (CurrentUsbDevice()) {
        penBtAddress_ = penAddress;
        core_logf(kLogDebug, "Pens BT Addr: %llx\n", static_cast<unsigned long long>(penAddress));
    } else {
        // Zero stands for no known USB pen, and WcBTDevice then accepts whichever pen connects.
        penBtAddress_ = 0;
    }
}

void DeviceManager::DisconnectBt()
{
    if (const auto device = CurrentBtDevice())
        device->Disconnect();
}

void DeviceManager::OnBtLinkChanged(bool up)
{
    if (up) {
        btLinkUp_ = true;
        Notify(mediaChange_, 2);
        // A pen on USB has been reported already, so the link then shows only as media event 2.
        if (!CurrentUsbDevice())
            Notify(penConnect_, 0);
        StartImageLibThread();
        InvertBackgroundCommand(invertBackground_);
        PenCommand(kCmdAfterConnect);
        return;
    }
    btLinkUp_ = false;
    Notify(mediaChange_, 3);
    // With a pen still on USB the image thread and its scan must go on. Without a connect callback
    // the thread is also left running, and the destructor stops it.
    if (CurrentUsbDevice() || !penConnect_.load())
        return;
    Notify(penConnect_, 1);
    StopImageLibThread();
    EndInterruptedScan();
    if (withAdapter_)
        ImageLibAdapter::ResetButtons();
}

void DeviceManager::OnBtOtherPen()
{
    Notify(penConnect_, 2);
}

void DeviceManager::OnBtMessage(const uint8_t *message, size_t size)
{
    // Bluetooth messages take the same dispatcher as the USB receiver's, on the thread that
    // delivers them.
    DispatchPenMessage(withAdapter_, *this, message, size);
}

} // namespace korvi
