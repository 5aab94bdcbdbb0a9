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
# Whether a part of the path $1 below the target exists as a symbolic link: mkdir and mv
# would follow it out of the folder.
linked() {
  p=$target
  rest=$1
  while :; do
    p=$p/${rest%%/*}
    [ -L "$p" ] && return 0
    case "$rest" in */*) rest=${rest#*/} ;; *) return 1 ;; esac
  done
}
# mv within one file system is a single rename(2): each file is at every moment either the
# old one or the new one, complete, whenever this script is stopped. A path that has come to
# pass through a link since the updater checked it is left as it is.
put() {
  if linked "$1"; then
    echo "zentavo-updater: $1 passes through a link; not replaced" >&2
    return 0
  fi
  case "$1" in */*) mkdir -p -- "$target/${1%/*}" ;; esac
  linked "$1" || mv -f -- "$staging/$1.updatetmp" "$target/$1"
}
)";
    // Every path is checked before the first move, so that a link refuses the whole swap; the
    // program then starts again as it was.
    std::string all;
    for (const std::string& name : plan.names)
        all += " " + ShellQuote(name);
    if (!plan.versionFile.empty())
        all += " " + ShellQuote(plan.versionFile);
    s += "refused=\n";
    if (!all.empty()) {
        s += "for name in" + all + "; do\n"
             "  if linked \"$name\"; then\n"
             "    echo \"zentavo-updater: $name passes through a link; nothing replaced\" >&2\n"
             "    refused=1\n"
             "  fi\n"
             "done\n";
    }
    s += "if [ -z \"$refused\" ]; then\n";
    for (const std::string& name : plan.names)
        s += "put " + ShellQuote(name) + "\n";
    if (!plan.versionFile.empty()) {
        s += "printf '%s\\n' " + ShellQuote(plan.version) + " > \"$staging/version.updatetmp\" &&\n";
        s += "  ! linked " + ShellQuote(plan.versionFile) + " &&\n";
        s += "  mv -f -- \"$staging/version.updatetmp\" \"$target\"/" +
             ShellQuote(plan.versionFile) + "\n";
    }
    s += "fi\n";
    s += "rm -rf -- \"$staging\"\n"
         "rm -f -- \"$0\"\n"
         "unset ZENTAVO_UPDATE_TARGET ZENTAVO_UPDATE_PID\n";
    if (!plan.mainExe.empty()) {
        s += "cd -- \"$target\" || exit 1\n"
             "linked " + ShellQuote(plan.mainExe) + " && exit 1\n"
             "exec \"$target\"/" +
             ShellQuote(plan.mainExe) + " </dev/null >/dev/null 2>&1\n";
    }
    return s;
}

} // namespace zentavo::updater
