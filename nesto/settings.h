// The driver's process-wide settings and its data folder.
#pragma once

#include <atomic>
#include <string>

namespace nesto {

struct Settings {
    std::atomic<bool> streamFrames{true}; // stream scans (else collect them into the dump file)
    std::atomic<bool> alwaysDump{false};  // also write the dump file of a streamed scan
    std::atomic<bool> diagnostics{false}; // timing report and debug bitmaps
    std::atomic<bool> keepBlackAndWhite{false};
    std::atomic<bool> keepColour{false};
    std::atomic<int> bwWidth{240};
    std::atomic<int> bwHeight{176};
};

Settings &settings();

// The data folder with its trailing '/', or empty when there is none.
std::string DataFolder();
void SetDataFolder(const std::string &folder);

namespace test {
// The settings as at load (the data folder is kept).
void ResetSettings();
} // namespace test

} // namespace nesto
