// The functions the pen library calls on its own threads, and the barcode-mode
// hook of the settings store. They hand every event to the agent by a call by
// name (queued to the GUI thread when they run elsewhere); the scan-image
// callback first copies the line image out, widens it and recognises it on the
// pen library's thread.
#pragma once

#include "KorviCore.h"

#include <QString>

namespace pencallbacks {

// The settings record made at start-up, used by barcodeModeHook.
void setScanSettings(ScanSettings *settings);
// Registers the five callbacks with the pen library, in the order
// connect, button, scan start, scan stop, scan image.
void registerCallbacks();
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
