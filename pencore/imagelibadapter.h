// The pen library's one doorway to the scan image library: it starts and
// stops the library, feeds it, applies settings, and turns the library's
// seven callbacks into calls of the host's callbacks with the scan status
// the host understands.
//
// The scan image library has no lock of its own. Every call into it goes
// through here under one lock, so that two feeding threads (the USB image
// thread, the camera pen's thread, a host thread sending a recorded block)
// never enter it at once; after Exit nothing is fed. The host's callbacks run
// inside the library, under that lock, on the feeding thread.
#pragma once

#include "KorviCore.h"
#include "imagelib.h"
#include "pal/sync.h"

#include <cstddef>
#include <cstdint>

namespace korvi {

// ScanCode to the host's scan status: 0-4 and 6 stay, 9 becomes 7, the rest 5.
int ScanCodeToScanStatus(int code);
// Logs the code's name at level 1 (nothing for 0, 8 and unknown codes);
// true only for 0.
bool LogScanCode(int code);

// The roads that feed the scan image library. An open scan belongs to the
// road whose message started it, so that the removal of one pen ends its own
// scan only.
// UsbPen is the device manager's image-library thread (which a Bluetooth pen
// link would feed as well).
enum class FeedRoad { Host, UsbPen, CameraPen };

// An object without fields: its state is module-wide, so that feeding needs
// no object that the life cycle could take away meanwhile.
class ImageLibAdapter {
public:
    ImageLibAdapter() = default;
    ImageLibAdapter(const ImageLibAdapter &) = delete;
    ImageLibAdapter &operator=(const ImageLibAdapter &) = delete;

    // Starts the scan image library with the seven receivers.
    bool Init();
    // Clears the scan-image, button, scan-start and scan-stop callbacks, stops
    // the library (waiting for a feed that is under way) and then waits for
    // the exit acknowledgement, at most the exit wait (2 s).
    bool Exit();

    // One message; available bounds what the library may read.
    static bool ProcessData(const uint8_t *message, size_t available, int *consumed, FeedRoad road = FeedRoad::Host);
    // Applies a settings record (refused while a scan is open).
    static bool UseSettings(const ScanSettings *settings);
    // Sets the record's support-log field and applies the record; the image
    // library's result is passed back.
    static int ApplySupportLog(ScanSettings *settings, int on);
    static bool BarcodeMode();
    // The library forgets its remembered button flags.
    static void ResetButtons();

    // Feeds a block of whole messages back to back, as long as each is taken
    // with code 0. False when one is refused, when 1 to 5 bytes are left over,
    // or when a message does not fit in what is left of the block. With
    // penGone (the block comes from a pen that has been removed), a scan stop
    // in it ends the scan as interrupted instead of finishing it.
    static bool SendBlock(const uint8_t *data, int length, FeedRoad road = FeedRoad::Host, bool penGone = false);
    // Ends the road's open scan as interrupted by the removal of its pen:
    // nothing of it is delivered, the host hears scan stop and an image
    // without pixels with the status KORVI_SCAN_ABORT. False when the road
    // has no scan open.
    static bool AbortScan(FeedRoad road);
    // Feeds the recording of a whole scan as SendBlock does, unless a scan
    // is open in the library: then nothing is fed and false is returned, so
    // that the recording's start cannot end a pen's scan under way, nor its
    // messages land inside it.
    static bool SendRecording(const uint8_t *data, int length);
};

// The host's callbacks that the receivers call, module-wide.
void SetScanImageCallback(ScanImageCallbackFunc callback);
void SetButtonCallback(ButtonCallbackFunc callback);
void SetScanStartCallback(ScanStartCallbackFunc callback);
void SetScanStopCallback(ScanStopCallbackFunc callback);
void SetCoordCallback(ScanImageCoordCallbackFunc callback);
void SetSupportLogCallback(SupportLogCallbackFunc callback);
void SetTextCallback(TextCallbackFunc callback);

// Whether the image library's active settings have the support log on, as
// of the last settings applied (read without entering the library).
bool SupportLogEnabled();
// True on a thread that is inside the image library (in a host callback).
bool InsideImageLibrary();

// The receivers the camera pen's button callbacks reach as well.
void OnImageLibButton(int button, int state);

namespace test {
// Shortens (or restores, with 2000 ms) the exit wait.
void SetExitWait(pal::Millis wait);
} // namespace test

} // namespace korvi
