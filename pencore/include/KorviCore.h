/* KorviCore: the pen library's flat interface.
 *
 * A host program initialises the library, registers its callbacks and then
 * receives finished scan images, button presses and connection changes. Every
 * function returns an int result (KorviApiResult) unless stated otherwise;
 * records (ScanSettings, ScanImage, PenData) are made by the library and
 * reached only through pointers. Strings handed out by the library are freed
 * with KorviCoreReleaseString.
 *
 * The library serves the USB pen and the camera pen (through the camera pen
 * driver libKorviNestoDll.so, which it starts with itself).
 *
 * Callbacks run on the library's threads:
 *  - pen connect and media change of the USB pen: on the thread that called
 *    InitializeKorviCore, while it dispatches its messages; of the camera
 *    pen: on a thread of the camera pen driver, pen connect first;
 *  - scan start, scan stop, scan image, button, coordinates and support log:
 *    on the thread that feeds the scan image library (the library's image
 *    thread, the camera pen driver's thread, or the host's own thread inside
 *    SendDATBlock and ResendPenDataToImageLib); the camera pen's buttons on
 *    threads of its driver;
 *  - battery: on the library's USB receiver thread;
 *  - pen data: for the USB pen on the receiver thread (before or after the
 *    scan's image), for the camera pen on the driver's stream thread (before
 *    the scan's image).
 * A callback must not call UnInitializeKorviCore. InitializeKorviCore and
 * UnInitializeKorviCore are called on the same thread; every other function
 * may be called from any thread.
 *
 * This header compiles as C and as C++.
 */
#ifndef KORVICORE_H
#define KORVICORE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(KORVICORE_BUILDING)
#define KORVI_API __attribute__((visibility("default")))
#else
#define KORVI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of nearly every function. */
enum KorviApiResult {
    KORVI_OK = 0,
    KORVI_FAILED = 1,          /* failure; a refused null callback; the pen held by another program */
    KORVI_NOT_INITIALIZED = 2, /* the library is not initialised; also: the one-process guard
                                  could not be had (InitializeKorviCore) */
    KORVI_WRONG_VERSION = 3,   /* InitializeKorviCore only */
    KORVI_NOT_IN_USE = 4       /* EnableBarCode, SetBarCodeCallbackFunc */
};

/* What the scan-image and support-log callbacks receive as the scan status. */
enum KorviScanStatus {
    KORVI_SCAN_OK = 0,
    KORVI_SCAN_OUT_OF_MEMORY = 1,
    KORVI_SCAN_TOO_LONG_LINE = 2,
    KORVI_SCAN_DIRECTION_CHANGE = 3,
    KORVI_SCAN_NO_FRAMES_RECEIVED = 4,
    KORVI_SCAN_INTERNAL_ERROR = 5,
    KORVI_SCAN_BAD_IMAGE_MODE = 6,
    KORVI_SCAN_ABORT = 7 /* the scan was cut off by its pen's removal: the image has no
                            pixels, and nothing of the scan comes later */
};

/* The caller version InitializeKorviCore expects. */
#define KORVI_CORE_CALLER_VERSION "1.2.6.0"
/* Size of the buffer that receives the name of the program holding the pen. */
#define KORVI_OWNER_NAME_SIZE 50

/* Pen-connect events. */
enum { KORVI_PEN_CONNECTED = 0, KORVI_PEN_REMOVED = 1, KORVI_PEN_NOT_ONE = 2 };
/* Media-change events. */
enum { KORVI_USB_ATTACHED = 0, KORVI_USB_REMOVED = 1, KORVI_BT_UP = 2, KORVI_BT_DOWN = 3 };

typedef struct ScanSettings ScanSettings; /* scan settings record */
typedef struct ScanImage ScanImage;       /* one finished scan */
typedef struct PenData PenData;           /* the recording of one scan */
typedef PenData **PenDataHandle;          /* what the host holds of a PenData */

typedef void (*PenConnectCallbackFunc)(int event);
typedef void (*MediaChangeCallbackFunc)(int event);
/* The callback owns the handle and releases it with DestroyPenData. */
typedef void (*PenDataCallbackFunc)(PenDataHandle handle);
typedef void (*BatteryStatusCallbackFunc)(uint32_t level, bool charging);
/* The callback owns the image and releases it with DestroyScanImage; the result is not used. */
typedef int (*ScanImageCallbackFunc)(ScanImage *image, int scanContext, int scanStatus);
/* button 1 scan button, 2 function button; state 0 released, else pressed
 * (the USB pen's scan button 1, the camera pen's buttons and the function
 * button 2). */
typedef void (*ButtonCallbackFunc)(uint8_t button, uint8_t state);
/* The result becomes the scan context passed with the scan's later callbacks. */
typedef int (*ScanStartCallbackFunc)(void);
typedef void (*ScanStopCallbackFunc)(int scanContext);
typedef void (*ScanImageCoordCallbackFunc)(int a, int b, int c, int d);
typedef int (*SupportLogCallbackFunc)(const char *text, int scanContext, int scanStatus);
typedef void (*TextCallbackFunc)(const char *text);
typedef void (*BarCodeCallbackFunc)(const char *text, int scanContext, int scanStatus);

/* Life cycle. ownerOut (KORVI_OWNER_NAME_SIZE bytes, may be NULL) receives the
 * name of the program holding the pen when the result is 1 because of it. */
KORVI_API int InitializeKorviCore(const char *callerVersion, const char *ownerName, char *ownerOut);
KORVI_API int UnInitializeKorviCore(void);
/* Frees a string the library handed out and sets *string to NULL. */
KORVI_API int KorviCoreReleaseString(char **string);

/* Callbacks. A later registration replaces the earlier one. */
KORVI_API int SetPenConnectCallbackFunc(PenConnectCallbackFunc callback);
KORVI_API int SetMediaChangeCallbackFunc(MediaChangeCallbackFunc callback);
KORVI_API int SetScanImageCallbackFunc(ScanImageCallbackFunc callback);
KORVI_API int SetButtonCallbackFunc(ButtonCallbackFunc callback);
KORVI_API int SetScanStartCallbackFunc(ScanStartCallbackFunc callback);
KORVI_API int SetScanStopCallbackFunc(ScanStopCallbackFunc callback);
KORVI_API int SetScanImageCoordCallbackFunc(ScanImageCoordCallbackFunc callback);
KORVI_API int SetPenDataCallbackFunc(PenDataCallbackFunc callback); /* NULL: no recording */
KORVI_API int SetBatteryStatusCallbackFunc(BatteryStatusCallbackFunc callback);
KORVI_API void SetSupportLogCallbackFunc(SupportLogCallbackFunc callback);
KORVI_API int SetTextCallbackFunc(TextCallbackFunc callback);       /* never called */
KORVI_API int SetBarCodeCallbackFunc(BarCodeCallbackFunc callback); /* 4: not in use */

/* Pen presence, information and device settings. */
/* The camera pen answers when it is connected, else the USB pen. */
KORVI_API int IsPenPresent(short *productId); /* 0 present, 1 not */
/* "-----" when neither pen is there; 1 when the camera pen cannot be read. */
KORVI_API int GetPenSerialNumber(char **serial);
KORVI_API int GetPenVersion(char **version);
KORVI_API int EnableInvertBackgroundAutoDetection(int on);
KORVI_API int GetInvertBackgroundAutoDetection(char *on);
KORVI_API int ChangePowerDownSettings(int a, int b, int c);
KORVI_API unsigned char SendFEDERequest(int command); /* 1 sent, 0 not */

/* Scan settings records. A changed record takes effect once applied with
 * SetScanSettings (or by EnableSupportLog, which applies the record it is given). */
KORVI_API int CreateScanSettings(ScanSettings **settings);
KORVI_API int DestroyScanSettings(ScanSettings *settings);
KORVI_API int SetScanSettings(ScanSettings *settings);
KORVI_API int GetAdjustDeskewForAsianCharacters(ScanSettings *settings, char *on);
KORVI_API int EnableAdjustDeskewForAsianCharacters(ScanSettings *settings, int on);
KORVI_API int GetLineExtraction(ScanSettings *settings, char *on);
KORVI_API int EnableLineExtraction(ScanSettings *settings, int on);
KORVI_API int SetUlResulution(ScanSettings *settings, int resolution);
KORVI_API int GetRasterFilter(ScanSettings *settings, char *on);
KORVI_API int EnableRasterFilter(ScanSettings *settings, int on);
KORVI_API int GetHorizontalScan(ScanSettings *settings, char *on);
KORVI_API int SetHorizontalScan(ScanSettings *settings, int on);
KORVI_API int GetEnforcedScanDirection(ScanSettings *settings, int *direction); /* 0 none, 1, 2 */
KORVI_API int SetEnforcedScanDirection(ScanSettings *settings, int direction);  /* 1 for other values */
KORVI_API int GetThickness(ScanSettings *settings, char *thickness);
KORVI_API int SetThickness(ScanSettings *settings, uint8_t thickness);
KORVI_API int GetSupportLog(ScanSettings *settings, char *on);
KORVI_API int EnableSupportLog(ScanSettings *settings, int on);
KORVI_API int GetBarCode(int unused, char *on);
KORVI_API int EnableBarCode(ScanSettings *settings, int on); /* 4: not in use */

/* Scan images, as the scan-image callback received them. Pixel rows: 1 bit a
 * pixel, most significant bit leftmost, 1 white, 0 black. */
KORVI_API int GetScanImageBitmapSize(ScanImage *image, int *size);
/* An 8-bit bitmap file; 1 when the buffer is too small (nothing written). */
KORVI_API int WriteScanImageBitmap(ScanImage *image, void *buffer, int length);
KORVI_API int GetScanImageRawSize(ScanImage *image, int *size);
/* The raw pixel rows; 1 when the buffer is too small or there are no pixels. */
KORVI_API int WriteRawScanImage(ScanImage *image, void *buffer, int length);
KORVI_API int GetScanImageByteWidth(ScanImage *image, int *byteWidth);
KORVI_API int GetScanImageWidth(ScanImage *image, int *width);
KORVI_API int GetScanImageHeight(ScanImage *image, int *height);
KORVI_API int GetScanImageResolution(ScanImage *image, int *dpi);
KORVI_API int GetScanImageScanDirection(ScanImage *image, int *direction);
KORVI_API int GetScanImageMaxSpeed(ScanImage *image, int *speed);
KORVI_API int GetScanImageNumDirectionChange(ScanImage *image, int *changes);
KORVI_API int DestroyScanImage(ScanImage *image); /* NULL is ignored */

/* Pen data and recorded scans (pen messages back to back). */
KORVI_API int CreatePenData(PenDataHandle *handle, const void *data, int size);
KORVI_API int DestroyPenData(PenDataHandle *handle);
KORVI_API int PenDataBufferSize(PenDataHandle handle, int *size);
KORVI_API int WritePenDataToBuffer(PenDataHandle handle, void *buffer, int length);
/* Feeds the recorded scan to the scan image library on the calling thread:
 * 0 when every message was taken, 1 otherwise; 1 without feeding anything
 * while a scan is open (a pen's scan under way is never cut into). */
KORVI_API int ResendPenDataToImageLib(PenDataHandle handle);
KORVI_API int NumFrameGapsInScan(PenDataHandle handle); /* a count, not a result */
/* Feeds a recorded scan to the scan image library on the calling thread:
 * 0 when every message was taken, 1 otherwise (also when not initialised). */
KORVI_API int SendDATBlock(const uint8_t *data, int length);

/* Camera pen, in any state of the library: the conversion window (type 0,
 * 1 or 2; 1 for any other), and the driver's diagnostics with the
 * black-and-white frame size (152 x 96 with smallFrames, else 240 x 176, the
 * seventh value then replaced by 1). */
KORVI_API int KorviNestoScanSettings(int type);
KORVI_API int SetKorviUVCDebugParams(uint8_t v1, uint8_t v2, uint8_t v3, uint8_t v4, uint8_t v5, uint8_t v6, uint8_t v7,
                                     bool smallFrames);

/* Bluetooth (no Bluetooth pen link comes up in this system). */
KORVI_API int InitializeBTPenSupport(void);
KORVI_API int UninitializeBTPenSupport(void);
KORVI_API int DisconnectBTPen(void);
KORVI_API int PairBTPen(uint64_t address, const wchar_t *pin);
KORVI_API int RemovePair(uint64_t address);
KORVI_API int RemoveConnectedPair(void);
KORVI_API int ChangeBTPIN(const uint8_t pin[16]);
KORVI_API int PerformInquiry(uint8_t flag, int *count);
KORVI_API int GetCurrentBTPenAddress(uint64_t *address);
KORVI_API int GetBTPenAddress(int index, uint64_t *address);
KORVI_API int DisableBTUntilUSBDisconnect(void);
KORVI_API int GetPenBTStatus(int *status);

/* Logs: KorviCore.log and SupportKorviCore.log beside the host program, or in
 * the folder named here. Level 0 logs everything, 1 errors only, 3 nothing
 * but the pen's own text. */
KORVI_API int SetKorviCoreAPILogPath(const char *folder);
KORVI_API int SetKorviCoreAPILogLevel(int level);
KORVI_API void SupportLogStr(const char *text);
KORVI_API int SetOcrLanguages(const char *languages); /* always 2 */

/* Takes any arguments and does nothing. */
KORVI_API int SetTreshValues();

#ifdef __cplusplus
}
#endif

#endif /* KORVICORE_H */
