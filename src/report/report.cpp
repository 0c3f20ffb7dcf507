#include "report/report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/bytes.h"

namespace vesk {
namespace {

// Blanks the exit prompt passes over: every ASCII white-space byte but the line feed.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string formatRfc3339(const LocalTime& t) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (t.utcOffsetSeconds == 0) return out + "Z";
  int minutes = std::abs(t.utcOffsetSeconds) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.utcOffsetSeconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + buf;
}

void writeErrorLog(FileSystem& fs, Clock& clock, const std::string& logPath, std::string_view msg) {
  auto f = fs.openAppend(logPath);
  if (!f) return;
  std::string stamp = formatRfc3339(toLocalTime(clock.now())) + "\n";
  (void)(*f)->write(asBytes(stamp));
  std::string body(msg);
  body += "\n\n";
  (void)(*f)->write(asBytes(body));
  (void)(*f)->close();
}

void waitForEnterToExit(Console& out, Input& in) {
  out.write("Press Enter to exit...");
  for (;;) {
    std::optional<char> c = in.readByte();
    if (!c || !isBlank(*c)) return;
  }
}

int reportFailure(Reporting& r, const Error& err) {
  std::string msg = "Update failed: " + err.message();
  r.console.line(msg);
  writeErrorLog(r.fs, r.clock, r.crashLog, msg);
  waitForEnterToExit(r.console, r.input);
  return 1;
}

void reportFault(Reporting& r, std::string_view faultText, std::string_view stack,
                 bool withNotice) {
  std::string msg = "Panic: ";
  msg += faultText;
  msg += "\nStack: ";
  msg += stack;
  r.console.line(msg);
  writeErrorLog(r.fs, r.clock, r.crashLog, msg);
  if (!withNotice) return;
  std::string text = "發生嚴重錯誤，請查看 updater_crash.log\n\n";
  text += faultText;
  r.notice.messageBox("Updater Error", text, kMbIconError);
  waitForEnterToExit(r.console, r.input);
}

}  // namespace vesk
