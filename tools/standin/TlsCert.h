#pragma once

#include <filesystem>
#include <string>

namespace zentavo::standin {

// Makes sure DATA/tls holds a self-signed certificate for 127.0.0.1 and localhost
// (cert.pem, also the CA file a client must trust) and its key (key.pem). An existing pair is
// kept, so a client that stored the CA path keeps working across restarts.
bool EnsureTlsCertificate(const std::filesystem::path& folder, std::string& error);

} // namespace zentavo::standin
