#include "platform/DataProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#ifdef ZENTAVO_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include "platform/KnownFolders.h"

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

// "zp1:" + base64(IV | ciphertext | tag), AES-256-GCM. The marker is also the associated
// data, so a text cannot be passed off under another format version.
constexpr std::string_view kMarker = "zp1:";
constexpr size_t kKeyBytes = 32;
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;

using Key = std::array<unsigned char, kKeyBytes>;
using Bytes = std::vector<unsigned char>;

// Serialises the creation of the key between threads; the key file's O_EXCL publication
// does the same between processes.
std::mutex g_keyMutex;

std::string Base64Encode(const unsigned char* data, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
    // EVP_DecodeBlock skips white space and leaves padding as zero bytes; the text is
    // checked strictly here so that any change to a stored value is noticed.
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
            continue;
        }
        if (!plain || padding > 0)
            return std::nullopt;
    }
    Bytes out(text.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) < padding)
        return std::nullopt;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::optional<Bytes> Seal(const Key& key, std::string_view plain) {
    Bytes out(kIvBytes + plain.size() + kTagBytes);
    if (RAND_bytes(out.data(), static_cast<int>(kIvBytes)) != 1)
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(kMarker.data()),
                          static_cast<int>(kMarker.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kIvBytes, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kIvBytes + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            out.data() + kIvBytes + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> Open(const Key& key, const Bytes& sealed) {
    if (sealed.size() < kIvBytes + kTagBytes)
        return std::nullopt;
    const size_t cipherBytes = sealed.size() - kIvBytes - kTagBytes;
    std::string plain(cipherBytes, '\0');
    // The tag is copied out because the ctrl call takes a non-const pointer.
    std::array<unsigned char, kTagBytes> tag{};
    std::copy(sealed.end() - kTagBytes, sealed.end(), tag.begin());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(kMarker.data()),
                          static_cast<int>(kMarker.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          sealed.data() + kIvBytes, static_cast<int>(cipherBytes)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &tail) != 1)
        return std::nullopt; // wrong key or damaged text: the tag does not match
    return plain;
}

std::optional<Key> NewKey() {
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return std::nullopt;
    return key;
}

// ---- the key file -------------------------------------------------------------------------

fs::path KeyFolder() {
    return ConfigHomeFolder() / "zentavo";
}
fs::path KeyFile() {
    return KeyFolder() / "token.key";
}

enum class FileKeyState { Missing, Valid, Unusable };

// The key file must be a regular file of ours; a looser mode than 0600 is tightened, since
// the file is ours and the key is still the one that opens the stored token.
FileKeyState ReadKeyFile(Key& key) {
    // O_NONBLOCK: a FIFO in the key's place is refused by the check below, not waited on.
    const int fd = ::open(KeyFile().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileKeyState::Missing : FileKeyState::Unusable;
    struct stat st {};
    FileKeyState state = FileKeyState::Unusable;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size == static_cast<off_t>(kKeyBytes)) {
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, S_IRUSR | S_IWUSR);
        size_t got = 0;
        while (got < key.size()) {
            const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got == key.size())
            state = FileKeyState::Valid;
    }
    ::close(fd);
    return state;
}

// Writes a new key beside the key file and publishes it: with link() when there was none
// (a key another process created meanwhile wins), with rename() over an unusable one.
bool PublishKeyFile(const Key& key, bool replace) {
    std::error_code ec;
    fs::create_directories(KeyFolder(), ec);
    if (ec)
        return false;
    ::chmod(KeyFolder().c_str(), S_IRWXU);
    const fs::path temp = KeyFolder() / (".token.key." + std::to_string(::getpid()));
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
              ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = replace ? ::rename(temp.c_str(), KeyFile().c_str()) == 0
                     : ::link(temp.c_str(), KeyFile().c_str()) == 0;
    ::unlink(temp.c_str());
    return ok;
}

std::optional<Key> FileKey(bool create) {
    Key key{};
    const FileKeyState state = ReadKeyFile(key);
    if (state == FileKeyState::Valid)
        return key;
    if (!create)
        return std::nullopt;
    const auto fresh = NewKey();
    if (!fresh)
        return std::nullopt;
    if (PublishKeyFile(*fresh, state == FileKeyState::Unusable))
        return fresh;
    // Another process may have published its key first: use that one.
    if (ReadKeyFile(key) == FileKeyState::Valid)
        return key;
    return std::nullopt;
}

// ---- the desktop keyring ------------------------------------------------------------------

// Only asked when a session bus is known: looking it up on a headless machine could start
// a bus or wait for a keyring that never answers.
bool KeyringWanted() {
    const char* setting = std::getenv("ZENTAVO_KEYRING");
    if (setting && std::string_view(setting) == "0")
        return false;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

#ifdef ZENTAVO_HAVE_LIBSECRET
const SecretSchema* KeyringSchema() {
    static const SecretSchema schema = {
        "org.zentavo.TokenKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

std::optional<Key> KeyringKey(bool create) {
    if (!KeyringWanted())
        return std::nullopt;
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(KeyringSchema(), nullptr, &error, "purpose",
                                                "token-key", nullptr);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (stored) {
        const auto bytes = Base64Decode(stored);
        secret_password_free(stored);
        if (bytes && bytes->size() == kKeyBytes) {
            Key key{};
            std::copy(bytes->begin(), bytes->end(), key.begin());
            return key;
        }
        return std::nullopt; // not ours to overwrite
    }
    if (!create)
        return std::nullopt;
    const auto fresh = NewKey();
    if (!fresh)
        return std::nullopt;
    const std::string text = Base64Encode(fresh->data(), fresh->size());
    const gboolean saved =
        secret_password_store_sync(KeyringSchema(), SECRET_COLLECTION_DEFAULT, "Zentavo token key",
                                   text.c_str(), nullptr, &error, "purpose", "token-key", nullptr);
    if (error)
        g_error_free(error);
    if (!saved)
        return std::nullopt;
    return fresh;
}
#else
std::optional<Key> KeyringKey(bool) {
    return std::nullopt;
}
#endif

} // namespace

std::optional<std::string> ProtectForUser(std::string_view plain) {
    // Empty stays empty, as the settings file stores an absent token.
    if (plain.empty())
        return std::string();
    std::optional<Key> key;
    {
        std::lock_guard lock(g_keyMutex);
        key = KeyringKey(true);
        if (!key)
            key = FileKey(true);
    }
    if (!key)
        return std::nullopt;
    const auto sealed = Seal(*key, plain);
    if (!sealed)
        return std::nullopt;
    return std::string(kMarker) + Base64Encode(sealed->data(), sealed->size());
}

std::optional<std::string> UnprotectForUser(std::string_view stored) {
    if (!IsProtected(stored))
        return std::string(stored);
    const auto sealed = Base64Decode(stored.substr(kMarker.size()));
    if (!sealed)
        return std::nullopt;
    // The keyring may answer in one session and not in another (a login over ssh), so both
    // keys are tried; the tag tells which one sealed the text.
    std::optional<Key> keys[2];
    {
        std::lock_guard lock(g_keyMutex);
        keys[0] = KeyringKey(false);
        keys[1] = FileKey(false);
    }
    for (const auto& key : keys) {
        if (!key)
            continue;
        if (auto plain = Open(*key, *sealed))
            return plain;
    }
    return std::nullopt;
}

bool IsProtected(std::string_view stored) {
    return stored.substr(0, kMarker.size()) == kMarker;
}

} // namespace zentavo::platform
