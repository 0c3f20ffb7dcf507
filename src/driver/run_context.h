// What one update run works with: the build's settings, the game folder, the working area
// and the platform services. main builds it from the real platform; tests build their own.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/game_folder.h"
#include "common/settings.h"
#include "common/working_area.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "transfer/progress_ticker.h"

namespace vesk {

struct RunContext {
  Settings settings;
  WorkingArea area;
  // Where the game's files lie: the working directory as the program's entry left it (the
  // executable's folder), fixed once before the run. Every game file is named through it.
  GameFolder game;
  FileSystem& fs;
  Clock& clock;
  Console& console;
  // The one HTTP client of the run, shared by every request it makes (so connections are
  // reused across documents, chunks and workers). The program's entry makes it.
  HttpClient& http;

  // Makes the beat of the download progress line; a ticker of real seconds unless a test
  // brings its own.
  std::function<std::shared_ptr<ProgressTicker>()> newProgressTicker = nullptr;
};

}  // namespace vesk
