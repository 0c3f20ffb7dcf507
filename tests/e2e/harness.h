// Running the real updater as a player would: a copy of the executable in a fresh
// installation folder (it works in its own folder), stdin from /dev/null, its own temp
// and configuration folders, and the test CA trusted. The update server is expected at
// the e2e port.
#pragma once

#include <string>
#include <vector>

#include "support/output_lines.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {

// The port that the e2e updater's base URL names, and that URL.
int e2ePort();
std::string e2eBaseURL();
// The mirrors' ports of the updater built with mirrors (mirrorsUpdater()), the e2e port's
// next two (i = 1 or 2), and their URLs.
int mirrorPort(int i);
std::string mirrorURL(int i);
// The updater whose base URL is e2eBaseURL() followed by the mirrors mirrorURL(1) and (2).
std::string mirrorsUpdater();

class Installation {
 public:
  // A folder for the updater at updater (the e2e build without mirrors unless given).
  explicit Installation(std::string updater = VESK_E2E_UPDATER);

  // The installation folder (the game's folder, where the updater is copied).
  const std::string& root() const { return root_; }
  // The updater's temp folder (TMPDIR); its working area is <tmp>/vesk-updater.
  const std::string& tmp() const { return tmp_; }
  // The user's configuration folder (XDG_CONFIG_HOME), where the stand-in registry lives.
  const std::string& config() const { return config_; }
  // A path below the installation folder.
  std::string operator/(const std::string& rel) const { return root_ + "/" + rel; }

  // Copies the updater in (once) and runs it to its end.
  ProcessResult runUpdater();
  // How runUpdater starts it: argv, working folder (the folder above root()) and
  // environment. Tests that need to start it some other way begin from this.
  ProcessSpec updaterLaunch();

  // Points the updater's temp folder (TMPDIR) elsewhere, e.g. onto another file system.
  void setTmp(std::string tmp) { tmp_ = std::move(tmp); }

 private:
  TempDir dir_;
  std::string updater_;
  std::string root_;
  std::string tmp_;
  std::string config_;
};

}  // namespace vesk::test
