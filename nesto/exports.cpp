// The driver's flat interface: every function answers a NestoResult and
// never throws.
#include "KorviNesto.h"

#include "driver.h"
#include "log.h"
#include "settings.h"

#include <cstdlib>

using nesto::App;

namespace {

// Each export goes through this one accessor, so all of them share the single App instance and its
// state.
App &app()
{
    return App::instance();
}

// The initialised check of the registrations and of the presence question.
bool initialisedOrLog()
{
    if (app().initialised())
        return true;
    App::LogNotInitialised();
    return false;
}

// Null is refused before the initialised check, so a null callback answers NESTO_FAILURE even
// before initialisation. A refused call leaves the slot as it was, so a callback registered this
// way cannot be cleared with null, only replaced.
template <typename Callback> int registerRefusingNull(std::atomic<Callback> &slot, Callback callback)
{
    if (!callback)
        return NESTO_FAILURE;
    if (!initialisedOrLog())
        return NESTO_NOT_INITIALIZED;
    slot = callback;
    return NESTO_OK;
}

} // namespace

extern "C" {

// The version text of the caller is ignored; the result is whatever Initialize answers.
int InitializeKorviNesto(const char *)
{
    return app().Initialize();
}

int UnInitializeKorviNesto(void)
{
    return app().Uninitialize();
}

int SetKorviNestoAPILogLevel(int level)
{
    nesto::log::SetApiLevel(level);
    return NESTO_OK;
}

// The product id is optional. When given, it is set on every path, to 0 unless the pen is
// connected, so the caller never reads a stale id.
int KorviNestoIsPenPresent(int16_t *productId)
{
    if (!initialisedOrLog()) {
        if (productId)
            *productId = 0;
        return NESTO_NOT_INITIALIZED;
    }
    // Read once, so that the id and the result agree even if the pen goes away in between.
    const bool connected = app().connected();
    if (productId)
        *productId = connected ? int16_t(nesto::kProductId) : 0;
    return connected ? NESTO_OK : NESTO_NOT_CONNECTED;
}

// ReadIdentity answers 0, 1 or 4, which are already NestoResult values and pass through unchanged.
// The text is written to the caller's pointer only on success and then belongs to the caller, who
// frees it with KorviNestoReleaseString.
int KorviNestoGetPenSerialNumber(char **serial)
{
    if (!serial)
        return NESTO_FAILURE;
    return app().ReadIdentity(true, serial);
}

int KorviNestoGetPenVersion(char **version)
{
    if (!version)
        return NESTO_FAILURE;
    return app().ReadIdentity(false, version);
}

// A pointer to null is accepted because free ignores null. The caller's variable keeps its old
// value, so it must not be handed in a second time.
int KorviNestoReleaseString(char **string)
{
    if (string)
        std::free(*string);
    return NESTO_OK;
}

// Only reports the connection; it does not try to make one.
int ConnectPen(void)
{
    return app().connected() ? NESTO_OK : NESTO_NOT_CONNECTED;
}

int DisconnectPen(void)
{
    return app().DisconnectPen();
}

int KorviNestoSetPenConnectCallbackFunc(KorviNestoPenConnectCallbackFunc callback)
{
    if (!initialisedOrLog())
        return NESTO_NOT_INITIALIZED;
    // Null is accepted here and clears the callback. The store comes before the connected check,
    // so a pen that connects after the check finds the callback already in place.
    app().penConnectCallback = callback;
    if (callback && app().connected())
        callback(0);
    return NESTO_OK;
}

int SetFunctionButtonCallbackFunc(FunctionButtonCallbackFunc callback)
{
    if (!initialisedOrLog())
        return NESTO_NOT_INITIALIZED;
    app().functionButtonCallback = callback;
    return NESTO_OK;
}

int SetScanButtonCallbackFunc(ScanButtonCallbackFunc callback)
{
    return registerRefusingNull(app().scanButtonCallback, callback);
}

int SetScanInfoCallbackFunc(ScanInfoCallbackFunc callback)
{
    return registerRefusingNull(app().scanInfoCallback, callback);
}

int SetScanCompleteCallbackFunc(ScanCompleteCallbackFunc callback)
{
    return registerRefusingNull(app().scanCompleteCallback, callback);
}

int SetTestCallbackFunc(TestCallbackFunc callback)
{
    return registerRefusingNull(app().testCallback, callback);
}

int SetTestImageCallbackFunc(TestImageCallbackFunc callback)
{
    if (!initialisedOrLog())
        return NESTO_NOT_INITIALIZED;
    // Null clears the callback. The App keeps its own copy because there may be no renderer at
    // this moment; an existing one is told directly.
    app().imageCallback = callback;
    if (auto renderer = app().renderer())
        renderer->setImageCallback(callback);
    return NESTO_OK;
}

int SetTestDatFileCreatedCallbackFunc(TestDatFileCreatedCallbackFunc callback)
{
    const int result = registerRefusingNull(app().dumpFileCallback, callback);
    // The renderer is told only after the App accepted the callback, so a refused one reaches
    // neither of them.
    if (result == NESTO_OK)
        if (auto renderer = app().renderer())
            renderer->setDumpFileCallback(callback);
    return result;
}

int SetTestRLECreatedCallbackFunc(TestRLECreatedCallbackFunc callback)
{
    const int result = registerRefusingNull(app().streamCallback, callback);
    if (result == NESTO_OK)
        if (auto renderer = app().renderer())
            renderer->setStreamCallback(callback);
    return result;
}

int SetFileFrameCallback(FileFrameCallback callback)
{
    const int result = registerRefusingNull(app().fileFrameCallback, callback);
    if (result == NESTO_OK)
        if (auto renderer = app().renderer())
            renderer->setFileFrameCallback(callback);
    return result;
}

int ScanStart(void)
{
    if (!app().connected())
        return NESTO_NOT_INITIALIZED;
    return app().ScanBegin() ? NESTO_OK : NESTO_FAILURE;
}

int ScanStop(void)
{
    if (!app().connected())
        return NESTO_NOT_INITIALIZED;
    return app().ScanEnd() ? NESTO_OK : NESTO_FAILURE;
}

int SetAppScanStarter(int flag)
{
    // Only the low byte counts: 0x100 switches the flag off, 0x101 switches it on.
    app().appScanStarter = (flag & 0xFF) != 0;
    return NESTO_OK;
}

int GetButtonStatus(int *status)
{
    // The register is read even when status is null. Failures do not change the result: they
    // arrive in the status as -4, -3 or -2, while a real register value is 0 to 255.
    const int value = app().ReadButtonRegister();
    if (status)
        *status = value;
    return NESTO_OK;
}

int UseFrameCallback(int on)
{
    if (!app().connected())
        return NESTO_NOT_CONNECTED;
    auto graph = app().graph();
    auto renderer = app().renderer();
    // Switching on starts the graph before the sensor is set up. The renderer learns the mode
    // last, after the graph was started or stopped.
    if (on) {
        if (graph)
            graph->Run();
        app().SensorSetUp();
    } else if (graph) {
        graph->Stop();
    }
    if (renderer)
        renderer->setFrameCallbackMode(on != 0);
    return NESTO_OK;
}

int FrameToBMPFile(void)
{
    if (!app().connected())
        return NESTO_NOT_CONNECTED;
    auto renderer = app().renderer();
    return renderer ? renderer->armOneShotFile() : NESTO_FAILURE;
}

int SetJpegMode(int flag)
{
    app().jpegMode = flag != 0;
    if (auto renderer = app().renderer())
        renderer->setJpegMode(flag != 0);
    return NESTO_OK;
}

int RdReg(int bank, int reg, int *value)
{
    // This check comes first, so without a pen the caller's value stays untouched; a read that
    // fails later leaves it at 0.
    if (!app().connected())
        return NESTO_NOT_INITIALIZED;
    if (!value)
        return NESTO_FAILURE;
    *value = 0;
    uint8_t byte = 0;
    if (!app().ReadXuRegister(bank, reg, &byte))
        return NESTO_FAILURE;
    *value = byte;
    return NESTO_OK;
}

int WrReg(int bank, int reg, int value)
{
    if (!app().connected())
        return NESTO_NOT_INITIALIZED;
    // Only the low byte is written: 0x1FF goes out as 0xFF.
    return app().WriteXuRegister(bank, reg, value & 0xFF) ? NESTO_OK : NESTO_FAILURE;
}

int RdEEPROM(int address, uint8_t *value)
{
    if (!app().connected())
        return NESTO_NOT_INITIALIZED;
    if (!value)
        return NESTO_FAILURE;
    *value = 0;
    return app().ReadEepromByte(address, value) ? NESTO_OK : NESTO_FAILURE;
}

int WrEEPROM(int address, int value)
{
    if (!app().connected())
        return NESTO_NOT_INITIALIZED;
    return app().WriteEepromByte(address, value & 0xFF) ? NESTO_OK : NESTO_FAILURE;
}

int KorviUVCScanSettings(int type)
{
    if (type < 0 || type > 2)
        return NESTO_FAILURE;
    if (auto renderer = app().renderer())
        renderer->setWindowType(type);
    return NESTO_OK;
}

int KorviNestoBackground(int type)
{
    // Without a renderer, or while it is busy, the request is dropped and still answers NESTO_OK,
    // so the background does not change in the middle of a scan.
    auto renderer = app().renderer();
    if (!renderer || renderer->busy())
        return NESTO_OK;
    if (type < 0 || type > 2)
        return NESTO_FAILURE;
    renderer->setBackground(type);
    return NESTO_OK;
}

int BWSize(int width, int height)
{
    // Both sizes must be positive multiples of 8. A row of 152 one-bit pixels then fills exactly
    // 19 bytes; a width of 150 is refused.
    if (width <= 0 || height <= 0 || width % 8 != 0 || height % 8 != 0)
        return NESTO_FAILURE;
    nesto::settings().bwWidth = width;
    nesto::settings().bwHeight = height;
    return NESTO_OK;
}

int SetDatFrames(int flag)
{
    // Chooses how finishScan ends a scan: on, it waits for the sender's trailer; off, it writes
    // the dump file.
    nesto::settings().streamFrames = flag != 0;
    return NESTO_OK;
}

int AlwaysCreateDatFile(int flag)
{
    nesto::settings().alwaysDump = flag != 0;
    return NESTO_OK;
}

// The last four parameters are ignored. The two keep flags have an effect on the frame thread only
// while diagnostics is on as well.
int DebugSettings(int diagnostics, int keepBlackAndWhite, int keepColour, int, int, int, int)
{
    nesto::settings().diagnostics = (diagnostics & 0xFF) != 0;
    nesto::settings().keepBlackAndWhite = (keepBlackAndWhite & 0xFF) != 0;
    nesto::settings().keepColour = (keepColour & 0xFF) != 0;
    return NESTO_OK;
}

int TestMethod1(void)
{
    return NESTO_OK;
}

int TestCallbackWithParameters(void)
{
    // Static, so the pointer given to the callback stays valid after the call returns.
    static const int value = 77;
    // Loaded once, so the pointer that was checked is the one called, even if another thread
    // registers a new one meanwhile.
    if (TestCallbackFunc callback = app().testCallback.load())
        callback(&value, 320700, 0, 240, 320, 32, 120.623652365);
    return NESTO_OK;
}

} // extern "C"
