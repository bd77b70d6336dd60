// Plays the program's signal sounds (installed WAV files) asynchronously
// through the desktop's sound server. A missing file or no sound server plays
// nothing and reports nothing.
#pragma once

#include <QString>

#include <functional>

namespace sound {

// Starts the file and returns at once.
void play(const QString &file);

namespace test {
// While an observer is set, play() hands it the file instead of the sound
// server (tests listen this way without a sound server). An empty function
// removes it.
void setObserver(std::function<void(const QString &)> observer);
} // namespace test

} // namespace sound
