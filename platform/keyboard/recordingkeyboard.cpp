#include "recordingkeyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pal {

namespace {

bool sameKey(const KeyboardRecord &a, const KeyboardRecord &b)
{
    // A Unicode record is identified by its character, any other by its virtual key; key up is
    // ignored, so a release matches its press.
    const bool unicode = a.flags & KeyEventUnicode;
    if (unicode != bool(b.flags & KeyEventUnicode))
        return false;
    return unicode ? a.scanCode == b.scanCode : a.virtualKey == b.virtualKey;
}

} // namespace

std::string describeRecord(const KeyboardRecord &record)
{
    // The longest text, "UNI 0xFFFF DOWN", takes 16 bytes with its terminator.
    char text[32];
    const bool unicode = record.flags & KeyEventUnicode;
    std::snprintf(text, sizeof text, "%s 0x%02X %s", unicode ? "UNI" : "VK",
                  unicode ? unsigned(record.scanCode) : unsigned(record.virtualKey),
                  record.flags & KeyEventKeyUp ? "UP" : "DOWN");
    return text;
}

std::int16_t usLayoutKeyScan(char ch)
{
    // Unsigned, so that characters above 0x7F don't turn negative; they match nothing below and
    // end at -1.
    const auto c = static_cast<unsigned char>(ch);
    constexpr int shift = KeyScanShift << 8;
    if (c >= 'a' && c <= 'z')
        return std::int16_t(0x41 + (c - 'a'));
    if (c >= 'A' && c <= 'Z')
        return std::int16_t(shift | (0x41 + (c - 'A')));
    if (c >= '0' && c <= '9')
        return std::int16_t(c);
    // The shifted digits, ")" over 0 to "(" over 9.
    if (const char *p = std::strchr(")!@#$%^&*(", c); p && c)
        return std::int16_t(shift | ('0' + (p - ")!@#$%^&*(")));
    struct Key {
        char plain, shifted;
        std::uint16_t vk;
    };
    // clang-format off
    static constexpr Key punctuation[] = {
        {'-', '_', vk::OemMinus},  {'=', '+', vk::OemPlus}, {'[', '{', vk::Oem4},
        {']', '}', vk::Oem6},      {'\\', '|', vk::Oem5},   {';', ':', vk::Oem1},
        {'\'', '"', vk::Oem7},     {'`', '~', vk::Oem3},    {',', '<', vk::OemComma},
        {'.', '>', vk::OemPeriod}, {'/', '?', vk::Oem2},
    };
    // clang-format on
    for (const Key &k : punctuation) {
        if (c == static_cast<unsigned char>(k.plain))
            return std::int16_t(k.vk);
        if (c == static_cast<unsigned char>(k.shifted))
            return std::int16_t(shift | k.vk);
    }
    switch (c) {
    case ' ':
        return vk::Space;
    case '\b':
        return vk::Back;
    case '\t':
        return vk::Tab;
    case '\r':
    case '\n':
        return vk::Return;
    case 0x1B:
        return vk::Escape;
    default:
        return -1;
    }
}

RecordingKeyboard::RecordingKeyboard(std::shared_ptr<Log> log, std::uintptr_t extraInfo)
    : log_(std::move(log)), extraInfo_(extraInfo)
{
}

RecordingKeyboard::~RecordingKeyboard()
{
    // Release what is still down, last pressed first.
    while (!held_.empty()) {
        // A copy, because record() erases the held entry, which is also what ends the loop.
        KeyboardRecord up = held_.back();
        up.flags |= KeyEventKeyUp;
        up.extraInfo = extraInfo_;
        record(up);
    }
}

unsigned RecordingKeyboard::sendInput(std::span<const KeyboardRecord> records)
{
    for (const KeyboardRecord &r : records)
        record(r);
    return unsigned(records.size());
}

void RecordingKeyboard::record(const KeyboardRecord &r)
{
    log_->push_back({r, std::chrono::steady_clock::now()});
    const auto same = [&r](const KeyboardRecord &h) { return sameKey(h, r); };
    // Erasing before adding keeps one entry per key: a repeated press moves it to the end and is
    // released once.
    held_.erase(std::remove_if(held_.begin(), held_.end(), same), held_.end());
    if (!(r.flags & KeyEventKeyUp))
        held_.push_back(r);
}

} // namespace pal
