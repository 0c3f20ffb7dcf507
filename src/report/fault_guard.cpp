#include "report/fault_guard.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>

#include "platform/fault_signals.h"

namespace vesk {
namespace {

// Written once by installFaultGuard, before any other thread exists.
Reporting* g_reporting = nullptr;
std::thread::id g_mainThread;

std::atomic<bool> g_armed{false};
// The first fault owns the report; any later one waits for it to end the process.
std::atomic<bool> g_faultTaken{false};
thread_local bool t_inFault = false;

std::string typeNameOf(const std::type_info* type) {
  if (type == nullptr) return "unknown type";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

// The exception in flight in its natural text form: the message of a std::exception, the
// text of a thrown string, the type of anything else.
std::string describeCurrentException() {
  std::exception_ptr ep = std::current_exception();
  if (!ep) return "terminate called without an active exception";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "(null)";
  } catch (...) {
    return "exception of type " + typeNameOf(abi::__cxa_current_exception_type());
  }
}

[[noreturn]] void onFault(const std::string& faultText, const std::string& stack) {
  if (t_inFault) {
    // A fault inside the report itself: say so where it can still be seen, and stop.
    std::string line = "Panic while reporting a fault: " + faultText + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    std::_Exit(1);
  }
  t_inFault = true;
  if (g_faultTaken.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  bool onMain = std::this_thread::get_id() == g_mainThread;
  std::string trace = (onMain ? "main thread\n" : "worker thread\n") + stack;
  reportFault(*g_reporting, faultText, trace, onMain && g_armed.load());
  std::_Exit(1);
}

// Called by the runtime for an exception that no handler catches. The stack has not been
// unwound yet, so the trace shows where the exception was thrown.
[[noreturn]] void onTerminate() {
  onFault(describeCurrentException(), currentStackTrace(1));
}

}  // namespace

void installFaultGuard(Reporting& r) {
  g_reporting = &r;
  g_mainThread = std::this_thread::get_id();
  std::set_terminate(onTerminate);
  installFatalFaultHandler(onFault);
}

void armFaultGuard() {
  g_armed.store(true);
}

}  // namespace vesk
