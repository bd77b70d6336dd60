#include "keytransmitter.h"

#include "keyevent.h"
#include "xtestkeyboard.h"

#include <QThread>

#include <cstdint>

namespace {

// What the program holds down, for all events of the process. Only these
// keys make a character go out as its layout key: RightControl and Command
// press a control key without being counted here.
struct ModifierFlags {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool altGr = false;

    bool any() const { return control || shift || alt || altGr; }
};
ModifierFlags modifierFlags;

void updateModifierFlags(int key, bool down)
{
    switch (key) {
    case Key_LeftControl:
    case Key_Control:
        modifierFlags.control = down;
        break;
    case Key_Shift:
        modifierFlags.shift = down;
        break;
    case Key_Alt:
        modifierFlags.alt = down;
        break;
    case Key_AltGr:
        modifierFlags.altGr = down;
        break;
    default:
        break;
    }
}

void sendRecord(pal::Keyboard &keyboard, std::uint16_t virtualKey, std::uint16_t scanCode, std::uint32_t flags)
{
    const pal::KeyboardRecord record{virtualKey, scanCode, flags, 0, keyboard.messageExtraInfo()};
    keyboard.sendInput({&record, 1}); // its result is of no use here
}

} // namespace

int keyCodeToVirtualKey(int load)
{
    using namespace pal::vk;
    // clang-format off
    static constexpr std::uint16_t virtualKeys[] = {
        Return, Tab, Home, End, Insert, Delete, Back, Prior, Next,  // Return .. PageDown
        LControl, RControl, Down, Up, Left, Right,                  // LeftControl .. CursorRight
        Control, Shift, Menu,                                       // Control, Shift, Alt
        F1, F1 + 1, F1 + 2, F1 + 3, F1 + 4, F1 + 5, F1 + 6, F1 + 7, F1 + 8, F1 + 9, F1 + 10, F12,
        Control,                                                    // Command
        Escape,
        Return,                                                     // Enter
        RMenu,                                                      // AltGr
    };
    // clang-format on
    static_assert(std::size(virtualKeys) == Key_AltGr + 1);
    if (load < 0 || load > Key_AltGr) {
        qWarning("KeyTransmitter: Unknown key code %d", load);
        return 0;
    }
    return virtualKeys[load];
}

KeyTransmitter::KeyTransmitter(QObject *parent) : KeyTransmitter(std::make_unique<pal::XTestKeyboard>(), parent) {}

KeyTransmitter::KeyTransmitter(std::unique_ptr<pal::Keyboard> keyboard, QObject *parent)
    : QObject(parent), keyboard_(std::move(keyboard))
{
}

KeyTransmitter::~KeyTransmitter()
{
    keyboard_.reset();
    modifierFlags = {};
}

void KeyTransmitter::transmitKeyEvent(int kind, int load)
{
    switch (kind) {
    case KeyDown:
    case KeyUp: {
        const bool down = kind == KeyDown;
        updateModifierFlags(load, down);
        const int virtualKey = keyCodeToVirtualKey(load);
        if (virtualKey != 0)
            sendRecord(*keyboard_, std::uint16_t(virtualKey), 0, down ? 0 : pal::KeyEventKeyUp);
        return;
    }
    case Character: {
        if (load < 0 || load > 0xFF) {
            qWarning("KeyTransmitter: Unknown character code %d", load);
            return;
        }
        if (modifierFlags.any()) {
            // The layout's key for the character, without the modifiers it
            // would need: those the program holds apply, so that Control held
            // and "C" give Control+c.
            const auto virtualKey = std::uint16_t(keyboard_->vkKeyScan(char(load)) & 0xFF);
            sendRecord(*keyboard_, virtualKey, 0, 0);
            sendRecord(*keyboard_, virtualKey, 0, pal::KeyEventKeyUp);
        } else {
            // Typed as the character itself, whatever the layout. (On X this
            // still goes through a key, so a RightControl or Command that the
            // program holds makes it a shortcut.)
            const auto ch = std::uint16_t(load);
            sendRecord(*keyboard_, 0, ch, pal::KeyEventUnicode);
            sendRecord(*keyboard_, 0, ch, pal::KeyEventUnicode | pal::KeyEventKeyUp);
        }
        return;
    }
    case Pause:
        // A DELAY above 2147483647 arrives wrapped to a negative number: no
        // wait rather than weeks of a frozen user interface.
        if (load > 0)
            QThread::msleep(static_cast<unsigned long>(load));
        else if (load < 0)
            qWarning("KeyTransmitter: pause of %d ms, not waiting", load);
        return;
    default:
        qWarning("KeyTransmitter: Unknown event kind %d", kind);
        return;
    }
}
