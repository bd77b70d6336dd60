// The control server of the simulated devices for a running program.
//
// When the environment variable KORVI_SIM_CONTROL names a socket path in a
// private directory (owned by this user, mode 0700), the pen library loads
// the simulation (pal/simulation.h), which listens there for commands that
// drive the simulated devices of this process (the tool korvi-simctl sends
// them). Without the variable nothing listens.
//
// One command per line; every command is answered with one line, "ok" or
// "error <reason>":
//   plug pen [--product ID]   a new simulated USB pen (ID decimal or 0x hex)
//   plug bootloader           a new simulated boot loader
//   unplug                    the device plugged last through this socket
//   play fast|real LENGTH     followed by LENGTH bytes: a recorded scan that
//                             the pen sends as fast as it is read, or at the
//                             pace of its frame timestamps
//   press scan|fn, release scan|fn
//   battery LEVEL CHARGING    a battery message (CHARGING 0 or 1)
//   plug camera               a new simulated camera pen
//   camera press scan|fn, camera release scan|fn
//                             answered once the driver has read the buttons
//   camera play fast|real LENGTH [hold]
//                             followed by LENGTH bytes: camera frames, each a
//                             4-byte little-endian length and a motion-JPEG
//                             frame; the camera pen holds its scan button
//                             down, and once the driver has seen it, sends
//                             the frames (as fast as they are taken, or one
//                             every 8333 us) and lets the button go again
//                             (with hold it keeps the button down)
// The commands without "camera" drive the USB pen plugged last.
// While the socket listens, the camera pen driver captures from the simulated
// camera pens (the device bus) instead of the Video4Linux devices.
// Only processes of the same user may connect.
#pragma once

#include <cstddef>
#include <string>

namespace pal::sim::control {

// The largest recorded scan that play takes.
inline constexpr size_t kMaxRecording = 64u << 20;

// Listens at path, and makes the simulated camera pens the process's camera
// pens; false (with the reason in *error) when the path or its directory is
// refused or the socket cannot be made.
bool Start(const std::string &path, std::string *error);
// Stops listening and removes the socket.
void Stop();

} // namespace pal::sim::control

// Start and Stop for the pen library, which finds them by these names
// (pal/simulation.h): 1, or 0 with the reason in error (size bytes at most).
extern "C" int korvi_sim_start_control(const char *path, char *error, size_t size);
extern "C" void korvi_sim_stop_control(void);
