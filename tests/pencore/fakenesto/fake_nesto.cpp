/*
 * Answers the driver's exported C functions from one shared State that a test controls through the
 * fakenesto functions. An exported function records its call under the mutex and takes its answer
 * from the scripted results, and a registration answered with 0 stores its callback in an atomic
 * slot. The event functions then load that slot and run the callback on a short-lived thread. A
 * test therefore scripts results before the library calls in, and fires events after the library
 * has registered.
 */
#include "fake_nesto.h"

#include "KorviNesto.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// C linkage keeps the plain function names in the symbol table, and default visibility exports
// them even if the build hides symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

struct State {
    std::mutex mutex;
    std::map<std::string, int> results;
    std::vector<std::string> calls;
    bool connected = false;
    std::string serial = "FA0123456789", version = "0777@ABCDEF0";
    // The callback slots are atomic because the event threads read them without taking the mutex.
    std::atomic<KorviNestoPenConnectCallbackFunc> penConnect{nullptr};
    std::atomic<FunctionButtonCallbackFunc> functionButton{nullptr};
    std::atomic<ScanButtonCallbackFunc> scanButton{nullptr};
    std::atomic<TestDatFileCreatedCallbackFunc> dumpFile{nullptr};
    std::atomic<TestRLECreatedCallbackFunc> stream{nullptr};
};

State &state()
{
    // Allocated once and never destroyed, so threads still calling in during process exit find a
    // live mutex and maps.
    static State *s = new State;
    return *s;
}

// Records "BWSize 240 176" for the arguments "240 176", and the bare name when there are none. A
// function without a scripted result answers 0. The mutex is not recursive, so callers must not
// hold it here.
int call(const std::string &function, const std::string &arguments = {})
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back(arguments.empty() ? function : function + " " + arguments);
    const auto it = s.results.find(function);
    return it == s.results.end() ? 0 : it->second;
}

// A refused registration is recorded but leaves the earlier callback in place; a null callback
// answered with 0 empties the slot.
template <class F> int registration(const char *function, std::atomic<F> &slot, F callback)
{
    const int result = call(function, callback ? "" : "null");
    if (result == 0)
        slot = callback;
    return result;
}

// The join lets callers capture their arguments by reference. Don't hold the mutex across it: a
// callback that calls an exported function would wait for that mutex forever.
template <class F> void onThread(F &&f)
{
    std::thread(std::forward<F>(f)).join();
}

int identity(bool serial, char **out)
{
    const int result = call(serial ? "KorviNestoGetPenSerialNumber" : "KorviNestoGetPenVersion");
    // On a scripted failure the caller's pointer stays untouched.
    if (result != 0)
        return result;
    State &s = state();
    std::lock_guard lock(s.mutex);
    const std::string &text = serial ? s.serial : s.version;
    // The extra zeroed byte ends the string. The caller owns the copy and hands it back through
    // KorviNestoReleaseString.
    char *copy = static_cast<char *>(std::calloc(text.size() + 1, 1));
    std::memcpy(copy, text.data(), text.size());
    *out = copy;
    return 0;
}

} // namespace

namespace fakenesto {

// The serial number and version survive a reset, as SetIdentity last left them.
void Reset()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.results.clear();
    s.calls.clear();
    s.connected = false;
    s.penConnect = nullptr;
    s.functionButton = nullptr;
    s.scanButton = nullptr;
    s.dumpFile = nullptr;
    s.stream = nullptr;
}

void SetResult(const std::string &function, int result)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.results[function] = result;
}

std::vector<std::string> Calls()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

void ClearCalls()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
}

// Changes only what later calls see; a callback already registered hears of it through PenConnect.
void SetConnected(bool connected)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.connected = connected;
}

void SetIdentity(const std::string &serial, const std::string &version)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.serial = serial;
    s.version = version;
}

void PenConnect(int value)
{
    onThread([value] {
        // One load serves both the test and the call, so a callback cleared in between can't turn
        // into a null call.
        if (auto f = state().penConnect.load())
            f(value);
    });
}

void FunctionButton(int value)
{
    onThread([value] {
        if (auto f = state().functionButton.load())
            f(value);
    });
}

void ScanButton(int value)
{
    onThread([value] {
        if (auto f = state().scanButton.load())
            f(value);
    });
}

void StreamPiece(const std::vector<uint8_t> &piece)
{
    onThread([&piece] {
        // The pointer refers to the test's own vector, so a callback that needs the bytes later
        // must copy them.
        if (auto f = state().stream.load())
            f(piece.data(), int(piece.size()));
    });
}

void DumpFileCreated()
{
    onThread([] {
        if (auto f = state().dumpFile.load())
            f();
    });
}

} // namespace fakenesto

FAKE_API int InitializeKorviNesto(const char *callerVersion)
{
    return call("InitializeKorviNesto", callerVersion ? callerVersion : "null");
}

FAKE_API int UnInitializeKorviNesto(void)
{
    return call("UnInitializeKorviNesto");
}

FAKE_API int KorviNestoSetPenConnectCallbackFunc(KorviNestoPenConnectCallbackFunc callback)
{
    const int result = registration("KorviNestoSetPenConnectCallbackFunc", state().penConnect, callback);
    bool connected;
    {
        // Copies the flag and drops the lock before the callback runs, since the callback may call
        // functions that lock the same mutex.
        std::lock_guard lock(state().mutex);
        connected = state().connected;
    }
    // As the driver: a connected pen is reported at once, on the caller's thread.
    if (result == 0 && callback && connected)
        callback(0);
    return result;
}

FAKE_API int SetFunctionButtonCallbackFunc(FunctionButtonCallbackFunc callback)
{
    return registration("SetFunctionButtonCallbackFunc", state().functionButton, callback);
}

FAKE_API int SetScanButtonCallbackFunc(ScanButtonCallbackFunc callback)
{
    return registration("SetScanButtonCallbackFunc", state().scanButton, callback);
}

FAKE_API int SetTestDatFileCreatedCallbackFunc(TestDatFileCreatedCallbackFunc callback)
{
    return registration("SetTestDatFileCreatedCallbackFunc", state().dumpFile, callback);
}

FAKE_API int SetTestRLECreatedCallbackFunc(TestRLECreatedCallbackFunc callback)
{
    return registration("SetTestRLECreatedCallbackFunc", state().stream, callback);
}

FAKE_API int KorviNestoIsPenPresent(int16_t *productId)
{
    int result = call("KorviNestoIsPenPresent");
    bool connected;
    {
        std::lock_guard lock(state().mutex);
        connected = state().connected;
    }
    // A scripted failure wins over the missing pen: with a result of 5 set, the answer is 5
    // whether connected or not.
    if (result == 0 && !connected)
        result = NESTO_NOT_CONNECTED;
    if (productId)
        *productId = result == 0 ? NESTO_PRODUCT_ID : 0;
    return result;
}

FAKE_API int KorviNestoGetPenSerialNumber(char **serial)
{
    return identity(true, serial);
}

FAKE_API int KorviNestoGetPenVersion(char **version)
{
    return identity(false, version);
}

FAKE_API int KorviNestoReleaseString(char **string)
{
    // Recorded even for a null argument, so a test can count releases against the strings handed
    // out.
    call("KorviNestoReleaseString");
    if (string)
        std::free(*string);
    return 0;
}

FAKE_API int KorviNestoBackground(int type)
{
    return call("KorviNestoBackground", std::to_string(type));
}

FAKE_API int KorviUVCScanSettings(int type)
{
    return call("KorviUVCScanSettings", std::to_string(type));
}

FAKE_API int DebugSettings(int d1, int d2, int d3, int d4, int d5, int d6, int d7)
{
    std::string args;
    // Joins the values with single spaces: 1, 0, 0, 0, 0, 0, 2 becomes "1 0 0 0 0 0 2".
    for (int d : {d1, d2, d3, d4, d5, d6, d7})
        args += (args.empty() ? "" : " ") + std::to_string(d);
    return call("DebugSettings", args);
}

FAKE_API int BWSize(int width, int height)
{
    return call("BWSize", std::to_string(width) + " " + std::to_string(height));
}
