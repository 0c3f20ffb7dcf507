/*
 * Turns the numbers left by failed WinHTTP calls and TLS handshakes into English text for error
 * messages, and tells which codes mean a timeout. winHttpErrorText tries the WinHTTP names, then
 * the socket names, and leaves the rest to errorText; secureFailureText reads a set of flag bits
 * instead of a single code. Nothing here calls GetLastError(), so the caller must fetch the code
 * before another call replaces it.
 */
#include "net/windows/winhttp_errors.h"

#include <winhttp.h>

#include <string_view>

#include "platform/windows/win_text.h"

namespace vesk::win {
namespace {

struct Name {
  DWORD code;
  std::string_view text;
};

// Searched from the top, so the order is free as long as no code appears twice: the first match
// wins. A code left out still gets a text from winHttpErrorText.
constexpr Name kWinHttpNames[] = {
    {12001, "out of handles"},
    {12002, "timed out"},
    {12004, "internal error"},
    {12005, "invalid URL"},
    {12006, "unrecognized scheme"},
    {12007, "name not resolved"},
    {12009, "invalid option"},
    {12011, "option not settable"},
    {12012, "shut down"},
    {12015, "login failure"},
    {12017, "operation cancelled"},
    {12018, "incorrect handle type"},
    {12019, "incorrect handle state"},
    {12029, "cannot connect"},
    {12030, "connection aborted"},
    {12032, "resend request"},
    {12037, "certificate expired or not yet valid"},
    {12038, "certificate name does not match the host"},
    {12044, "client certificate needed"},
    {12045, "certificate authority not trusted"},
    {12057, "certificate revocation check failed"},
    {12150, "header not found"},
    {12152, "invalid server response"},
    {12153, "invalid header"},
    {12156, "redirect failure"},
    {12157, "secure channel error: TLS handshake or certificate check failed"},
    {12169, "invalid certificate"},
    {12170, "certificate revoked"},
    {12175, "security failure"},
    {12178, "proxy service error"},
    {12179, "certificate not valid for server authentication"},
    {12181, "too many response headers"},
    {12182, "response headers too large"},
    {12183, "chunk header too large"},
    {12184, "response drain overflow"},
    {12185, "client certificate without private key"},
    {12186, "client certificate's private key not accessible"},
    {12187, "proxy asks for a client certificate"},
    {12188, "security failure at the proxy"},
    {12190, "HTTP protocol mismatch"},
};

// Socket codes that surface through WinHTTP; named here so that messages read the same
// on every system language.
constexpr Name kSocketNames[] = {
    {10050, "network down"},       {10051, "network unreachable"},
    {10053, "connection aborted"}, {10054, "connection reset by peer"},
    {10060, "timed out"},          {10061, "connection refused"},
    {10064, "host down"},          {10065, "host unreachable"},
};

}  // namespace

std::string winHttpErrorText(DWORD code) {
  for (const Name& n : kWinHttpNames) {
    if (n.code == code)
      return std::string(n.text) + " (WinHTTP error " + std::to_string(code) + ")";
  }
  // Codes from 12001 to 12199 that have no name, such as 12180, stop here with their number alone
  // and do not reach errorText.
  if (code > WINHTTP_ERROR_BASE && code < WINHTTP_ERROR_BASE + 200) {
    return "WinHTTP error " + std::to_string(code);
  }
  for (const Name& n : kSocketNames) {
    if (n.code == code)
      return std::string(n.text) + " (Windows error " + std::to_string(code) + ")";
  }
  std::string text = errorText(code);
  // Such a text goes out as it is; with the suffix it would say "Windows error" twice.
  if (text.starts_with("Windows error ")) return text;
  return text + " (Windows error " + std::to_string(code) + ")";
}

// A wait can end with WinHTTP's own code, 12002, or with the socket's, 10060. callError makes a
// timeout error of either, even when its own deadline has not passed yet.
bool isTimeoutCode(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

std::string secureFailureText(DWORD flags) {
  constexpr struct {
    DWORD flag;
    std::string_view text;
  } kFlags[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate authority not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate name does not match the host"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
       "certificate not valid for server authentication"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "certificate revocation check failed"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error"},
  };
  // onStatusCallback ors its reports into one set of flags, so several texts may be joined, in
  // table order: an untrusted authority and a wrong name give "certificate authority not trusted,
  // certificate name does not match the host". With none of the listed bits set the result is
  // empty, and callError then adds no certificate text.
  std::string out;
  for (const auto& f : kFlags) {
    if ((flags & f.flag) == 0) continue;
    if (!out.empty()) out += ", ";
    out += f.text;
  }
  return out;
}

}  // namespace vesk::win
