// The recording of USB scans for the host's pen-data callback: the messages
// of a scan from its start to its stop, with per-frame time deltas, frame
// information and run-length statistics, handed out as a PenData at every
// scan stop.
//
// One recorder lives in the module and is used only under the dispatcher's
// lock, while a pen-data callback is registered.
#pragma once

#include "KorviCore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvi {

class ScanRecorder {
public:
    // A recorded scan keeps at most this many bytes of messages (and its
    // stop), and each of its sequences at most kMaxSequence entries; the rest
    // of such a scan is left out (with a log line), so that a pen that never
    // ends a scan cannot grow the recording without end.
    static constexpr size_t kMaxRecordedBytes = 16u << 20;
    static constexpr size_t kMaxSequence = 1u << 20;

    // One whole message (its length already checked). At a scan stop the
    // PenData is built and handed to callback, which owns it from then on.
    void OnMessage(const uint8_t *message, size_t size, PenDataCallbackFunc callback);

    // Forgets everything, the gap count included (the library's start).
    void Reset();

private:
    void OnFrame(const uint8_t *message);
    void Append(std::vector<int32_t> &sequence, int32_t value, size_t times = 1);
    void Capped(const char *what);
    PenDataHandle Build() const;
    void EndScan();

    bool recording_ = false;
    std::vector<std::vector<uint8_t>> recorded_;
    size_t recordedBytes_ = 0;
    std::vector<int32_t> timeDeltas_;
    std::vector<int32_t> frameInfo_[4];
    std::vector<int32_t> framePeriods_;
    uint32_t previous_ = 0;
    int32_t gaps_ = 0;
    uint32_t sum_ = 0;
    uint16_t count_ = 0;
    uint16_t max_ = 0;
    uint16_t min_ = 0;
    bool full_ = false;
    bool capLogged_ = false;
};

// Appends the words of a time-trace message to "KorviCore-timetrace.csv" in
// the logs' folder, one line each ("a\t; b\t; c"); a message of more than
// 250 words is ignored.
void WriteTimeTrace(const uint8_t *message, size_t size);

} // namespace korvi
