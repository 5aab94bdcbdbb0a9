#pragma once

namespace zentavo::platform {

// The positive whole number an environment variable holds in full ("90", not "90s" or "-5");
// 0 when it is unset or holds anything else. For settings that tests may only shorten.
long PositiveNumberFromEnv(const char* name);

} // namespace zentavo::platform
