// Diagnostic files of a scan: the timing report "timers.txt" and bitmaps of
// the frames in "scanimages", both in the driver's data folder, and the
// bitmap writers (also used for the one-shot "IMAGE" file and the bitmaps of
// frame-callback mode).
//
// Bitmaps are little-endian Windows bitmaps with their rows in the frame's
// own order, top row first, under a positive height.
#pragma once

#include "bwconvert.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nesto {

struct FrameRecord;
struct ScanTiming;
struct ScanStatistics;

// A 1-bit bitmap file image (62-byte header with a black and white palette):
// rows of rowBytes bytes of the bits, each padded with zero bytes to a
// multiple of 4.
std::vector<uint8_t> MakeBitmap1(const uint8_t *bits, int width, int height, int rowBytes);
// A 24-bit bitmap file image (54-byte header) of the image's bytes as they are.
std::vector<uint8_t> MakeBitmap24(const ColourImage &image);
// Writes a file; 0, or a negative value when there is nothing to write or
// the file cannot be created.
int WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// What the report of one scan is made from.
struct ScanReport {
    std::vector<const FrameRecord *> records; // by position
    const ScanTiming *timing = nullptr;
    const ScanStatistics *stats = nullptr;
    int received = 0;
    bool streamFrames = true;
    bool keepBlackAndWhite = false;
    bool keepColour = false;
    int bwWidth = 0, bwHeight = 0;
    double now = 0; // the scan clock when the summary is written
};

// Frame bitmaps a scan writes at the most.
inline constexpr int kMaxScanBitmaps = 500;

// "timers.txt" anew with a block per frame and the totals, and the frames'
// bitmaps as the keep flags allow, at most kMaxScanBitmaps of them.
void WriteTimersDetails(const std::string &dataFolder, const ScanReport &report);
// Removes the frame bitmaps of earlier scans from "scanimages" (only the
// driver's own names), so that it holds at most those of the current scan.
void RemoveFrameBitmaps(const std::string &dataFolder);
// The scan summary appended to "timers.txt".
void WriteTimersSummary(const std::string &dataFolder, const ScanReport &report);
// The processor clock in MHz, counted over the given time.
float MeasureCoreSpeed(std::chrono::milliseconds window);

} // namespace nesto
