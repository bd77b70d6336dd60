// The driver's waits, as a table that tests can shrink. The defaults are the
// camera pen's real timing.
#pragma once

#include <chrono>

namespace nesto {

using Millis = std::chrono::milliseconds;

struct Timing {
    Millis firstPoll{2000};       // from a connection to the first button poll
    Millis poll{100};             // between button polls
    Millis discoverySettle{1000}; // inside each discovery, before the devices are listed
    Millis discoveryRetry{500};   // between discoveries
    int discoveryTries = 50;
    Millis bindSettle{100}; // before binding the camera
    Millis bindRetry{200};  // between binds
    int bindRetries = 50;
    Millis eepromSettle{10};      // before the first EEPROM read after a write
    Millis eepromPoll{1};         // between polls of an EEPROM read
    Millis coreSpeedWindow{1000}; // the processor clock is counted over this time
    Millis callbackDrain{2000};   // the most an uninitialisation waits for callback threads
};

Timing timing();

namespace test {
void SetTiming(const Timing &timing);
// Every wait divided by divisor (at least 1 ms where it was not 0); counts stay.
Timing Scaled(int divisor);
void ResetTiming();
} // namespace test

} // namespace nesto
