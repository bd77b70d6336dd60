#include "device/scanrecorder.h"

#include "corelog.h"
#include "device/messagefields.h"
#include "pendata.h"

#include <climits>
#include <cstdio>
#include <new>

namespace korvi {

void ScanRecorder::OnMessage(const uint8_t *message, size_t size, PenDataCallbackFunc callback)
{
    const uint16_t id = U16At(message, 4);
    if (id == SCAN_START_MSG_ID)
        recording_ = true;
    // The copy is made before the switch, so the stop message is already part of the recording
    // that Build hands out.
    if (recording_ && id != DEBUG_TEXT_MSG_ID && id != UNNAMED_5000_MSG_ID) {
        // Once full, nothing more of the scan but its stop, so that the
        // recording still ends the scan when it is fed again.
        if (full_ || recordedBytes_ + size > kMaxRecordedBytes)
            full_ = true;
        if (full_ && id != SCAN_STOP_MSG_ID) {
            Capped("messages");
        } else {
            try {
                recorded_.emplace_back(message, message + size);
                recordedBytes_ += size;
            } catch (const std::bad_alloc &) {
                // A copy that cannot be made is left out.
            }
        }
    }
    switch (id) {
    case FRAME_GAP_MSG_ID:
        // The count stops at INT32_MAX, so it cannot overflow and the gap count plus one still
        // fits the unsigned value in OnFrame.
        if (gaps_ < INT32_MAX)
            ++gaps_;
        break;
    case FRAME_MSG_ID:
        OnFrame(message);
        break;
    case SCAN_STOP_MSG_ID: {
        PenDataHandle handle = Build();
        if (handle && callback)
            callback(handle);
        else if (!handle)
            core_log(kLogError, "Pen data could not be allocated: the scan's recording is lost");
        // Build made its own copies, so clearing here does not touch what the callback received.
        EndScan();
        break;
    }
    default:
        break;
    }
}

void ScanRecorder::OnFrame(const uint8_t *message)
{
    uint32_t t = U32At(message, 6);
    // Zero in previous_ means that no frame has come yet, so a frame time of 0 is stored as 1.
    if (t == 0)
        t = 1;
    const uint32_t parts = uint32_t(gaps_) + 1;
    // The time since the last frame is spread evenly over the gaps and this frame: previous 1000,
    // now 1300 and 2 gaps give 3 parts of 100, appended three times. Unsigned subtraction keeps
    // the difference right when the pen's counter wraps.
    const uint32_t delta = (t - previous_) / parts;
    if (previous_ != 0)
        Append(timeDeltas_, int32_t(delta), parts);
    for (int k = 0; k < 4; ++k)
        Append(frameInfo_[k], int32_t(message[10 + k]) * 64);
    Append(framePeriods_, int32_t(delta));
    previous_ = t;
    gaps_ = 0;

    const uint16_t len = U16At(message, 20);
    sum_ += len;
    ++count_;
    if (len > max_)
        max_ = len;
    // Zero means that no minimum is set; max_ already includes this frame, so a first length of 40
    // makes both 40.
    if (min_ == 0)
        min_ = max_;
    if (len < min_)
        min_ = len;
}

void ScanRecorder::Append(std::vector<int32_t> &sequence, int32_t value, size_t times)
{
    if (sequence.size() + times > kMaxSequence) {
        Capped("frame statistics");
        // Only what still fits is appended: with 1048570 entries, a request for 10 adds 6.
        times = sequence.size() < kMaxSequence ? kMaxSequence - sequence.size() : 0;
    }
    try {
        sequence.insert(sequence.end(), times, value);
    } catch (const std::bad_alloc &) {
        // That part of the statistics stays short.
    }
}

void ScanRecorder::Capped(const char *what)
{
    // One flag serves both kinds of overflow, so a scan logs just the first one until EndScan
    // clears it.
    if (capLogged_)
        return;
    capLogged_ = true;
    core_logf(kLogError, "Scan recording full: further %s of this scan are not recorded", what);
}

PenDataHandle ScanRecorder::Build() const
{
    PenDataHandle handle = NewPenData();
    if (!handle)
        return nullptr;
    PenData &data = **handle;
    // Messages and statistics are copied in separate try blocks, so running out of memory for the
    // first does not cost the second.
    try {
        data.data.reserve(recordedBytes_);
        for (const auto &m : recorded_)
            data.data.insert(data.data.end(), m.begin(), m.end());
    } catch (const std::bad_alloc &) {
        // A partly copied recording is dropped whole rather than handed out cut off.
        data.data.clear();
        data.data.shrink_to_fit();
    }
    try {
        data.timeDeltas = timeDeltas_;
        for (int k = 0; k < 4; ++k)
            data.frameInfo[k] = frameInfo_[k];
        data.framePeriods = framePeriods_;
    } catch (const std::bad_alloc &) {
        // The sequences that could not be copied stay empty.
    }
    // The test also prevents a division by zero; without any run length the four fields keep the
    // values NewPenData gave them.
    if (sum_ != 0 && count_ != 0) {
        data.averageRunLength = uint16_t(sum_ / count_);
        data.minRunLength = min_;
        data.maxRunLength = max_;
        data.frameCount = count_;
    }
    return handle;
}

void ScanRecorder::EndScan()
{
    // The gap count stays: gaps after the last frame of a scan count for the
    // first frame of the next.
    recorded_.clear();
    recorded_.shrink_to_fit();
    recordedBytes_ = 0;
    timeDeltas_.clear();
    for (auto &info : frameInfo_)
        info.clear();
    framePeriods_.clear();
    previous_ = 0;
    sum_ = 0;
    count_ = 0;
    max_ = 0;
    min_ = 0;
    recording_ = false;
    full_ = false;
    capLogged_ = false;
}

void ScanRecorder::Reset()
{
    EndScan();
    gaps_ = 0;
}

void WriteTimeTrace(const uint8_t *message, size_t size)
{
    const uint32_t n = U32At(message, 6);
    const size_t words = n / 4;
    if (words > 250 || 10 + words * 4 > size)
        return;
    std::string lines;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t v = U32At(message, 10 + 4 * i);
        int a = int(v >> 28);
        int b = int((v >> 24) & 0xF);
        int c = int(v & 0xFFFFFF);
        if (b == 0xF) {
            b = int(v & 0xFFFFFF);
            c = 0;
        }
        char line[48];
        std::snprintf(line, sizeof line, "%d\t; %d\t; %d\n", a, b, c);
        lines += line;
    }
    if (!lines.empty())
        corelog::WriteTimeTraceText(lines);
}

} // namespace korvi
