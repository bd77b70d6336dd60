#include "corestate.h"

#include "camerapen.h"
#include "corelog.h"
#include "named_mutex.h"
#include "pal/simulation.h"
#include "pal/system.h"

#include <strings.h>

namespace korvi {

namespace {

constexpr const char *kCallerVersion = "1.2.6.0";

// The library's application object: made when the library is loaded, and on
// unload it ends a library still initialised and unmaps the guard.
struct ModuleObject {
    ModuleObject()
    {
        CoreState::Get();
        // Made now, the image library's mutex registry outlives this object,
        // whose end may still stop the image library.
        named_mutex_open_handles("");
        pal::simulation::StartControlFromEnvironment();
    }
    ~ModuleObject()
    {
        pal::simulation::StopControl();
        CoreState::Get().Unload();
    }
};
ModuleObject moduleObject;

} // namespace

CoreState &CoreState::Get()
{
    // Never destroyed: the module object ends it in a controlled way first.
    static CoreState *state = new CoreState;
    return *state;
}

CoreState::CoreState()
{
    guard_.Open();
}

bool NotInitialised()
{
    if (CoreState::Get().IsInitialised())
        return false;
    core_log(kLogError, "KorviCore is not initialized");
    return true;
}

int CoreState::InitializeKorviCore(const char *callerVersion, const char *ownerName, char *ownerOut)
{
    std::lock_guard lifecycle(lifecycle_);
    // The per-user folder, on every call; nothing is written into it.
    if (auto folder = pal::RoamingPath("\\Brantel\\KorviCore\\"))
        pal::CreateFolders(*folder);
    if (initialised_) {
        core_log(kLogDebug, "KorviCore is already initialized");
        return KORVI_OK;
    }
    if (!callerVersion || ::strcasecmp(callerVersion, kCallerVersion) != 0) {
        core_log(kLogError, "Failed to initialize, using wrong version of KorviCore.dll");
        return KORVI_WRONG_VERSION;
    }
    switch (guard_.TryTake(ownerName, ownerOut)) {
    case OwnerGuard::Take::Held:
        core_log(kLogError, "Failed to initialize API, API is used by another process");
        return KORVI_FAILED;
    case OwnerGuard::Take::Unavailable:
        core_log(kLogError, "Failed to initialize API, the one-process guard is not usable");
        return KORVI_NOT_INITIALIZED;
    case OwnerGuard::Take::Taken:
        break;
    }
    if (Initialize()) {
        core_log(kLogDebug, "KorviCore initialized");
        return KORVI_OK;
    }
    ReleaseObjects(false);
    guard_.Release();
    core_log(kLogError, "KorviCore failed to initialize");
    return KORVI_FAILED;
}

bool CoreState::IsPenPresent(uint16_t *productId)
{
    if (cameraBound_ && camerapen::IsPresent(productId))
        return true;
    bool present = false;
    const auto ask = [&](DeviceManager &m) {
        present = m.IsPenPresent();
        *productId = m.GetProductId();
    };
    *productId = 0;
    if (WithDeviceManager(ask))
        return present;
    // Not initialised: no initialisation may run meanwhile.
    std::lock_guard lifecycle(lifecycle_);
    if (WithDeviceManager(ask))
        return present;
    DeviceManager *manager = DeviceManager::Create(false);
    if (!manager)
        return false;
    ask(*manager);
    present = present && manager->IsCreated();
    manager->StopUsbReceiver();
    DeviceManager::Destroy(manager);
    return present;
}

bool CoreState::Initialize()
{
    core_log(kLogError, "Failed to initialize OCR, Intentionally skipped");
    {
        std::unique_lock lock(objects_);
        adapter_ = std::make_unique<ImageLibAdapter>();
    }
    if (!adapter_->Init()) {
        core_log(kLogError, "Failed to initialize API, Image library initialization failed");
        return false;
    }
    DeviceManager *manager = DeviceManager::Create();
    {
        std::unique_lock lock(objects_);
        deviceManager_ = manager;
    }
    if (!manager || !manager->IsCreated()) {
        core_log(kLogError, "Failed to initialize API, device manager initialization failed");
        return false;
    }
    // Without the camera pen driver the library runs with the USB pen only;
    // that is no failure.
    if (camerapen::Bind())
        cameraBound_ = true;
    initialised_ = true;
    return true;
}

void CoreState::ReleaseObjects(bool unloading)
{
    DeviceManager *manager = nullptr;
    {
        std::unique_lock lock(objects_);
        manager = deviceManager_;
        deviceManager_ = nullptr;
    }
    if (manager) {
        manager->DisconnectBt();
        manager->StopUsbReceiver();
        core_log(kLogDebug, "pre DestroyWindow");
        // At unload the thread that owns the window may be gone, or its
        // message queue already taken down: the manager is only deleted.
        DeviceManager::Destroy(manager, !unloading);
        core_log(kLogDebug, "post DestroyWindow");
    }
    std::unique_ptr<ImageLibAdapter> adapter;
    {
        std::unique_lock lock(objects_);
        adapter = std::move(adapter_);
    }
    if (adapter)
        adapter->Exit();
    // Last, so that the camera pen's scans find the image library closed and
    // its callbacks no device manager; the flag stays set.
    if (cameraBound_)
        camerapen::Unbind();
}

int CoreState::UnInitializeKorviCore()
{
    if (InsideImageLibrary()) {
        // Ending the library from inside one of its own callbacks would pull
        // the image library away under the message it is handling.
        core_log(kLogError, "UnInitializeKorviCore refused: called from a scan callback");
        return KORVI_FAILED;
    }
    if (InsideDeviceCallback()) {
        // The device manager's threads cannot join themselves, nor its window
        // be destroyed inside its own handler.
        core_log(kLogError, "UnInitializeKorviCore refused: called from a pen callback");
        return KORVI_FAILED;
    }
    std::lock_guard lifecycle(lifecycle_);
    if (!initialised_) {
        core_log(kLogDebug, "KorviCore is already uninitialized");
        return KORVI_OK;
    }
    initialised_ = false;
    ReleaseObjects(false);
    guard_.Release();
    core_log(kLogDebug, "KorviCore uninitialized");
    return KORVI_OK;
}

void CoreState::Unload()
{
    std::lock_guard lifecycle(lifecycle_);
    if (initialised_) {
        initialised_ = false;
        ReleaseObjects(true);
    }
    guard_.Close();
}

bool CoreState::GetPenSerialNumber(char **out)
{
    return GetPenText(true, out);
}

bool CoreState::GetPenVersion(char **out)
{
    return GetPenText(false, out);
}

bool CoreState::GetPenText(bool serial, char **out)
{
    if (const std::optional<bool> camera = camerapen::Identity(serial, out))
        return *camera;
    bool ok = false;
    WithDeviceManager([&](DeviceManager &m) { ok = serial ? m.GetSerialNumber(out) : m.GetVersion(out); });
    return ok;
}

bool CoreState::SendBlockToImageLib(const uint8_t *data, int length)
{
    return ImageLibAdapter::SendBlock(data, length);
}

bool CoreState::SendRecordingToImageLib(const uint8_t *data, int length)
{
    return ImageLibAdapter::SendRecording(data, length);
}

namespace test {
void UseGuardName(const std::string &baseName)
{
    CoreState &core = CoreState::Get();
    std::lock_guard lifecycle(core.lifecycle_);
    SetGuardBaseName(baseName);
    if (!core.guard_.Holding())
        core.guard_.Close();
}
} // namespace test

} // namespace korvi
