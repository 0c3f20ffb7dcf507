// Texts for the error codes that WinHTTP calls leave behind. The system has no texts for
// WinHTTP's own codes on every installation (Wine has none), so they are named here; a
// message always shows the code too.
#pragma once

#include <windows.h>

#include <string>

namespace vesk::win {

// "<meaning> (WinHTTP error <code>)" for WinHTTP's codes (12001 to 12190), "<meaning>
// (Windows error <code>)" for socket and other system codes.
std::string winHttpErrorText(DWORD code);

// Whether code says that a wait ran out of time: WinHTTP's own time-out (12002), or the
// socket's WSAETIMEDOUT (10060), which Wine reports instead.
bool isTimeoutCode(DWORD code);

// What the WINHTTP_CALLBACK_STATUS_FLAG_* bits of a secure failure say about the server's
// certificate, e.g. "certificate authority not trusted", several joined by ", "; "" for
// none.
std::string secureFailureText(DWORD flags);

}  // namespace vesk::win
