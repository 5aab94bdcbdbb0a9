#pragma once

#include <filesystem>
#include <string>

namespace zentavo::standin {

// Fills what the data folder lacks from the sample folder: addons/, update/, site/ and
// users.txt are copied when missing (an existing one is never touched, so a test can lay out
// its own add-on trees or users before the start).
bool SeedDataFolder(const std::filesystem::path& data, const std::filesystem::path& sample,
                    std::string& error);

} // namespace zentavo::standin
