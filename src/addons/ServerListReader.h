#pragma once

#include <optional>
#include <string_view>

#include "addons/ServerLists.h"

namespace zentavo::addons {

class RunContext;

inline constexpr const char* kErrorCaption = "Zentavo 错误";
inline constexpr const char* kServerListFailedText = "下载服务器配置失败。"; // + libcurl's text
inline constexpr const char* kServerListUnparsedText = "下载服务器配置失败";

// The entries of a server list document (pugixml, encoding detected), in document order.
// nullopt when the bytes are not well-formed XML.
std::optional<ServerLists> ParseServerList(std::string_view bytes);

// Up to three attempts, one right after the other: download, parse, append the entries to the
// manager's lists; success once all three lists have entries. After the third failed attempt
// the user is told when the transfer failed or was no server list ("下载服务器配置失败。" and
// libcurl's description of the result) or did not parse ("下载服务器配置失败"); lists that are
// still incomplete fail without a message.
bool ReadServerList(RunContext& run);

} // namespace zentavo::addons
