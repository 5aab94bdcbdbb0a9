/*
 * Tests ProtectForUser and UnprotectForUser, which turn a secret into printable text and back with
 * a per-user key. The fixture sets ZENTAVO_KEYRING to 0 and unsets the session bus address, so the
 * key is kept in a 32-byte file under the fake home's .config folder. The tests fix how protected
 * text is recognised and that damaged text or a different key yields nullopt. They also fix how
 * the key file is created, reused, kept private and replaced.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TempDir.h"
#include "platform/DataProtection.h"

using namespace zentavo::platform;
using zentavo::test::FakeHome;
using zentavo::test::ReadAll;
using zentavo::test::WriteAll;
namespace fs = std::filesystem;

namespace {

class DataProtectionTest : public ::testing::Test {
protected:
    DataProtectionTest() {
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
        m_home.Env().Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    }

    fs::path KeyFile() const { return m_home.Home() / ".config" / "zentavo" / "token.key"; }

    // lstat reads a link's own mode rather than its target's. The mask keeps the permission bits
    // plus the setuid, setgid and sticky bits.
    static unsigned Mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    FakeHome m_home;
};

} // namespace

TEST_F(DataProtectionTest, RoundTrips) {
    // The cases include a hex-like token, non-ASCII text, a long value and an embedded NUL, which
    // the explicit length of 6 keeps in the string.
    for (const std::string& plain :
         {std::string("a"), std::string("c2a8f0e1d3b4a5968778695a4b3c2d1e"),
          std::string("令牌 secret 中文"), std::string(5000, 'x'), std::string("nul\0in", 6)}) {
        const auto stored = ProtectForUser(plain);
        ASSERT_TRUE(stored) << plain;
        EXPECT_TRUE(IsProtected(*stored));
        // Shorter texts may turn up in base64 by chance.
        if (plain.size() >= 8) {
            EXPECT_EQ(stored->find(plain), std::string::npos);
        }
        // Printable, so it fits on one line of an INI file.
        for (const char c : *stored)
            EXPECT_TRUE(c > ' ' && c < 0x7F) << int(c);
        EXPECT_EQ(UnprotectForUser(*stored), plain);
    }
}

TEST_F(DataProtectionTest, SameTextProtectsDifferentlyEachTime) {
    const auto a = ProtectForUser("token");
    const auto b = ProtectForUser("token");
    ASSERT_TRUE(a && b);
    // Two protections of the same text differ, so protection is not deterministic.
    EXPECT_NE(*a, *b);
}

TEST_F(DataProtectionTest, PlainAndEmptyValuesPassThrough) {
    EXPECT_FALSE(IsProtected("abcdef0123"));
    EXPECT_FALSE(IsProtected(""));
    EXPECT_FALSE(IsProtected("zp1"));
    EXPECT_EQ(UnprotectForUser("abcdef0123"), "abcdef0123");
    EXPECT_EQ(UnprotectForUser(""), "");
    // An empty input gives an empty string, not nullopt, and is left unprotected.
    EXPECT_EQ(ProtectForUser(""), "");
    // Nothing to protect, so no key was made.
    EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST_F(DataProtectionTest, DamagedTextDoesNotUnprotect) {
    const auto stored = ProtectForUser("the access token");
    ASSERT_TRUE(stored);
    // The first four characters are treated as the marker, so every change lands at or after it.
    const size_t body = 4;

    std::vector<std::pair<const char*, std::string>> damaged;
    for (size_t pos : {body, body + 10, stored->size() / 2, stored->size() - 4}) {
        std::string text = *stored;
        // Swapping 'A' and 'B' always changes the character and keeps it in the base64 alphabet.
        // The refusal must therefore come from checking the content, not the alphabet.
        text[pos] = text[pos] == 'A' ? 'B' : 'A';
        damaged.emplace_back("one character changed", text);
    }
    damaged.emplace_back("cut short", stored->substr(0, stored->size() - 4));
    damaged.emplace_back("marker only", stored->substr(0, body));
    damaged.emplace_back("not base64", stored->substr(0, body) + "!!!!");
    damaged.emplace_back("white space", stored->substr(0, 10) + " " + stored->substr(10));
    // Four base64 characters give three bytes, too few to hold a tag.
    damaged.emplace_back("too short to hold a tag", stored->substr(0, body) + "QUJD");
    for (const auto& [name, text] : damaged)
        EXPECT_EQ(UnprotectForUser(text), std::nullopt) << name << ": " << text;
    EXPECT_EQ(UnprotectForUser(*stored), "the access token");
}

TEST_F(DataProtectionTest, KeyFileIsPrivateAndOutsideDocuments) {
    ASSERT_TRUE(ProtectForUser("x"));
    ASSERT_TRUE(fs::is_regular_file(KeyFile()));
    // The file is 0600 and its folder 0700, and the key is exactly 32 bytes.
    EXPECT_EQ(Mode(KeyFile()), 0600u);
    EXPECT_EQ(Mode(KeyFile().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(KeyFile()), 32u);
    for (const auto& entry : fs::recursive_directory_iterator(m_home.Documents()))
        ADD_FAILURE() << "unexpected file in Documents: " << entry.path();
    // No temporary file is left beside it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(KeyFile().parent_path()), fs::directory_iterator()),
        1);

    // The same key serves later calls.
    const std::string key = ReadAll(KeyFile());
    ASSERT_TRUE(ProtectForUser("y"));
    EXPECT_EQ(ReadAll(KeyFile()), key);

    // A key file that became readable by others is made private again.
    fs::permissions(KeyFile(), fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
    // Protecting again makes the widened file private again without changing the key.
    ASSERT_TRUE(ProtectForUser("z"));
    EXPECT_EQ(Mode(KeyFile()), 0600u);
    EXPECT_EQ(ReadAll(KeyFile()), key);
}

TEST_F(DataProtectionTest, AnotherKeyCannotUnprotect) {
    const auto stored = ProtectForUser("token of this user");
    ASSERT_TRUE(stored);

    // Another user's (or machine's) key file.
    const std::string ownKey = ReadAll(KeyFile());
    // Any other 32 bytes stand for a foreign key, and the text must not unprotect under it.
    WriteAll(KeyFile(), std::string(32, '\x5A'));
    EXPECT_EQ(UnprotectForUser(*stored), std::nullopt);

    // The key file lost: nothing unprotects, and reading does not make a new key.
    fs::remove(KeyFile());
    EXPECT_EQ(UnprotectForUser(*stored), std::nullopt);
    EXPECT_FALSE(fs::exists(KeyFile()));

    // A copied settings value moved to another home finds no key there.
    {
        FakeHome other;
        other.Env().Set("ZENTAVO_KEYRING", "0");
        // A different home gives a different key file path, so the old text finds no key.
        EXPECT_EQ(UnprotectForUser(*stored), std::nullopt);
    }

    WriteAll(KeyFile(), ownKey);
    // The restored key is made private again, and the original text then unprotects once more.
    fs::permissions(KeyFile(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(UnprotectForUser(*stored), "token of this user");
}

TEST_F(DataProtectionTest, DamagedKeyFileIsReplacedForNewSecrets) {
    // A 5-byte key file is too short to be a key, so protecting replaces it with a new 32-byte
    // private key.
    WriteAll(KeyFile(), "short");
    const auto stored = ProtectForUser("fresh token");
    ASSERT_TRUE(stored);
    EXPECT_EQ(fs::file_size(KeyFile()), 32u);
    EXPECT_EQ(Mode(KeyFile()), 0600u);
    EXPECT_EQ(UnprotectForUser(*stored), "fresh token");
}

TEST_F(DataProtectionTest, UnreachableKeyringFallsBackToTheKeyFile) {
    m_home.Env().Set("ZENTAVO_KEYRING", std::nullopt);
    // The bus address points at a socket that does not exist, so the keyring cannot be reached and
    // the key file is used instead.
    m_home.Env().Set("DBUS_SESSION_BUS_ADDRESS",
                     "unix:path=" + (m_home.Home() / "no-bus-here").string());
    const auto stored = ProtectForUser("token");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(fs::exists(KeyFile()));
    EXPECT_EQ(UnprotectForUser(*stored), "token");
}
