/*
 * Turns the updater's command-line words into an UpdaterArgs. Words without '=' set flags,
 * key=value words fill strings, and validity is decided only once every word is read.
 * ParseVersionNumber wraps platform::ParseReleaseVersion for that check.
 */
#include "updater/UpdaterArgs.h"

#include "platform/ReleaseVersion.h"

namespace zentavo::updater {

bool ParseVersionNumber(const std::string& text, double& out) {
    const auto value = platform::ParseReleaseVersion(text);
    // out is written only on success, so a failed parse leaves the caller's value as it was.
    if (value)
        out = *value;
    return value.has_value();
}

UpdaterArgs ParseUpdaterArgs(const std::vector<std::string>& args) {
    UpdaterArgs out;
    for (const std::string& arg : args) {
        // Only the first '=' splits, so "url=a=b" gives key "url" and value "a=b". A repeated key
        // keeps its last value.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            if (arg == "debug")
                out.debug = true;
            else if (arg == "quiet")
                out.quiet = true;
            continue;
        }
        const std::string key = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        if (key == "url")
            out.url = value;
        else if (key == "version")
            out.version = value;
        else if (key == "versionfile")
            out.versionFile = value;
        else if (key == "target_version")
            out.targetVersion = value;
        else if (key == "screenshot")
            out.screenshot = value;
    }
    // Judged after the loop, so word order never matters.
    out.valid = !out.url.empty() && ParseVersionNumber(out.version, out.versionNumber);
    if (!out.targetVersion.empty()) {
        double ignored = 0;
        // An unreadable target_version makes the whole line invalid, though its number is thrown
        // away.
        out.valid = out.valid && ParseVersionNumber(out.targetVersion, ignored);
    }
    return out;
}

} // namespace zentavo::updater
