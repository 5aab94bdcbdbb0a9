#include "cloud/CloudReply.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "platform/Codec.h"

namespace zentavo::cloud {

namespace {

// Parses a reply into its root object; comments are accepted, anything but an object fails.
std::optional<Json::Value> ParseObject(std::string_view reply) {
    // The reply is text: like the C string it is handled as, it ends at a zero byte.
    const std::string_view text = reply.substr(0, reply.find('\0'));
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            return std::nullopt;
    } catch (const std::exception&) {
        // jsoncpp throws on nesting deeper than its stack limit; a reply that deep is no reply.
        return std::nullopt;
    }
    if (!root.isObject())
        return std::nullopt;
    return root;
}

std::optional<std::string> MemberText(const Json::Value& object, const char* member) {
    if (!object.isObject())
        return std::nullopt;
    const Json::Value* value = object.find(member, member + std::char_traits<char>::length(member));
    if (value == nullptr || value->isNull())
        return std::nullopt;
    if (value->isString())
        return value->asString();
    if (value->isBool())
        return std::string(value->asBool() ? "true" : "false");
    return std::nullopt;
}

// is_deleted: JSON true, a non-zero number or a non-empty string mean deleted.
bool IsDeleted(const Json::Value& entry) {
    if (!entry.isObject())
        return false;
    const Json::Value& flag = entry["is_deleted"];
    if (flag.isBool())
        return flag.asBool();
    if (flag.isNumeric())
        return flag.asDouble() != 0.0;
    if (flag.isString())
        return !flag.asString().empty();
    return false;
}

// A listing field as text; a field of another kind is taken as empty rather than failing
// the whole listing.
std::string FieldText(const Json::Value& entry, const char* member) {
    if (!entry.isObject())
        return {};
    const Json::Value& value = entry[member];
    if (value.isString())
        return value.asString();
    if (value.isBool() || value.isNumeric())
        return value.asString();
    return {};
}

} // namespace

std::optional<std::string> ReadTextMember(std::string_view reply, const char* member) {
    const auto root = ParseObject(reply);
    if (!root)
        return std::nullopt;
    return MemberText(*root, member);
}

AccountAnswer ReadAccountReply(long status, std::string_view reply, std::string& userName) {
    const auto root = ParseObject(reply);
    // The account's name is the whole success, whatever the status says.
    if (root) {
        if (const auto name = MemberText(*root, "user_name")) {
            userName = *name;
            return AccountAnswer::Accepted;
        }
    }
    if (status == 401)
        return AccountAnswer::Refused;
    // No reply, a server in trouble, an empty body or somebody else's page (a proxy's, a
    // server's error page): nothing was said about the token.
    if (status <= 0 || status >= 500 || !root)
        return AccountAnswer::Unreachable;
    return (*root)["msg"].isNull() ? AccountAnswer::Unreachable : AccountAnswer::Refused;
}

bool HasMember(std::string_view reply, const char* member) {
    const auto root = ParseObject(reply);
    return root && !(*root)[member].isNull();
}

bool IsPlausibleToken(std::string_view text) {
    if (text.empty() || text.size() > kMaxTokenBytes)
        return false;
    for (const char c : text) {
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

bool IsPlausibleAccountName(std::string_view name) {
    if (name.empty() || name.size() > kMaxAccountNameBytes || !platform::IsValidUtf8(name))
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    // C1 controls (U+0080..U+009F) are C2 80..C2 9F in UTF-8.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const auto next = static_cast<unsigned char>(name[i + 1]);
        if (lead == 0xC2 && next >= 0x80 && next <= 0x9F)
            return false;
    }
    return true;
}

std::optional<OAuthToken> ParseTokenReply(std::string_view reply) {
    const auto root = ParseObject(reply);
    if (!root)
        return std::nullopt;
    const auto token = MemberText(*root, "oauth_token");
    if (!token || !IsPlausibleToken(*token))
        return std::nullopt;
    std::string secret = MemberText(*root, "oauth_token_secret").value_or("");
    if (!secret.empty() && !IsPlausibleToken(secret))
        return std::nullopt;
    return OAuthToken{*token, std::move(secret)};
}

std::optional<std::string> ParseTimeReply(std::string_view reply) {
    const auto root = ParseObject(reply);
    if (!root)
        return std::nullopt;
    const Json::Value& value = (*root)["Timestamp"];
    if (!value.isString() || value.asString().empty())
        return std::nullopt;
    return value.asString();
}

std::size_t JsonValuesAtMost(std::string_view text) {
    std::size_t values = 1;
    for (const char c : text) {
        if (c == ',' || c == '[' || c == '{')
            ++values;
    }
    return values;
}

namespace {

// `owned`, when given, holds the reply's bytes and is released once the tree is built.
bool ParseListingText(std::string_view reply, std::string* owned, std::string_view listedPath,
                      std::vector<CloudEntry>& entries, std::string* refusal) {
    const std::string_view text = reply.substr(0, reply.find('\0'));
    if (JsonValuesAtMost(text) > kMaxListingValues) {
        if (refusal)
            *refusal = "the cloud folder's listing is too large to read: more than " +
                       std::to_string(kMaxListingValues) + " values (about " +
                       std::to_string(kMaxListingValues / 10) + " files)";
        return false;
    }
    auto root = ParseObject(text);
    if (owned)
        std::string().swap(*owned);
    if (!root || !root->isMember("files"))
        return false;
    Json::Value& files = (*root)["files"];
    if (files.isNull())
        return false;
    if (!files.isArray())
        return true;
    entries.reserve(entries.size() + files.size());
    for (Json::ArrayIndex i = 0; i < files.size(); ++i) {
        Json::Value& file = files[i];
        if (file.isObject() && !IsDeleted(file)) {
            CloudEntry entry;
            entry.name = FieldText(file, "name");
            entry.modifyTime = FieldText(file, "modify_time");
            entry.type = FieldText(file, "type");
            if (const Json::Value& size = file["size"]; size.isUInt64())
                entry.size = size.asUInt64();
            if (entry.name.size() <= kMaxListingFieldBytes &&
                entry.modifyTime.size() <= kMaxListingFieldBytes &&
                entry.type.size() <= kMaxListingFieldBytes) {
                entry.path = std::string(listedPath) + "/" + entry.name;
                entries.push_back(std::move(entry));
            }
        }
        // Each element's texts go as soon as they are copied, so the tree and the entries
        // do not both hold them in full.
        file = Json::Value();
    }
    return true;
}

} // namespace

bool ParseListing(std::string_view reply, std::string_view listedPath,
                  std::vector<CloudEntry>& entries, std::string* refusal) {
    return ParseListingText(reply, nullptr, listedPath, entries, refusal);
}

bool ParseListingReleasing(std::string&& reply, std::string_view listedPath,
                           std::vector<CloudEntry>& entries, std::string* refusal) {
    return ParseListingText(reply, &reply, listedPath, entries, refusal);
}

} // namespace zentavo::cloud
