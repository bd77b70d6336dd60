// A keyboard that records what it is sent instead of typing it, with a fixed
// US layout for the layout lookup. It keeps track of the keys it holds down
// and, like the real keyboard, releases them when it ends.
#pragma once

#include "keyboard.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pal {

struct RecordedKey {
    KeyboardRecord record;
    std::chrono::steady_clock::time_point when;
};

// "VK 0x11 DOWN", "VK 0x56 UP", "UNI 0xE4 DOWN".
std::string describeRecord(const KeyboardRecord &record);

// The US layout: which key and which modifiers type the Latin-1 character ch;
// -1 for a character the layout has no key for.
std::int16_t usLayoutKeyScan(char ch);

class RecordingKeyboard final : public Keyboard {
public:
    using Log = std::vector<RecordedKey>;

    // Appends every record to log; records carry extraInfo as their extra information.
    explicit RecordingKeyboard(std::shared_ptr<Log> log, std::uintptr_t extraInfo = 0);
    ~RecordingKeyboard() override;

    unsigned sendInput(std::span<const KeyboardRecord> records) override;
    std::int16_t vkKeyScan(char ch) override { return usLayoutKeyScan(ch); }
    std::uintptr_t messageExtraInfo() override { return extraInfo_; }

private:
    void record(const KeyboardRecord &record);

    std::shared_ptr<Log> log_;
    std::uintptr_t extraInfo_;
    std::vector<KeyboardRecord> held_; // key-down records not yet followed by their key up
};

} // namespace pal
