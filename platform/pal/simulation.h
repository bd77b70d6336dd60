// The seam to the simulation: a library of its own (platform/sim) with the
// simulated devices and the control server that drives them from outside
// the process (the tool korvi-simctl). Nothing that ships links it: when the
// environment variable KORVI_SIM_CONTROL names a socket path, the pen library
// loads it from the folder of the platform library and has it listen there;
// the camera pens of the process are the simulated ones from then on.
// Test programs link the simulation directly.
#pragma once

#include <cstddef>

namespace pal::simulation {

inline constexpr const char *kControlVariable = "KORVI_SIM_CONTROL";

// The simulation library's entry points, found by name. Start listens at the
// path: 1, or 0 with the reason in error (a text of at most size bytes with
// its end); Stop stops listening and removes the socket.
inline constexpr const char *kStartControlEntry = "korvi_sim_start_control";
inline constexpr const char *kStopControlEntry = "korvi_sim_stop_control";
using StartControlFunc = int (*)(const char *path, char *error, size_t size);
using StopControlFunc = void (*)();

// Loads the simulation and has it listen at the path KORVI_SIM_CONTROL
// names, when the variable is set; a refusal is written to the standard
// error stream. Once per process: the library stays loaded.
void StartControlFromEnvironment();
// Stops the listening that StartControlFromEnvironment started, if any.
void StopControl();

} // namespace pal::simulation
