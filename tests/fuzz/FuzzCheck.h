#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

// What every harness shares: the input as text, and a property check that stops the run with
// the broken property named, so that libFuzzer keeps the input as a crash.
namespace zentavo::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void Require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// Writes the input to a file of the harness's sandbox. Not the program's atomic save: that
// syncs to the disk, which would cost most of the fuzzer's time and proves nothing here.
inline void WriteInput(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    Require(static_cast<bool>(out), "the input is written to the sandbox");
}

// The input split at its first line break: a short leading argument (a folder name, a label)
// and the document. Without a line break the argument is empty.
struct SplitInput {
    std::string_view head;
    std::string_view body;
};

inline SplitInput SplitFirstLine(std::string_view text) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos)
        return {{}, text};
    return {text.substr(0, nl), text.substr(nl + 1)};
}

} // namespace zentavo::fuzz
