#pragma once

#include <string>
#include <vector>

namespace zentavo::updater {

// The updater's command line: key=value pairs and single words, in any order.
//   url=ADDRESS          the update description (update.xml), required
//   version=X.YY         the running program's version, required
//   versionfile=NAME     a file below the updated folder that receives the new version
//   target_version=X.YY  update only to exactly this published version
//   debug                every step on stderr
//   quiet                no window and no message box: texts go to stdout/stderr
//   screenshot=FILE      save a picture of the window when the run has ended, then quit
// Unknown words are ignored, so that a newer program can pass more.
struct UpdaterArgs {
    bool valid = false; // url= and version= (a number) were given
    std::string url;
    std::string version;
    double versionNumber = 0;
    std::string versionFile;
    std::string targetVersion;
    bool debug = false;
    bool quiet = false;
    std::string screenshot;
};

UpdaterArgs ParseUpdaterArgs(const std::vector<std::string>& args);

// A version such as "3.05" (platform/ReleaseVersion.h); false for anything else.
bool ParseVersionNumber(const std::string& text, double& out);

} // namespace zentavo::updater
