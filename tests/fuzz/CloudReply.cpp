// The cloud service's JSON replies as each call reads them: members, the token pair, the
// time and the folder listing. What a reply yields keeps the promises of its reader: tokens
// are plausible, a listing's paths are the listed path and the name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "cloud/CloudReply.h"

using namespace zentavo;
using namespace zentavo::cloud;
using zentavo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = fuzz::AsText(data, size);

    for (const char* member : {"oauth_token", "files", "Timestamp", "msg"}) {
        const auto text = ReadTextMember(reply, member);
        Require(!text || HasMember(reply, member), "a member read is a member there");
    }

    if (const auto token = ParseTokenReply(reply)) {
        Require(IsPlausibleToken(token->token), "a token taken is plausible");
        Require(token->secret.empty() || IsPlausibleToken(token->secret),
                "a secret taken is plausible");
        Require(token->token.size() <= kMaxTokenBytes && token->secret.size() <= kMaxTokenBytes,
                "a token is short");
    }

    if (const auto time = ParseTimeReply(reply))
        Require(!time->empty(), "a time is not empty");

    for (const std::string listed : {"", "/sub"}) {
        std::vector<CloudEntry> entries{{"kept", "", "file", "/kept"}};
        if (ParseListing(reply, listed, entries)) {
            Require(HasMember(reply, "files"), "a listing has files");
            for (std::size_t i = 1; i < entries.size(); ++i)
                Require(entries[i].path == listed + "/" + entries[i].name,
                        "an entry's path is the listed path and its name");
        } else {
            Require(entries.size() == 1, "a failed listing adds nothing");
        }
        Require(entries.front().name == "kept", "a listing only appends");
    }
    return 0;
}
