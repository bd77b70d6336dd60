/* KorviNestoDll: the camera pen driver.
 *
 * The camera pen is a USB video camera with a vendor extension unit. The
 * driver finds it, follows its arrival and removal, polls its two buttons,
 * starts a scan while the scan button is held and streams each scan to the
 * host as pen messages (a button press, scan start and frame gap, one frame
 * message per camera frame, then a frame gap, button release and scan stop).
 * A stream that the pen's removal cuts off ends the same way; by then the
 * driver no longer reports the pen as connected.
 * It also offers the pen's registers, EEPROM, serial number and version.
 *
 * Every function returns a NestoResult and never blocks for the user.
 * Callbacks run on the driver's own threads unless said otherwise; a later
 * registration replaces the earlier one. Strings handed out are freed with
 * KorviNestoReleaseString.
 */
#ifndef KORVI_NESTO_H
#define KORVI_NESTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KORVI_NESTO_BUILD)
#define KORVI_NESTO_API __attribute__((visibility("default")))
#else
#define KORVI_NESTO_API
#endif

enum NestoResult {
    // clang-format off
    NESTO_OK = 0,
    NESTO_FAILURE = 1,          /* failure, refused, invalid argument or a null callback */
    NESTO_NOT_CONNECTED = 2,    /* the camera pen is not connected */
    NESTO_NOT_INITIALIZED = 3,  /* not initialised; register, EEPROM and scan functions also when not connected */
    NESTO_NOT_PROGRAMMED = 4,   /* the EEPROM area (serial number, version) is not programmed */
};
// clang-format on

/* The camera pen's product id while it is connected. */
#define NESTO_PRODUCT_ID 0x010C

/* state 0: connected, 1: gone. Also called at once on the registering thread. */
typedef int (*KorviNestoPenConnectCallbackFunc)(int state);
/* state 0: pressed, 1: released. */
typedef int (*FunctionButtonCallbackFunc)(int state);
typedef int (*ScanButtonCallbackFunc)(int state);
/* state 0: scan started, 1: scan stopped. */
typedef int (*ScanInfoCallbackFunc)(int state);
/* Stored and never called. */
typedef void (*ScanCompleteCallbackFunc)(void);
typedef void (*TestCallbackFunc)(const void *value, int a, int b, int c, int d, int e, double f);
/* Frame-callback mode: the camera sample and a 1-bit bitmap file image of its
 * black-and-white frame (null and 0 when the frame has no contrast), on the
 * streaming thread. */
typedef void (*TestImageCallbackFunc)(const uint8_t *sample, int sampleSize, const uint8_t *bitmap, int bitmapSize);
/* The one-shot frame file "IMAGE" was written, on the streaming thread. */
typedef void (*FileFrameCallback)(void);
/* The dump file "scan.dat" of a collected scan was written, on the frame thread. */
typedef void (*TestDatFileCreatedCallbackFunc)(void);
/* One piece of a streamed scan, on the stream-sender thread; valid during the call only. */
typedef void (*TestRLECreatedCallbackFunc)(const uint8_t *data, int length);

/* Life cycle and log. */
KORVI_NESTO_API int InitializeKorviNesto(const char *callerVersion);
KORVI_NESTO_API int UnInitializeKorviNesto(void);
/* 0: all lines, 1: errors only, 2: nothing; other values change nothing. */
KORVI_NESTO_API int SetKorviNestoAPILogLevel(int level);

/* Presence and identity. */
KORVI_NESTO_API int KorviNestoIsPenPresent(int16_t *productId);
KORVI_NESTO_API int KorviNestoGetPenSerialNumber(char **serial);
KORVI_NESTO_API int KorviNestoGetPenVersion(char **version);
KORVI_NESTO_API int KorviNestoReleaseString(char **string);
KORVI_NESTO_API int ConnectPen(void);
KORVI_NESTO_API int DisconnectPen(void);

/* Callback registration. */
KORVI_NESTO_API int KorviNestoSetPenConnectCallbackFunc(KorviNestoPenConnectCallbackFunc callback);
KORVI_NESTO_API int SetFunctionButtonCallbackFunc(FunctionButtonCallbackFunc callback);
KORVI_NESTO_API int SetScanButtonCallbackFunc(ScanButtonCallbackFunc callback);
KORVI_NESTO_API int SetScanInfoCallbackFunc(ScanInfoCallbackFunc callback);
KORVI_NESTO_API int SetScanCompleteCallbackFunc(ScanCompleteCallbackFunc callback);
KORVI_NESTO_API int SetTestCallbackFunc(TestCallbackFunc callback);
KORVI_NESTO_API int SetTestImageCallbackFunc(TestImageCallbackFunc callback);
KORVI_NESTO_API int SetTestDatFileCreatedCallbackFunc(TestDatFileCreatedCallbackFunc callback);
KORVI_NESTO_API int SetTestRLECreatedCallbackFunc(TestRLECreatedCallbackFunc callback);
KORVI_NESTO_API int SetFileFrameCallback(FileFrameCallback callback);

/* Capture, scan and buttons. */
KORVI_NESTO_API int ScanStart(void);
KORVI_NESTO_API int ScanStop(void);
KORVI_NESTO_API int SetAppScanStarter(int flag);
KORVI_NESTO_API int GetButtonStatus(int *status);
KORVI_NESTO_API int UseFrameCallback(int on);
KORVI_NESTO_API int FrameToBMPFile(void);
KORVI_NESTO_API int SetJpegMode(int flag);

/* Registers and EEPROM of the extension unit. */
KORVI_NESTO_API int RdReg(int bank, int reg, int *value);
KORVI_NESTO_API int WrReg(int bank, int reg, int value);
KORVI_NESTO_API int RdEEPROM(int address, uint8_t *value);
KORVI_NESTO_API int WrEEPROM(int address, int value);

/* Black-and-white conversion and stream. */
/* Window 0: 240 x 176 shrunk to 152 x 96; 1: 240 x 176; 2: 152 x 96. */
KORVI_NESTO_API int KorviUVCScanSettings(int type);
/* 0: automatic, 1: light print on dark paper, 2: dark print on light paper. */
KORVI_NESTO_API int KorviNestoBackground(int type);
KORVI_NESTO_API int BWSize(int width, int height);
KORVI_NESTO_API int SetDatFrames(int flag);
KORVI_NESTO_API int AlwaysCreateDatFile(int flag);

/* Diagnostics and tests. */
KORVI_NESTO_API int DebugSettings(int diagnostics, int keepBlackAndWhite, int keepColour, int d4, int d5, int d6,
                                  int d7);
KORVI_NESTO_API int TestMethod1(void);
KORVI_NESTO_API int TestCallbackWithParameters(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVI_NESTO_H */
