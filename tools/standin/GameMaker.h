#pragma once

#include <filesystem>
#include <string>

namespace zentavo::standin {

// Lays out a throw-away game installation inside a fresh Wine prefix:
//   <prefix>/system.reg, user.reg          the game's key for both editions (installPath)
//   <prefix>/dosdevices/c: -> ../drive_c
//   <prefix>/drive_c/Program Files (x86)/Kingsoft/JX3/bin/zhcn[_exp]/
//       Jx3Client.exe, gameupdater.exe    harmless stand-ins (text / a shell script that
//                                          notes its start in gameupdater.log)
//       Interface/                         catalog add-ons at the versions of
//                                          sample/game/installed.txt, plus the player's own
//                                          add-ons from sample/game/<edition>/Interface
//       userdata/                          characters' settings from sample/game/<edition>
//   <prefix>/drive_c/Program Files (x86)/Orlenta/Velkin/Velkin.exe
//                                          the voice-chat client's stand-in (a shell script
//                                          that notes its start in velkin.log), registered
//                                          in user.reg (Software\Orlenta\velkin, InstallDir)
//   <prefix>/fake-wine                     a Wine runner stand-in that logs to fake-wine.log
// `arch` is "win64" (keys below Wow6432Node, "Program Files (x86)") or "win32".
bool MakeGame(const std::filesystem::path& prefix, const std::filesystem::path& sample,
              const std::string& arch, std::string& error);

} // namespace zentavo::standin
