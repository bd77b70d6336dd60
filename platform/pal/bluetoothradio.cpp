// The platform's Bluetooth radios: the first radio and its information, the
// devices a search finds, pairing and removal, and the radios that plug
// into the stack.
#include "pal/bluetoothstack.h"

#include "pal/error.h"

#include <algorithm>

namespace pal::bt {

using detail::Stack;
using detail::stack;

namespace {
constexpr uint32_t kErrorNotFound = 1168;
} // namespace

RadioSearch FindFirstRadio(RadioHandle *radio)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (s.radios.empty()) {
        SetLastError(kErrorNoMoreItems);
        return {};
    }
    const uint64_t id = s.nextSearch++;
    s.searches[id] = s.radios.front();
    if (radio)
        *radio = s.radios.front();
    return {id};
}

bool FindRadioClose(RadioSearch search)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    auto it = s.searches.find(search.id);
    if (it == s.searches.end()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const bool fails = it->second->searchCloseFails();
    s.searches.erase(it);
    if (fails) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

uint32_t GetRadioInfo(const RadioHandle &radio, RadioInfo *info)
{
    if (!radio || !info)
        return kErrorInvalidHandle;
    if (const uint32_t error = radio->infoError())
        return error;
    *info = radio->info();
    return 0;
}

bool CloseRadio(RadioHandle &radio)
{
    if (!radio) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    radio.reset();
    return true;
}

std::vector<DeviceInfo> FindDevices(const RadioHandle &radio, const DeviceSearch &search)
{
    std::vector<DeviceInfo> found;
    if (!radio)
        return found;
    radio->searched(search);
    for (const auto &d : radio->devices()) {
        const bool unknown = !d.remembered && !d.authenticated;
        if ((search.returnAuthenticated && d.authenticated) || (search.returnRemembered && d.remembered) ||
            (search.returnConnected && d.connected) || (search.returnUnknown && search.issueInquiry && unknown))
            found.push_back(d);
    }
    return found;
}

uint32_t RemoveDevice(Address address)
{
    std::shared_ptr<RadioDevice> radio;
    {
        Stack &s = stack();
        std::lock_guard lock(s.mutex);
        if (!s.radios.empty())
            radio = s.radios.front();
    }
    return radio ? radio->remove(address) : kErrorNotFound;
}

uint32_t AuthenticateDevice(const RadioHandle &radio, Address address, const std::wstring &pin)
{
    return radio ? radio->authenticate(address, pin) : kErrorInvalidParameter;
}

void PlugRadio(const std::shared_ptr<RadioDevice> &radio)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    if (std::find(s.radios.begin(), s.radios.end(), radio) == s.radios.end())
        s.radios.push_back(radio);
}

void UnplugRadio(const std::shared_ptr<RadioDevice> &radio)
{
    Stack &s = stack();
    std::lock_guard lock(s.mutex);
    std::erase(s.radios, radio);
}

} // namespace pal::bt
