#include "xtestkeyboard.h"

#include <QByteArray>
#include <QtGlobal>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace pal {

namespace {

// At most this many spare key codes are bound for characters the map lacks.
constexpr std::size_t MaxSpareKeys = 32;

// Clients translate a key event with the map they read when they get to the
// event, not with the map of the moment it was sent. So a spare key's binding
// is changed (rebound or given back) only once it has rested this long, to let
// every client handle the key events that used it.
constexpr std::chrono::milliseconds BindingRest{300};

constexpr unsigned NoLevel = ~0u;

// The key symbol a Latin-1 (or UTF-16) character code types; NoSymbol for a
// control code that has no key.
KeySym characterSymbol(unsigned ch)
{
    switch (ch) {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0A:
    case 0x0D:
        return XK_Return;
    case 0x1B:
        return XK_Escape;
    case 0x7F:
        return XK_Delete;
    default:
        break;
    }
    if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF))
        return ch; // Latin-1 key symbols are the character codes
    if (ch > 0xFF)
        return 0x01000000 | ch;
    return NoSymbol;
}

// Key symbols of the virtual keys that are not layout keys.
KeySym namedSymbol(std::uint16_t key)
{
    if (key >= vk::F1 && key <= vk::F12)
        return XK_F1 + (key - vk::F1);
    switch (key) {
    case vk::Back:
        return XK_BackSpace;
    case vk::Tab:
        return XK_Tab;
    case vk::Return:
        return XK_Return;
    case vk::Shift:
    case vk::LShift:
        return XK_Shift_L;
    case vk::RShift:
        return XK_Shift_R;
    case vk::Control:
    case vk::LControl:
        return XK_Control_L;
    case vk::RControl:
        return XK_Control_R;
    case vk::Menu:
    case vk::LMenu:
        return XK_Alt_L;
    case vk::RMenu:
        return XK_ISO_Level3_Shift;
    case vk::Escape:
        return XK_Escape;
    case vk::Space:
        return XK_space;
    case vk::Prior:
        return XK_Prior;
    case vk::Next:
        return XK_Next;
    case vk::End:
        return XK_End;
    case vk::Home:
        return XK_Home;
    case vk::Left:
        return XK_Left;
    case vk::Up:
        return XK_Up;
    case vk::Right:
        return XK_Right;
    case vk::Down:
        return XK_Down;
    case vk::Insert:
        return XK_Insert;
    case vk::Delete:
        return XK_Delete;
    default:
        return NoSymbol;
    }
}

// Punctuation keys by their place (the keyboard map's key names).
struct PlacedKey {
    std::uint16_t vk;
    char name[5];
};
constexpr PlacedKey placedKeys[] = {
    {vk::Oem1, "AC10"},      {vk::OemPlus, "AE12"}, {vk::OemComma, "AB08"}, {vk::OemMinus, "AE11"},
    {vk::OemPeriod, "AB09"}, {vk::Oem2, "AB10"},    {vk::Oem3, "TLDE"},     {vk::Oem4, "AD11"},
    {vk::Oem5, "BKSL"},      {vk::Oem6, "AD12"},    {vk::Oem7, "AC11"},     {vk::Oem102, "LSGT"},
};

// Key symbols of the keys that can be held to select a level.
bool isHoldableModifier(KeySym sym)
{
    switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level5_Shift:
        return true;
    default:
        return false;
    }
}

// Where a key symbol sits: the key, and the modifiers that select its level.
struct Placement {
    int keycode = 0;
    unsigned modifiers = 0;
    int level = 0;
};

// The server's keyboard map at one moment. It is read afresh for every
// lookup: the map can change under us (a layout switch, our own bindings),
// and Xlib's cached copy is only refreshed by events this connection never reads.
class Keymap {
public:
    explicit Keymap(Display *display)
    {
        desc_ = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
        if (!desc_)
            return;
        if (XkbGetNames(display, XkbKeyNamesMask, desc_) != Success)
            qWarning("keyboard: cannot read the key names of the keyboard map");
        XkbStateRec state;
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
            group_ = state.group;
    }
    ~Keymap()
    {
        if (desc_)
            XkbFreeKeyboard(desc_, 0, True);
    }
    Keymap(const Keymap &) = delete;
    Keymap &operator=(const Keymap &) = delete;

    bool valid() const { return desc_ != nullptr; }
    int minKey() const { return desc_->min_key_code; }
    int maxKey() const { return desc_->max_key_code; }

    // The group of key kc that the current group selects; -1 for a key
    // without symbols.
    int groupOf(int kc) const
    {
        const int groups = XkbKeyNumGroups(desc_, kc);
        if (groups == 0)
            return -1;
        if (group_ < groups)
            return group_;
        const unsigned char info = XkbKeyGroupInfo(desc_, kc);
        switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange:
            return groups - 1;
        case XkbRedirectIntoRange: {
            const int g = XkbOutOfRangeGroupNumber(info);
            return g < groups ? g : 0;
        }
        default:
            return group_ % groups;
        }
    }

    KeySym symbol(int kc, int group, int level) const { return XkbKeySymEntry(desc_, kc, level, group); }

    // The keys to hold for a modifier mask, or an empty list when some bit of
    // it has no key that can be held.
    std::vector<int> modifierKeys(unsigned mask) const
    {
        std::vector<int> keys;
        for (unsigned bit = 1; bit <= Mod5Mask; bit <<= 1) {
            if (!(mask & bit))
                continue;
            const int key = modifierKey(bit);
            if (key == 0)
                return {};
            keys.push_back(key);
        }
        return keys;
    }

    // Where sym can be typed with the fewest modifiers held (lowest level,
    // then lowest key code).
    bool find(KeySym sym, Placement &out) const
    {
        bool found = false;
        for (int kc = minKey(); kc <= maxKey(); ++kc) {
            const int g = groupOf(kc);
            if (g < 0)
                continue;
            const int width = XkbKeyGroupWidth(desc_, kc, g);
            for (int level = 0; level < width; ++level) {
                if (symbol(kc, g, level) != sym)
                    continue;
                const unsigned mods = levelModifiers(kc, g, level);
                if (mods == NoLevel)
                    continue;
                if (!found || std::popcount(mods) < std::popcount(out.modifiers) ||
                    (std::popcount(mods) == std::popcount(out.modifiers) && level < out.level)) {
                    out = {kc, mods, level};
                    found = true;
                }
            }
        }
        return found;
    }

    // The key a virtual key names on this map; 0 for none.
    int keyForVirtualKey(std::uint16_t key) const
    {
        Placement p;
        if (const KeySym sym = namedSymbol(key); sym != NoSymbol)
            return find(sym, p) ? p.keycode : 0;
        if (key >= 'A' && key <= 'Z')
            return find(XK_a + (key - 'A'), p) || find(XK_A + (key - 'A'), p) ? p.keycode : 0;
        if (key >= '0' && key <= '9')
            return find(XK_0 + (key - '0'), p) ? p.keycode : 0;
        for (const PlacedKey &placed : placedKeys) {
            if (placed.vk == key)
                return keyNamed(placed.name);
        }
        return 0;
    }

    // The virtual key that names key kc; 0 for none.
    std::uint16_t virtualKeyFor(int kc) const
    {
        std::vector<std::uint16_t> candidates;
        for (std::uint16_t k = 'A'; k <= 'Z'; ++k)
            candidates.push_back(k);
        for (std::uint16_t k = '0'; k <= '9'; ++k)
            candidates.push_back(k);
        for (std::uint16_t k : {vk::Space, vk::Tab, vk::Return, vk::Back, vk::Escape, vk::Delete})
            candidates.push_back(k);
        for (const PlacedKey &placed : placedKeys)
            candidates.push_back(placed.vk);
        for (std::uint16_t k : candidates) {
            if (keyForVirtualKey(k) == kc)
                return k;
        }
        return 0;
    }

    bool hasSymbols(int kc) const { return groupOf(kc) >= 0; }

private:
    int keyNamed(const char *name) const
    {
        if (!desc_->names || !desc_->names->keys)
            return 0;
        for (int kc = minKey(); kc <= maxKey(); ++kc) {
            if (std::memcmp(desc_->names->keys[kc].name, name, XkbKeyNameLength) == 0)
                return hasSymbols(kc) ? kc : 0;
        }
        return 0;
    }

    // A key that sets the real modifier bit when held; 0 for none.
    int modifierKey(unsigned bit) const
    {
        for (int kc = minKey(); kc <= maxKey(); ++kc) {
            if (!(desc_->map->modmap[kc] & bit))
                continue;
            const int g = groupOf(kc);
            if (g >= 0 && isHoldableModifier(symbol(kc, g, 0)))
                return kc;
        }
        return 0;
    }

    // The modifiers that select level of key kc in group g: the entry of the
    // key's type with the fewest modifiers, all of them holdable; NoLevel when
    // no such entry exists (a level behind Num Lock, for example).
    unsigned levelModifiers(int kc, int g, int level) const
    {
        if (level == 0)
            return 0;
        const XkbKeyTypePtr type = XkbKeyKeyType(desc_, kc, g);
        unsigned best = NoLevel;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec &entry = type->map[i];
            if (!entry.active || entry.level != level || entry.mods.mask == 0)
                continue;
            if (modifierKeys(entry.mods.mask).empty())
                continue;
            if (best == NoLevel || std::popcount(entry.mods.mask) < std::popcount(best))
                best = entry.mods.mask;
        }
        return best;
    }

    XkbDescPtr desc_ = nullptr;
    int group_ = 0;
};

// Catches the X errors of the requests made during its life.
int trappedError = 0;
int trapError(Display *, XErrorEvent *event)
{
    trappedError = event->error_code;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : display_(display)
    {
        XSync(display_, False);
        trappedError = 0;
        previous_ = XSetErrorHandler(trapError);
    }
    ~ErrorTrap() { finish(); }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Waits for the requests to be handled; the X error code, 0 for none.
    int finish()
    {
        if (display_) {
            XSync(display_, False);
            XSetErrorHandler(previous_);
            display_ = nullptr;
        }
        return trappedError;
    }

private:
    Display *display_;
    XErrorHandler previous_ = nullptr;
};

} // namespace

struct XTestKeyboard::State {
    Display *display = nullptr;

    // Keys this keyboard holds down, so that it can release them at the end.
    std::set<int> down;
    // The key each held virtual key went down on.
    std::map<std::uint16_t, int> virtualKeysDown;
    // The key and the modifier keys pressed for each held character.
    struct CharacterDown {
        int keycode;
        std::vector<int> modifiers;
    };
    std::map<std::uint16_t, CharacterDown> charactersDown;

    // Spare key codes bound to characters, with the time of last use.
    struct Binding {
        int keycode;
        KeySym symbol;
        std::chrono::steady_clock::time_point used;
    };
    std::vector<Binding> bindings;

    static void letRest(std::chrono::steady_clock::time_point used)
    {
        const auto rested = std::chrono::steady_clock::now() - used;
        if (rested < BindingRest)
            std::this_thread::sleep_for(BindingRest - rested);
    }

    void press(int keycode, bool isDown)
    {
        XTestFakeKeyEvent(display, unsigned(keycode), isDown ? True : False, 0);
        if (isDown)
            down.insert(keycode);
        else
            down.erase(keycode);
    }

    bool virtualKey(std::uint16_t key, bool up);
    bool character(std::uint16_t ch, bool up);
    bool place(KeySym sym, Placement &placement, std::vector<int> &modifiers);
    int bind(KeySym sym);
    void bindKey(int keycode, KeySym sym);
};

bool XTestKeyboard::State::virtualKey(std::uint16_t key, bool up)
{
    if (up) {
        const auto held = virtualKeysDown.find(key);
        int keycode = 0;
        if (held != virtualKeysDown.end()) {
            keycode = held->second;
            virtualKeysDown.erase(held);
        } else {
            const Keymap map(display);
            keycode = map.valid() ? map.keyForVirtualKey(key) : 0;
        }
        if (keycode == 0)
            return false;
        press(keycode, false);
        return true;
    }
    const Keymap map(display);
    const int keycode = map.valid() ? map.keyForVirtualKey(key) : 0;
    if (keycode == 0) {
        qWarning("keyboard: no key for virtual key 0x%02X on the current keyboard map", key);
        return false;
    }
    press(keycode, true);
    virtualKeysDown[key] = keycode;
    return true;
}

bool XTestKeyboard::State::character(std::uint16_t ch, bool up)
{
    if (up) {
        const auto held = charactersDown.find(ch);
        if (held == charactersDown.end())
            return true; // its key is not down
        press(held->second.keycode, false);
        for (auto m = held->second.modifiers.rbegin(); m != held->second.modifiers.rend(); ++m)
            press(*m, false);
        charactersDown.erase(held);
        return true;
    }
    const KeySym sym = characterSymbol(ch);
    if (sym == NoSymbol) {
        qWarning("keyboard: character 0x%02X has no key", ch);
        return false;
    }
    Placement placement;
    std::vector<int> modifiers;
    if (!place(sym, placement, modifiers))
        return false;
    CharacterDown pressed{placement.keycode, {}};
    for (int m : modifiers) {
        if (down.count(m))
            continue; // already held
        press(m, true);
        pressed.modifiers.push_back(m);
    }
    press(placement.keycode, true);
    charactersDown[ch] = pressed;
    return true;
}

// Where sym is typed on the current map, and the modifier keys to hold for
// it; binds a spare key code for it when the map has no key for it.
bool XTestKeyboard::State::place(KeySym sym, Placement &placement, std::vector<int> &modifiers)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Keymap map(display);
        if (!map.valid()) {
            qWarning("keyboard: cannot read the keyboard map");
            return false;
        }
        if (map.find(sym, placement)) {
            for (Binding &b : bindings) {
                if (b.keycode == placement.keycode)
                    b.used = std::chrono::steady_clock::now();
            }
            // find() only places a symbol where its modifiers have keys.
            modifiers = map.modifierKeys(placement.modifiers);
            return true;
        }
        if (attempt == 0 && bind(sym) == 0)
            return false;
    }
    qWarning("keyboard: the key bound for key symbol 0x%lX does not type it", sym);
    return false;
}

int XTestKeyboard::State::bind(KeySym sym)
{
    int keycode = 0;
    {
        const Keymap map(display);
        if (!map.valid())
            return 0;
        // A binding whose symbol the map no longer shows has been replaced
        // (a new keyboard map): forget it.
        std::erase_if(bindings, [&map](const Binding &b) {
            const int g = map.groupOf(b.keycode);
            return g < 0 || map.symbol(b.keycode, g, 0) != b.symbol;
        });
        if (bindings.size() < MaxSpareKeys) {
            for (int kc = map.maxKey(); kc >= map.minKey() && keycode == 0; --kc) {
                if (!map.hasSymbols(kc) && !down.count(kc))
                    keycode = kc;
            }
        }
    }
    if (keycode != 0) {
        bindings.push_back({keycode, sym, {}});
    } else {
        // Rebind the least recently used spare key that is not down.
        Binding *oldest = nullptr;
        for (Binding &b : bindings) {
            if (!down.count(b.keycode) && (!oldest || b.used < oldest->used))
                oldest = &b;
        }
        if (!oldest) {
            qWarning("keyboard: no spare key code to type key symbol 0x%lX", sym);
            return 0;
        }
        letRest(oldest->used);
        keycode = oldest->keycode;
        oldest->symbol = sym;
    }
    bindKey(keycode, sym);
    for (Binding &b : bindings) {
        if (b.keycode == keycode)
            b.used = std::chrono::steady_clock::now();
    }
    return keycode;
}

void XTestKeyboard::State::bindKey(int keycode, KeySym sym)
{
    KeySym symbols[2] = {sym, sym};
    ErrorTrap trap(display);
    XChangeKeyboardMapping(display, keycode, sym == NoSymbol ? 1 : 2, symbols, 1);
    if (const int error = trap.finish())
        qWarning("keyboard: binding key code %d failed with X error %d", keycode, error);
}

XTestKeyboard::XTestKeyboard(const char *displayName) : d_(std::make_unique<State>())
{
    Display *display = XOpenDisplay(displayName);
    if (!display) {
        const QByteArray name = displayName ? QByteArray(displayName) : qgetenv("DISPLAY");
        qWarning("keyboard: cannot open the X display \"%s\"; key events are dropped", name.constData());
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        qWarning("keyboard: the X display has no XTest extension; key events are dropped");
        XCloseDisplay(display);
        return;
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        qWarning("keyboard: the X display has no keyboard extension; key events are dropped");
        XCloseDisplay(display);
        return;
    }
    d_->display = display;
}

XTestKeyboard::~XTestKeyboard()
{
    Display *display = d_->display;
    if (!display)
        return;
    // Release what is still down: characters first (their modifiers with
    // them), then the other keys.
    while (!d_->charactersDown.empty())
        d_->character(d_->charactersDown.begin()->first, true);
    while (!d_->down.empty())
        d_->press(*d_->down.rbegin(), false);
    XSync(display, False);
    // Give the spare keys back their empty binding, unless a new map has
    // replaced ours meanwhile.
    for (const State::Binding &b : d_->bindings)
        State::letRest(b.used);
    {
        const Keymap map(display);
        for (const State::Binding &b : d_->bindings) {
            const int g = map.valid() ? map.groupOf(b.keycode) : -1;
            if (g >= 0 && map.symbol(b.keycode, g, 0) == b.symbol)
                d_->bindKey(b.keycode, NoSymbol);
        }
    }
    XCloseDisplay(display);
}

bool XTestKeyboard::isOpen() const
{
    return d_->display != nullptr;
}

unsigned XTestKeyboard::sendInput(std::span<const KeyboardRecord> records)
{
    if (!d_->display)
        return 0;
    unsigned sent = 0;
    for (const KeyboardRecord &r : records) {
        const bool up = r.flags & KeyEventKeyUp;
        const bool ok = r.flags & KeyEventUnicode ? d_->character(r.scanCode, up) : d_->virtualKey(r.virtualKey, up);
        // Out now, so that a pause after this record is a pause on the screen.
        XFlush(d_->display);
        if (ok)
            ++sent;
    }
    return sent;
}

std::int16_t XTestKeyboard::vkKeyScan(char ch)
{
    if (!d_->display)
        return -1;
    const KeySym sym = characterSymbol(static_cast<unsigned char>(ch));
    if (sym == NoSymbol)
        return -1;
    const Keymap map(d_->display);
    Placement placement;
    if (!map.valid() || !map.find(sym, placement))
        return -1;
    const std::uint16_t key = map.virtualKeyFor(placement.keycode);
    if (key == 0)
        return -1;
    int state = 0;
    if (placement.modifiers & ShiftMask)
        state |= KeyScanShift;
    if (placement.modifiers & ControlMask)
        state |= KeyScanControl;
    if (placement.modifiers & Mod1Mask)
        state |= KeyScanAlt;
    if (placement.modifiers & ~unsigned(ShiftMask | ControlMask | Mod1Mask))
        state |= KeyScanControl | KeyScanAlt; // AltGr and other level keys
    return std::int16_t(state << 8 | key);
}

} // namespace pal
