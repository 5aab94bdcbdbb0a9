#pragma once

// Add-on folders as maps of files, for the tests that compare an add-on before and after an
// update, a crash or a rollback.
#include <filesystem>
#include <map>
#include <string>

#include "TempDir.h"
#include "platform/Codec.h"

namespace zentavo::test {

using Tree = std::map<std::string, std::string>; // relative path ("/" between parts) -> bytes

// Every file below `root` (nothing when it is not a folder).
inline Tree Read(const std::filesystem::path& root) {
    Tree tree;
    if (!std::filesystem::is_directory(root))
        return tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            tree[std::filesystem::relative(entry.path(), root).generic_string()] =
                ReadAll(entry.path());
    }
    return tree;
}

inline void Make(const std::filesystem::path& root, const Tree& tree) {
    for (const auto& [rel, bytes] : tree)
        WriteAll(root / rel, bytes);
}

// An add-on's info.ini in GBK, as the mirrors publish it.
inline std::string InfoIni(const std::string& name, const std::string& version) {
    return *platform::Utf8ToGbk("[" + name + "]\r\nname=标题" + name + "\r\ndesc=说明\r\n" +
                                "Zivu_version=" + version + "\r\n");
}

// Text of at least `size` bytes that differs with `seed`.
inline std::string Filler(const std::string& seed, std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += "-- " + seed + " " + std::to_string(text.size()) + "\n";
    return text;
}

} // namespace zentavo::test
