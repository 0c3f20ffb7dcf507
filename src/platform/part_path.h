// Names of temporary (".part") files. Each process writes its own, so two updaters that
// share a working area (started together, or for two game folders) never write into, or
// rename away, each other's half-written file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// path + "." + the process id + ".part": "ab/ab12….4242.part". The name still ends in
// ".part", and no two processes alive at once share it. Within one process it is the same
// for the same path, so one process must not write the same path twice at once.
std::string uniquePartPath(std::string_view path);

// The same name for a given process id.
std::string partPathFor(std::string_view path, unsigned long processId);

// Whether a file name is one of these temporary files' (ends in ".part"), whoever wrote it.
bool isPartName(std::string_view name);

// A temporary file's name taken apart: the name it stands in for and the writer's id.
struct PartName {
  std::string_view base;
  std::string_view processId;  // decimal digits
};
// For name "<base>.<digits>.part", its parts; nothing for any other name.
std::optional<PartName> parsePartName(std::string_view name);

// The id of the running process.
unsigned long currentProcessId();

}  // namespace vesk
