// The platform's Bluetooth: the local radio, the device search, pairing,
// and RFCOMM stream sockets with their network events.
//
// The stack lives in this process. Radios are devices that plug into it (the
// simulated radio of the tests is one); the product plugs none, so no radio
// is ever found and no RFCOMM socket can be made. A socket is a number of
// the stack's own table, never a file descriptor, so a closed socket cannot
// turn into another file. A connection is a local stream pair whose far end
// belongs to the device side (a simulated pen).
//
// Network events follow the socket-event model: a socket is selected for a
// set of events (read, accept, close) on a SocketEvent, a wait returns the
// first of several events that is set or has a selected socket with an event
// pending, and EnumNetworkEvents tells which events are pending.
#pragma once

#include "pal/guid.h"
#include "pal/sync.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pal::bt {

using Address = uint64_t; // 48 bits in the low bits
using Socket = int;
inline constexpr Socket kInvalidSocket = -1;
inline constexpr int kSocketError = -1;
inline constexpr int kMaxBacklog = 0x7fffffff;
inline constexpr uint16_t kSocketVersion22 = 0x0202;

// Socket error numbers (LastSocketError).
enum : int {
    kWsaInvalidArgument = 10022,
    kWsaWouldBlock = 10035,
    kWsaNotSocket = 10038,
    kWsaAddressFamilyNotSupported = 10047,
    kWsaAddressInUse = 10048,
    kWsaNetworkDown = 10050,
    kWsaConnectionAborted = 10053,
    kWsaConnectionReset = 10054,
    kWsaNotConnected = 10057,
    kWsaShutdown = 10058,
    kWsaVersionNotSupported = 10092,
    kWsaNotInitialised = 10093,
};
int LastSocketError();
void SetLastSocketError(int error);

// Network events and what each reports.
enum : uint32_t { kFdRead = 0x01, kFdAccept = 0x08, kFdClose = 0x20 };
struct NetworkEvents {
    uint32_t events = 0;
    int readError = 0;
    int acceptError = 0;
    int closeError = 0;
};

// The socket library: Startup(2.2) before use, Cleanup once for each Startup.
int Startup(uint16_t version);
int Cleanup();

// An auto-reset event that sockets can be selected on.
class SocketEvent {
public:
    SocketEvent();
    ~SocketEvent();
    SocketEvent(const SocketEvent &) = delete;
    SocketEvent &operator=(const SocketEvent &) = delete;
    void set();
    void reset();
    int fd() const { return fd_; }

private:
    int fd_;
};

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;
// Waits until one of the events is set (which resets it) or a socket selected
// on it has a selected event pending: the lowest such index, kWaitTimeout or
// kWaitFailed.
int WaitForEvents(std::span<SocketEvent *const> events, Millis timeout);

// RFCOMM stream sockets. Each call returns 0 (or the socket) or
// kSocketError / kInvalidSocket with LastSocketError set.
Socket OpenRfcommSocket();
int SetAuthenticate(Socket socket, bool required);
// Address 0 is any local radio, channel 0 any free channel.
int Bind(Socket socket, Address address, uint32_t channel);
int GetSockName(Socket socket, Address *address, uint32_t *channel);
int Listen(Socket socket, int backlog);
// A mask of 0 ends the selection.
int EventSelect(Socket socket, SocketEvent *event, uint32_t mask);
// Which selected events are pending; resets the event.
int EnumNetworkEvents(Socket socket, SocketEvent *event, NetworkEvents *out);
Socket Accept(Socket socket, Address *peer);
// A non-blocking receive: bytes, 0 when the peer has closed, or kSocketError
// (kWsaWouldBlock when nothing is there yet).
int Recv(Socket socket, void *buffer, int size);
int Send(Socket socket, const void *data, int size);
enum class Shut { Send, Receive, Both };
int Shutdown(Socket socket, Shut how);
int CloseSocket(Socket socket);

// A service in the Bluetooth name space.
struct ServiceRecord {
    Guid serviceClass;
    std::string instanceName;
    std::string comment;
    Address localAddress = 0;
    uint32_t channel = 0;
    bool authenticate = false; // the listening socket asks for authentication
};
int RegisterService(const ServiceRecord &record);

// The local radio and the devices it knows.
struct RadioInfo {
    Address address = 0;
    std::wstring name;
};
struct DeviceInfo {
    Address address = 0;
    std::wstring name;
    bool connected = false;
    bool remembered = false;
    bool authenticated = false;
};
struct DeviceSearch {
    bool returnAuthenticated = false;
    bool returnRemembered = false;
    bool returnUnknown = false;
    bool returnConnected = false;
    bool issueInquiry = false;
    uint8_t timeoutMultiplier = 0;
};

class RadioDevice;
using RadioHandle = std::shared_ptr<RadioDevice>;
struct RadioSearch {
    uint64_t id = 0; // 0: no search
};
// The first radio; an empty search (last error kErrorNoMoreItems) when there is none.
RadioSearch FindFirstRadio(RadioHandle *radio);
bool FindRadioClose(RadioSearch search);
uint32_t GetRadioInfo(const RadioHandle &radio, RadioInfo *info);
bool CloseRadio(RadioHandle &radio);
// The devices a search finds on the radio.
std::vector<DeviceInfo> FindDevices(const RadioHandle &radio, const DeviceSearch &search);
// 0 or an error code.
uint32_t RemoveDevice(Address address);
// 0 or the authentication's error code.
uint32_t AuthenticateDevice(const RadioHandle &radio, Address address, const std::wstring &pin);

// The device side: a radio on the stack.
class RadioDevice {
public:
    virtual ~RadioDevice() = default;
    virtual RadioInfo info() const = 0;
    virtual uint32_t infoError() const { return 0; }
    virtual bool searchCloseFails() const { return false; }
    // Every device the radio remembers or can find; the search picks.
    virtual std::vector<DeviceInfo> devices() const = 0;
    virtual void searched(const DeviceSearch &) {}
    virtual uint32_t authenticate(Address address, const std::wstring &pin) = 0;
    virtual uint32_t remove(Address address) = 0;
};
void PlugRadio(const std::shared_ptr<RadioDevice> &radio);
void UnplugRadio(const std::shared_ptr<RadioDevice> &radio);

// The device side of a connection: a pen connects to the service registered
// for the class; its end of the stream (a file descriptor the caller owns),
// or -1 when nothing listens for it.
int ConnectToService(const Guid &serviceClass, Address from);
std::vector<ServiceRecord> RegisteredServices();

namespace test {
enum class Call { Socket, SetSockOpt, Bind, GetSockName, SetService, Listen, EventSelect };
// The next call of the kind fails with the error.
void FailNext(Call call, int error);
void ClearFailures();
// Sockets still open, and the library's start count.
size_t OpenSockets();
int StartupCount();
} // namespace test

} // namespace pal::bt
