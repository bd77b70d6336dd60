// The dispatch of one pen message as the USB receiver read it: into the
// image queue for the image-library thread, to the battery callback and the
// Bluetooth information, and into the scan recording. The whole of it runs
// under the module's one dispatcher lock, host callbacks included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvi {

class DeviceManager;

// The length a message must have for its id and its own length fields
// (frame 22 + run data, time trace 10 + n, coordinates 30, button 7, battery
// 14, Bluetooth information 24, everything else its 6-byte header); 0 when
// size is shorter than the header.
size_t RequiredMessageLength(const uint8_t *message, size_t size);

// One message, as read. With withAdapter false (no image library) nothing is
// queued. A message shorter than RequiredMessageLength is dropped, with a
// level-1 log line, before anything reads its body.
void DispatchPenMessage(bool withAdapter, DeviceManager &manager, const uint8_t *message, size_t size);

// Forgets the scan recording (at the library's start).
void ResetScanRecording();

} // namespace korvi
