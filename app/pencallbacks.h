// The functions the pen library calls on its own threads, and the barcode-mode
// hook of the settings store. They hand every event to the agent by a call by
// name (queued to the GUI thread when they run elsewhere). The scan-image
// callback copies the line image out and widens it on the pen library's
// thread, and hands it to the reading thread, which recognises the scans one
// after the other (serialising two pens), reads a scan again from its
// recording (the pen-data callback's) when its code line fails the check in
// Banking mode, and hands each reading to the agent.
#pragma once

#include "KorviCore.h"

#include <QString>

namespace pencallbacks {

// The settings record made at start-up, used by barcodeModeHook.
void setScanSettings(ScanSettings *settings);
// Starts the reading thread and registers the five callbacks with the pen
// library, in the order connect, button, scan start, scan stop, scan image,
// then the pen-data callback that keeps the scans' recordings.
void registerCallbacks();
// Stops the reading thread (a scan under way is finished, those waiting are
// dropped) and releases the recordings; before recognition and the pen
// library end.
void stopReading();
// Reports a pen that was already connected when the callbacks were
// registered, as if it had just been connected.
void reportPenPresentAtStart();

void onPenConnectEvent(int event);
void onPenButtonEvent(uint8_t button, uint8_t state);
int onScanStart();
void onScanStop(int scanContext);
int onScanImage(ScanImage *image, int scanContext, int scanStatus);
int barcodeModeHook(int on);
void postCriticalMessage(const QString &title, const QString &text);

// Whether the last connect event said a pen is connected.
bool penConnected();

} // namespace pencallbacks
