// Native path text: joining and cleaning with the platform's separator ("\" on Windows,
// "/" elsewhere), and turning a manifest's "/"-separated paths into native ones.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk {

#ifdef _WIN32
inline constexpr char kNativeSep = '\\';
#else
inline constexpr char kNativeSep = '/';
#endif

bool isPathSep(char c);

// Lexically cleans a native path: repeated separators collapse, "." elements go, ".."
// elements remove the element before them, no trailing separator. Empty becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with the native separator and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The folder part of a native path (everything but its last element), cleaned.
std::string parentDir(std::string_view path);

// A manifest path ("/" between parts) as a native path: only the separators change.
// On POSIX hosts a "\" in a manifest path is taken as a separator too, so a manifest
// means the same on every platform.
std::string manifestToNative(std::string_view manifestPath);

// s as its code points under Unicode simple case folding, a byte that does not start valid
// UTF-8 standing for itself (nextFolded's values): two texts are the same but for letter case
// when their keys are equal. Not cleaned, separators as they are.
std::u32string caseFoldKey(std::string_view s);

// What decides whether two native paths name one file here: the path cleaned, with letter
// case folded (Unicode simple case folding) where the file system ignores it (Windows).
std::u32string fileKey(std::string_view nativePath);

}  // namespace vesk
