#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::updater {

// SHA-256 of the bytes, lower-case hex.
std::string Sha256Hex(std::string_view bytes);
// SHA-256 of a file's content; nullopt when it cannot be read (or is not a regular file).
std::optional<std::string> FileSha256Hex(const std::filesystem::path& file);

// Whether `signature` (the 64 raw bytes of filelist.xml.sig) is an Ed25519 signature of
// exactly `data` by the key `publicKey`: 64 hex digits of the raw public key, or a PEM
// "PUBLIC KEY" block. False (and `error`) for a bad key, a bad signature or a wrong one.
bool VerifyReleaseSignature(std::string_view data, std::string_view signature,
                            std::string_view publicKey, std::string* error = nullptr);

} // namespace zentavo::updater
