#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudEntry.h"
#include "cloud/OAuth.h"

namespace zentavo::cloud {

// The service answers every API call with a JSON object; error replies are JSON too and
// fail only because the member a call expects is missing. These read the replies; each
// returns nullopt/false for a reply the call must treat as a failure.

// How the service answered a check of the stored token (account information).
enum class AccountAnswer {
    Accepted,    // the reply names the account (whatever the status)
    Refused,     // status 401, or the service's own error reply (a JSON object with "msg"):
                 // the token is no good
    Unreachable, // no reply, a server error (5xx), or an empty or foreign body: nothing is
                 // known about the token
};
// `status` is the HTTP status (0 when none arrived); on Accepted `userName` receives the
// account name ("user_name").
AccountAnswer ReadAccountReply(long status, std::string_view reply, std::string& userName);

// A member read as text: a JSON string unchanged, true/false as "true"/"false". nullopt when
// the reply is not a JSON object, the member is absent or null, or of another type.
std::optional<std::string> ReadTextMember(std::string_view reply, const char* member);

// True when the reply is a JSON object holding `member` with any non-null value.
bool HasMember(std::string_view reply, const char* member);

// The longest token or token secret taken from the service. Its own are a few dozen
// characters; anything longer is no token, and kept it would be signed into every request
// and stored in Zentavo.ini, which it once grew by tens of megabytes.
inline constexpr std::size_t kMaxTokenBytes = 256;
// The longest account name kept (typed by the player, stored as UserName).
inline constexpr std::size_t kMaxAccountNameBytes = 256;

// A token or secret as the service issues them: 1 to kMaxTokenBytes printable ASCII
// characters, no spaces.
bool IsPlausibleToken(std::string_view text);
// An account name: 1 to kMaxAccountNameBytes bytes of UTF-8 text without control characters.
bool IsPlausibleAccountName(std::string_view name);

// The pair of a token reply: oauth_token (required), oauth_token_secret (empty when absent).
// A token or secret that is not plausible fails the reply.
std::optional<OAuthToken> ParseTokenReply(std::string_view reply);

// The "Timestamp" of the time service, only when it is a non-empty JSON string.
std::optional<std::string> ParseTimeReply(std::string_view reply);

// A listing is read whole into a JSON tree, whose every value costs a hundred bytes and more
// however short its text: a reply within the 16 MB bound made of "{}," alone would take
// gigabytes. A listing may hold at most this many values; each real entry has about ten
// (the entry and its members), so this is a folder of some 10000 files, far more than the
// program ever writes, and the tree stays within a few tens of megabytes.
inline constexpr std::size_t kMaxListingValues = 100000;
// The longest name, time or type an entry may carry; an entry with a longer one names
// nothing the program made and is left out.
inline constexpr std::size_t kMaxListingFieldBytes = 4096;

// An upper bound on the values of the JSON text's tree, from its bytes alone: the first
// element or member of a container follows its "[" or "{", every other one a ",". Cheap, and
// never below the true count (an empty container and such bytes inside strings count too).
std::size_t JsonValuesAtMost(std::string_view text);

// Appends the entries of a listing of `listedPath` (empty for the application folder) to
// `entries`, leaving out deleted ones. False when the reply has no "files" member, or when it
// holds more than kMaxListingValues values: then `refusal` (when given) says so.
bool ParseListing(std::string_view reply, std::string_view listedPath,
                  std::vector<CloudEntry>& entries, std::string* refusal = nullptr);

// The same for a reply the caller gives up: it is released as soon as it is parsed, before
// the entries are made.
bool ParseListingReleasing(std::string&& reply, std::string_view listedPath,
                           std::vector<CloudEntry>& entries, std::string* refusal = nullptr);

} // namespace zentavo::cloud
