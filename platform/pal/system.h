// Folders, log files, the program's own path and the system version.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pal {

// The user's roaming data folder: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share (HOME, or the user's home from the password
// database). Nullopt when neither can be found.
std::optional<std::filesystem::path> RoamingDataFolder();

// A folder or file below the roaming data folder. relative may use '\' or
// '/' between its parts ("\Brantel\Nesto\scan.dat"); empty parts are dropped,
// and "." or ".." parts make the result nullopt, as does a missing roaming folder.
std::optional<std::filesystem::path> RoamingPath(std::string_view relative);

// Creates a folder with its missing parents (new ones with mode 0700); an
// existing folder is no error.
bool CreateFolders(const std::filesystem::path &folder);

// The path of the running program's executable, and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// The folder of the program's installed data (Config/, Sounds/, tessdata/,
// Samples/), which the program's parts call "beside the program": the
// executable's own folder when it holds Config/ (the build tree, laid out like
// an installation folder), else the data folder of the installed layout,
// share/zalto beside the executable's bin/. The one place where that mapping
// is made.
std::filesystem::path InstallationFolder();

// Where the libraries write the files that they keep "beside the program"
// (their logs): the executable's folder in the build tree; in the installed
// layout, whose program folder is the system's and not the user's to write,
// the user's state folder $XDG_STATE_HOME/zalto (else ~/.local/state/zalto),
// made on the first call with mode 0700. The executable's folder when there
// is no home either.
std::filesystem::path ProgramFilesFolder();

// The platform version check of the pen library: never true here.
bool IsWindows2000();

namespace test {
// InstallationFolder and ProgramFilesFolder as a program in folder programs finds them.
std::filesystem::path InstallationFolderOf(const std::filesystem::path &programs);
std::filesystem::path ProgramFilesFolderOf(const std::filesystem::path &programs);
// Replaces the roaming data folder (nullopt: there is none) until reset.
void SetRoamingDataFolder(std::optional<std::filesystem::path> folder);
void ResetRoamingDataFolder();
void SetWindows2000(bool on);
} // namespace test

} // namespace pal
