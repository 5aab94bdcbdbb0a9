#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentavo::platform {

// Per-user protection of small secrets stored in settings files (the cloud token pair).
// The protected form is printable text that starts with a fixed marker; it can be
// unprotected only by the same user on the same machine: the key is kept in the desktop
// keyring (Secret Service, through libsecret) when one answers, otherwise in a key file
// readable by its owner alone, outside the Documents folder. Setting ZENTAVO_KEYRING=0
// skips the keyring (tests, headless machines).

// nullopt when no key can be had (neither keyring nor key file). An empty text stays
// empty, the form in which a settings file holds an absent secret.
std::optional<std::string> ProtectForUser(std::string_view plain);

// Text without the marker is returned unchanged (values written before protection).
// nullopt when `stored` is in protected form but cannot be unprotected (other user, lost
// key, damaged text).
std::optional<std::string> UnprotectForUser(std::string_view stored);

// True when `stored` carries the protected form's marker.
bool IsProtected(std::string_view stored);

} // namespace zentavo::platform
