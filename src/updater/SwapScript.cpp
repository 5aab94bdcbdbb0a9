#include "updater/SwapScript.h"

#include "updater/SafeNames.h"

namespace zentavo::updater {

std::string SwapScriptText(const SwapPlan& plan) {
    std::string s = "#!/bin/sh\n"
                    "# Written by zentavo-updater: puts the downloaded files in place once the\n"
                    "# program has ended, then starts it again.\n";
    s += "target=" + ShellQuote(plan.target.string()) + "\n";
    s += "staging=" + ShellQuote(plan.staging.string()) + "\n";
    s += "pid=" + ShellQuote(plan.programPid > 0 ? std::to_string(plan.programPid) : "") + "\n";
    s += R"(alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }
n=0
while alive && [ "$n" -lt 30 ]; do sleep 0.1; n=$((n + 1)); done
if alive; then
  kill -TERM "$pid" 2>/dev/null
  n=0
  while alive && [ "$n" -lt 10 ]; do sleep 0.1; n=$((n + 1)); done
  alive && kill -KILL "$pid" 2>/dev/null
  sleep 0.2
fi
# mv within one file system is a single rename(2): each file is at every moment either the
# old one or the new one, complete, whenever this script is stopped.
put() {
  case "$1" in */*) mkdir -p -- "$target/${1%/*}" ;; esac
  mv -f -- "$staging/$1.updatetmp" "$target/$1"
}
)";
    for (const std::string& name : plan.names)
        s += "put " + ShellQuote(name) + "\n";
    if (!plan.versionFile.empty()) {
        s += "printf '%s\\n' " + ShellQuote(plan.version) + " > \"$staging/version.updatetmp\" &&\n";
        s += "  mv -f -- \"$staging/version.updatetmp\" \"$target\"/" +
             ShellQuote(plan.versionFile) + "\n";
    }
    s += "rm -rf -- \"$staging\"\n"
         "rm -f -- \"$0\"\n"
         "unset ZENTAVO_UPDATE_TARGET ZENTAVO_UPDATE_PID\n";
    if (!plan.mainExe.empty()) {
        s += "cd -- \"$target\" || exit 1\n"
             "exec \"$target\"/" +
             ShellQuote(plan.mainExe) + " </dev/null >/dev/null 2>&1\n";
    }
    return s;
}

} // namespace zentavo::updater
