// The key transmitter: performs the key events of a keystroke program as
// synthetic keyboard input for the window that has the focus.
#pragma once

#include "keyboard.h"

#include <QObject>

#include <memory>

// The virtual key of a logical key; 0, after the warning "KeyTransmitter:
// Unknown key code N", for a value that names no key.
int keyCodeToVirtualKey(int load);

class KeyTransmitter : public QObject {
    Q_OBJECT

public:
    // Types on the X display that $DISPLAY names.
    explicit KeyTransmitter(QObject *parent = nullptr);
    // Types on the keyboard given.
    explicit KeyTransmitter(std::unique_ptr<pal::Keyboard> keyboard, QObject *parent = nullptr);
    // Releases the keys still held down; the modifier flags go back to false with them.
    ~KeyTransmitter() override;

public slots:
    // Performs one key event (KeyEventKind, load). A Pause blocks the calling
    // (GUI) thread for its duration.
    void transmitKeyEvent(int kind, int load);

private:
    std::unique_ptr<pal::Keyboard> keyboard_;
};
