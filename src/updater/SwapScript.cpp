/*
 * Builds the text of a /bin/sh script that waits for the running program to end, moves the staged
 * downloads into the program's folder with a journal so a stop at any point can be finished or
 * undone, removes the staging folder and starts the main executable again. Every value from the
 * plan enters the script through ShellQuote, and the names are first checked with
 * IsSafeRelativeName. Run with the argument "recover", the same script only completes or reverses
 * a begun swap.
 */
#include "updater/SwapScript.h"

#include "updater/SafeNames.h"

#include <algorithm>

namespace zentavo::updater {

std::string SwapScriptText(const SwapPlan& plan) {
    std::string s = "#!/bin/sh\n"
                    "# Written by zentavo-updater: puts the downloaded files in place once the\n"
                    "# program has ended, then starts it again. \"$0 recover\" finishes (or\n"
                    "# undoes) a swap that was stopped, without waiting or starting anything.\n";
    s += "target=" + ShellQuote(plan.target.string()) + "\n";
    s += "staging=" + ShellQuote(plan.staging.string()) + "\n";
    // An empty pid makes alive() false, so the script neither waits for nor signals any process.
    s += "pid=" + ShellQuote(plan.programPid > 0 ? std::to_string(plan.programPid) : "") + "\n";
    // Every path the swap replaces: the staged files, then the version file.
    std::vector<std::string> names = plan.names;
    // The version file is appended last unless it is already one of the names, so it is put in
    // place after every other file.
    if (!plan.versionFile.empty() &&
        std::find(names.begin(), names.end(), plan.versionFile) == names.end())
        names.push_back(plan.versionFile);
    // Safe names are words of [A-Za-z0-9._-/] that the shell neither splits nor expands; the
    // list is then one variable that the loops below (some in functions) all read. Any other
    // name refuses the whole swap.
    std::string all;
    bool unsafe = false;
    for (const std::string& name : names) {
        unsafe = unsafe || !IsSafeRelativeName(name);
        all += (all.empty() ? "" : " ") + name;
    }
    // set -f turns off pattern expansion, so the unquoted $names in the loops is only split on
    // spaces.
    s += "set -f\n";
    // A single refused name empties the whole list, so every loop over $names runs zero times and
    // the script only reports, cleans up and restarts.
    s += "names=" + ShellQuote(unsafe ? "" : all) + "\n";
    s += std::string("unsafe=") + (unsafe ? "1" : "") + "\n";
    // In a normal run the script waits up to 3 s (30 checks 0.1 s apart) for the program to end,
    // then sends TERM and waits up to 1 s more, then KILL. A journal with +begun is carried on:
    // +abandoned resumes the undo, and no +committed resumes forward, which skips files whose
    // .updatetmp is already gone.
    s += R"(recover=
[ "$1" = recover ] && recover=1
# The journal, beside the staged files ('+' is in no staged name): "+begun" once the first
# installed file may have been replaced; "+old/NAME" the installed file NAME as it was;
# "+new/NAME" when NAME had no installed file; "+newdirs" the folders it makes; "+committed"
# once every new file is in place; "+abandoned" once a failed move has the swap undo itself.
old=$staging/+old
new=$staging/+new
# Tests stop the script dead right after step $ZENTAVO_SWAP_STOP_AFTER (each step is one
# change on disk), to show that a swap stopped anywhere is finished or undone.
step=0
stop_after=${ZENTAVO_SWAP_STOP_AFTER:-}
stepped() {
  step=$((step + 1))
  if [ -n "$stop_after" ] && [ "$step" -ge "$stop_after" ] 2>/dev/null; then
    kill -KILL $$
  fi
}
alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }
if [ -z "$recover" ]; then
  n=0
  while alive && [ "$n" -lt 30 ]; do sleep 0.1; n=$((n + 1)); done
  if alive; then
    kill -TERM "$pid" 2>/dev/null
    n=0
    while alive && [ "$n" -lt 10 ]; do sleep 0.1; n=$((n + 1)); done
    alive && kill -KILL "$pid" 2>/dev/null
    sleep 0.2
  fi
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
exists() { [ -e "$1" ] || [ -L "$1" ]; }
# Notes in +newdirs the first folder on the way to the folder $1 that is not there yet: the
# swap makes it, and undoing the swap removes it again.
newdir() {
  rel=
  rest=$1
  while :; do
    rel=$rel${rel:+/}${rest%%/*}
    if [ ! -e "$target/$rel" ]; then
      printf '%s\n' "$rel" >> "$staging/+newdirs" || return 1
      stepped
      return 0
    fi
    case "$rest" in */*) rest=${rest#*/} ;; *) return 0 ;; esac
  done
}
# Puts the staged file $1 in place, its installed file kept in +old first (a second hard link,
# or a copy where the file system has none); done already when nothing is staged for it any
# more. The new file replaces the installed one with a single rename(2) (mv within one file
# system), so each file is at every moment the old one or the new one, complete, and every
# step can be repeated after a stop.
put() {
  exists "$staging/$1.updatetmp" || return 0
  if linked "$1"; then
    echo "zentavo-updater: $1 passes through a link; not replaced" >&2
    return 1
  fi
  dir=
  case "$1" in */*) dir=/${1%/*} ;; esac
  [ -n "$dir" ] && [ ! -d "$target$dir" ] && { newdir "${dir#/}" || return 1; }
  mkdir -p -- "$target$dir" "$old$dir" "$new$dir" || return 1
  if exists "$target/$1"; then
    if ! exists "$old/$1"; then
      ln -- "$target/$1" "$old/$1" 2>/dev/null ||
        { cp -p -- "$target/$1" "$old/$1.part" && mv -f -- "$old/$1.part" "$old/$1"; } ||
        return 1
      stepped
    fi
  elif ! exists "$old/$1" && ! exists "$new/$1"; then
    : > "$new/$1" || return 1
    stepped
  fi
  mv -f -- "$staging/$1.updatetmp" "$target/$1" || return 1
  stepped
}
# Puts every installed file back as it was before the swap, and removes the folders it made
# (those of them that hold nothing else).
undo() {
  for name in $names; do
    if exists "$old/$name"; then
      mv -f -- "$old/$name" "$target/$name" && stepped
    elif exists "$new/$name" && ! exists "$staging/$name.updatetmp"; then
      rm -f -- "$target/$name" && stepped
    fi
  done
  if [ -f "$staging/+newdirs" ]; then
    while read -r rel; do
      [ -n "$rel" ] && ! linked "$rel" && [ -d "$target/$rel" ] &&
        find "$target/$rel" -depth -type d -exec rmdir -- {} \; 2>/dev/null
    done < "$staging/+newdirs"
  fi
}
forward() {
  for name in $names; do
    if ! put "$name"; then
      echo "zentavo-updater: $name cannot be replaced; the update is undone" >&2
      : > "$staging/+abandoned"
      stepped
      undo
      return
    fi
  done
  : > "$staging/+committed" || return
  stepped
}
if [ -e "$staging/+begun" ]; then
  if [ -e "$staging/+abandoned" ]; then
    undo
  elif [ ! -e "$staging/+committed" ]; then
    forward
  fi
elif [ -z "$recover" ]; then
  # Every path is checked before the first move, so that a link refuses the whole swap; the
  # program then starts again as it was.
  refused=$unsafe
  [ -n "$refused" ] && echo "zentavo-updater: an unsafe name; nothing replaced" >&2
  for name in $names; do
    if linked "$name"; then
      echo "zentavo-updater: $name passes through a link; nothing replaced" >&2
      refused=1
    fi
  done
)";
    // The version file is written into staging as NAME.updatetmp holding plan.version, only when
    // nothing was refused, and is then put in place by forward like any staged file; a failed
    // write sets refused so no swap begins.
    if (!plan.versionFile.empty()) {
        const std::string staged = "\"$staging\"/" + ShellQuote(plan.versionFile + ".updatetmp");
        s += "  if [ -z \"$refused\" ]; then\n";
        // A version file in a subfolder needs that folder made in staging first; the trailing "&&"
        // joins the mkdir to the printf on the next line.
        const auto slash = plan.versionFile.rfind('/');
        if (slash != std::string::npos)
            s += "    mkdir -p -- \"$staging\"/" + ShellQuote(plan.versionFile.substr(0, slash)) +
                 " &&\n  ";
        s += "    printf '%s\\n' " + ShellQuote(plan.version) + " > " + staged +
             " && stepped || refused=1\n"
             "  fi\n";
    }
    // +begun is written only after every check and the version file, so a stop before it leaves
    // nothing moved and the staging folder is later just removed.
    s += R"(  if [ -z "$refused" ] && : > "$staging/+begun"; then
    stepped
    forward
  fi
fi
# The journal's "+begun" goes first: whatever is left of the staging folder after a stop
# from here on is only removed.
rm -f -- "$staging/+begun"
rm -rf -- "$staging"
[ -n "$recover" ] && exit 0
unset ZENTAVO_UPDATE_TARGET ZENTAVO_UPDATE_PID ZENTAVO_SWAP_STOP_AFTER
)";
    // With no main executable the script ends after the swap; otherwise it refuses to start one
    // reached through a link, and exec replaces the shell with it, its output discarded.
    if (!plan.mainExe.empty()) {
        s += "cd -- \"$target\" || exit 1\n"
             "linked " + ShellQuote(plan.mainExe) + " && exit 1\n"
             "exec \"$target\"/" +
             ShellQuote(plan.mainExe) + " </dev/null >/dev/null 2>&1\n";
    }
    return s;
}

} // namespace zentavo::updater
