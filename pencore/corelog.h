// The pen library's log: a main log whose level the host sets, and a support
// log that takes every support line.
//
// Every line opens its file for appending, writes and closes it again, all
// under one lock, so lines of different threads never mix. A new file is
// made with mode 0600, and a symbolic link in a file's place is not followed.
// A file longer than 1,000,000 bytes is emptied before the next line. Both
// files, and the time trace of the pen data, sit beside the host's
// executable until the host names a folder for them.
#pragma once

#include <string>

enum : int {
    kLogRaw = 0,     // raw text, no prefix and no line end; always written
    kLogError = 1,   // main log, level setting 1 or more
    kLogSupport = 2, // support log, always
    kLogDebug = 3,   // main log, level setting 3
};

void core_log(int level, const char *text);
void core_logf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

namespace korvi::corelog {

inline constexpr long kMaxLogSize = 1000000;
inline constexpr const char *kTimeTraceFile = "KorviCore-timetrace.csv";

// The host's level: 0 logs everything (setting 3), 1 errors only (setting 1),
// 3 nothing but raw text (setting 0); other values change nothing. Returns 0.
int SetApiLogLevel(int value);
// The folder for both logs. 1 when it is not an existing directory; 0
// otherwise, and the paths change only when the user may read and write there.
int SetLogFolder(const char *folder);
// A host text for the support log, written only while the support-log
// setting of the scan image library is on (see SetSupportLogGate).
void SupportLogStr(const char *text);
// Who says whether the support-log setting is on; without one it is off.
void SetSupportLogGate(bool (*enabled)());
// Lines of the pen's time trace, appended to the time-trace file in the
// logs' folder under the same rules as a log line.
void WriteTimeTraceText(const std::string &lines);
// The text of the calling thread's last error, at level 1.
void LogLastErrorText();
// No OCR engine is attached: always 2.
int SetOcrLanguages(const char *languages);

int LevelSetting();
std::string MainLogPath();
std::string SupportLogPath();
std::string TimeTracePath();

namespace test {
// Back to the state at load: level setting 0, no paths, no gate.
void Reset();
} // namespace test

} // namespace korvi::corelog
