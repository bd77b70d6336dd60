// The keyboard of an X display, driven through the XTest extension.
//
// Virtual keys become the keys of their key symbols on the current keyboard
// map; a Unicode record types its character with the key and the Shift or
// AltGr level that the map has for it, and a character the map cannot type
// gets a spare key code bound for it. The display is flushed after every
// record, so that a pause between records is a pause on the screen. When the
// keyboard ends it releases the keys it still holds down and gives the spare
// key codes their empty binding back.
//
// Use it from one thread only (it has its own connection to the display).
#pragma once

#include "keyboard.h"

#include <memory>

namespace pal {

class XTestKeyboard final : public Keyboard {
public:
    // Opens the display named (nullptr: the one $DISPLAY names). Without the
    // display or its XTest extension the keyboard warns once and performs nothing.
    explicit XTestKeyboard(const char *displayName = nullptr);
    ~XTestKeyboard() override;

    bool isOpen() const;

    unsigned sendInput(std::span<const KeyboardRecord> records) override;
    std::int16_t vkKeyScan(char ch) override;
    std::uintptr_t messageExtraInfo() override { return 0; }

private:
    struct State;
    std::unique_ptr<State> d_;
};

} // namespace pal
