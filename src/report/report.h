// How a run's end reaches the user: the crash log beside the game, the exit prompt that
// keeps the console window open, and the notices.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/input.h"
#include "platform/local_time.h"
#include "platform/notice.h"

namespace vesk {

// Relative to the working directory, which main has made the executable's folder.
inline constexpr char kCrashLogName[] = "updater_crash.log";

// The services the end of a run reports through.
struct Reporting {
  FileSystem& fs;
  Clock& clock;
  Console& console;
  Input& input;
  Notice& notice;
  std::string crashLog = kCrashLogName;
};

// "2026-12-15T14:18:58+08:00", or "...Z" at a zero offset.
std::string formatRfc3339(const LocalTime& t);

// Appends one entry to the crash log: the local time stamp and a line feed in one write,
// then msg and two line feeds in a second. The log is created 0644 and never truncated.
// Best effort: every failure is silent, and the file is closed on every path.
void writeErrorLog(FileSystem& fs, Clock& clock, const std::string& logPath, std::string_view msg);

// Prints "Press Enter to exit..." and waits for the end of a line. Blanks before it are
// skipped; any other byte ends the wait too, leaving the rest of its line unread. A closed
// or empty input, or a read error, ends the wait at once.
void waitForEnterToExit(Console& out, Input& in);

// The failure sequence: "Update failed: <message>" on the console and in the crash log,
// then the exit prompt. Returns the exit status, 1.
int reportFailure(Reporting& r, const Error& err);

// The fault sequence: "Panic: <fault>\nStack: <trace>" on the console and in the crash
// log; with withNotice, then the "Updater Error" notice (fault text only) and the exit
// prompt. The caller ends the process.
void reportFault(Reporting& r, std::string_view faultText, std::string_view stack, bool withNotice);

}  // namespace vesk
