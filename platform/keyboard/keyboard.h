// Keyboard synthesis: keyboard input records in, and a layout lookup that says
// which key and which modifiers type a character.
//
// A record holds a virtual key or a Unicode character, a flag for key up, a
// time and an extra-information word. Virtual keys are the codes below; keys
// that type characters (letters, digits, punctuation) are named by the codes
// the layout lookup hands out, so a lookup's key can be sent back as it is.
#pragma once

#include <cstdint>
#include <span>

namespace pal {

// Flags of a keyboard record.
inline constexpr std::uint32_t KeyEventKeyUp = 0x0002;
inline constexpr std::uint32_t KeyEventUnicode = 0x0004;

struct KeyboardRecord {
    std::uint16_t virtualKey = 0; // 0 with KeyEventUnicode
    std::uint16_t scanCode = 0;   // with KeyEventUnicode: the character (UTF-16 unit)
    std::uint32_t flags = 0;
    std::uint32_t time = 0; // 0: stamped by the system
    std::uintptr_t extraInfo = 0;
};

// Virtual keys.
namespace vk {
inline constexpr std::uint16_t Back = 0x08;
inline constexpr std::uint16_t Tab = 0x09;
inline constexpr std::uint16_t Return = 0x0D;
inline constexpr std::uint16_t Shift = 0x10;
inline constexpr std::uint16_t Control = 0x11;
inline constexpr std::uint16_t Menu = 0x12; // Alt
inline constexpr std::uint16_t Escape = 0x1B;
inline constexpr std::uint16_t Space = 0x20;
inline constexpr std::uint16_t Prior = 0x21; // Page Up
inline constexpr std::uint16_t Next = 0x22;  // Page Down
inline constexpr std::uint16_t End = 0x23;
inline constexpr std::uint16_t Home = 0x24;
inline constexpr std::uint16_t Left = 0x25;
inline constexpr std::uint16_t Up = 0x26;
inline constexpr std::uint16_t Right = 0x27;
inline constexpr std::uint16_t Down = 0x28;
inline constexpr std::uint16_t Insert = 0x2D;
inline constexpr std::uint16_t Delete = 0x2E;
// 0x30..0x39: the keys of the digits, 0x41..0x5A: the keys of the letters.
inline constexpr std::uint16_t F1 = 0x70; // F1..F12: 0x70..0x7B
inline constexpr std::uint16_t F12 = 0x7B;
inline constexpr std::uint16_t LShift = 0xA0;
inline constexpr std::uint16_t RShift = 0xA1;
inline constexpr std::uint16_t LControl = 0xA2;
inline constexpr std::uint16_t RControl = 0xA3;
inline constexpr std::uint16_t LMenu = 0xA4;
inline constexpr std::uint16_t RMenu = 0xA5; // right Alt, the AltGr key
// Punctuation keys, named after their place on the keyboard (the character
// they carry on a US layout in brackets).
inline constexpr std::uint16_t Oem1 = 0xBA;      // [;] right of L
inline constexpr std::uint16_t OemPlus = 0xBB;   // [=] second right of 0
inline constexpr std::uint16_t OemComma = 0xBC;  // [,] right of M
inline constexpr std::uint16_t OemMinus = 0xBD;  // [-] right of 0
inline constexpr std::uint16_t OemPeriod = 0xBE; // [.]
inline constexpr std::uint16_t Oem2 = 0xBF;      // [/]
inline constexpr std::uint16_t Oem3 = 0xC0;      // [`] left of 1
inline constexpr std::uint16_t Oem4 = 0xDB;      // [[] right of P
inline constexpr std::uint16_t Oem5 = 0xDC;      // [\]
inline constexpr std::uint16_t Oem6 = 0xDD;      // []] second right of P
inline constexpr std::uint16_t Oem7 = 0xDE;      // ['] second right of L
inline constexpr std::uint16_t Oem102 = 0xE2;    // [<] right of left Shift (105-key boards)
} // namespace vk

// Modifier bits in the high byte of a layout lookup's result.
inline constexpr int KeyScanShift = 1;
inline constexpr int KeyScanControl = 2;
inline constexpr int KeyScanAlt = 4; // AltGr counts as Control and Alt

class Keyboard {
public:
    Keyboard() = default;
    Keyboard(const Keyboard &) = delete;
    Keyboard &operator=(const Keyboard &) = delete;
    // Releases every key this keyboard still holds down.
    virtual ~Keyboard() = default;

    // Performs the records in order; returns how many were performed.
    virtual unsigned sendInput(std::span<const KeyboardRecord> records) = 0;

    // The key that types the Latin-1 character ch on the current layout: the
    // virtual key in the low byte, the modifiers it needs (KeyScan*) in the high
    // byte; -1 when no key of the layout types it.
    virtual std::int16_t vkKeyScan(char ch) = 0;

    // The extra-information word that records made now carry.
    virtual std::uintptr_t messageExtraInfo() = 0;
};

} // namespace pal
