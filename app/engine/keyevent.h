// Key events: what the keystroke-program interpreter emits and the key
// transmitter performs, as the pair (kind, load).
#pragma once

enum KeyEventKind : int {
    KeyDown = 0,   // load: a LogicalKey
    KeyUp = 1,     // load: a LogicalKey
    Character = 2, // load: a Latin-1 character code, 0 to 255
    Pause = 3,     // load: milliseconds
};

enum LogicalKey : int {
    Key_Return = 0,
    Key_Tab = 1,
    Key_Home = 2,
    Key_End = 3,
    Key_Insert = 4,
    Key_Delete = 5,
    Key_Backspace = 6,
    Key_PageUp = 7,
    Key_PageDown = 8,
    Key_LeftControl = 9,
    Key_RightControl = 10,
    Key_CursorDown = 11,
    Key_CursorUp = 12,
    Key_CursorLeft = 13,
    Key_CursorRight = 14,
    Key_Control = 15,
    Key_Shift = 16,
    Key_Alt = 17,
    Key_F1 = 18, // F1 to F12 are 18 to 29
    Key_F12 = 29,
    Key_Command = 30,
    Key_Escape = 31,
    Key_Enter = 32,
    // AltGr: the transmitter holds the key of the third level (AltGr) for it.
    Key_AltGr = 33,
};

// Names used in transcripts: Return Tab ... F1 ... F12 Command Escape Enter, and
// AltGr for 33; nullptr for any other value.
inline const char *logicalKeyName(int key)
{
    // clang-format off
    static const char *const names[] = {
        "Return",     "Tab",        "Home",       "End",        "Insert",       "Delete",
        "Backspace",  "PageUp",     "PageDown",   "LeftControl", "RightControl", "CursorDown",
        "CursorUp",   "CursorLeft", "CursorRight", "Control",   "Shift",        "Alt",
        "F1",         "F2",         "F3",         "F4",         "F5",           "F6",
        "F7",         "F8",         "F9",         "F10",        "F11",          "F12",
        "Command",    "Escape",     "Enter",      "AltGr"};
    // clang-format on
    return key >= 0 && key <= 33 ? names[key] : nullptr;
}
