/*
 * Parses an environment variable as a whole positive long, giving 0 for anything else.
 */
#include "platform/EnvNumber.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zentavo::platform {

long PositiveNumberFromEnv(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return 0;
    long number = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [ptr, ec] = std::from_chars(text, end, number);
    // ptr == end refuses trailing text like "90s"; an overflow sets ec and also gives 0.
    return ec == std::errc() && ptr == end && number > 0 ? number : 0;
}

} // namespace zentavo::platform
