#pragma once

// Zentavo.ini as a file: its bytes decoded to lines and encoded back, the file a symbolic
// link finally names, and an unreadable file moved aside. Apart from ConfigStore so that the
// store deals in documents and saves, and everything about bytes and paths is here.

#include <filesystem>
#include <optional>
#include <string>

#include "settings/IniLines.h"

namespace zentavo::ini {

// The bytes of the file: the legacy code page as the game's world expects it, or, when the
// document holds a character the code page lacks (a home folder named with ñ or 한),
// UTF-8 after a byte-order mark, so that nothing set is lost and every save still succeeds.
std::string EncodeDocument(const std::string& utf8);

// What reading the file gave.
struct ReadResult {
    enum Kind { Missing, Read, Unreadable, NotAFile } kind = Missing;
    Lines lines;
    std::optional<std::string> lossy; // Read: why it cannot be written back unchanged
    std::string why;                  // Unreadable, NotAFile
};

// The file read as lines; a missing file, one that is no regular file and one that cannot be
// read or decoded are told apart.
ReadResult ReadConfigFile(const std::filesystem::path& file);

// The file a path finally names: symbolic links followed (also one whose target does not
// exist yet), so that a save replaces the target and keeps the link.
std::filesystem::path FinalTarget(const std::filesystem::path& file);

// Moves an unreadable file to "<name>.unreadable-YYYYMMDD-HHMMSS" (with "-2" ... when that
// name is taken), never replacing anything already there.
std::optional<std::filesystem::path> SetAside(const std::filesystem::path& file,
                                              std::string& error);

} // namespace zentavo::ini
