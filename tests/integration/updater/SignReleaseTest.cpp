// scripts/sign-release, as a maker runs it: the list it writes and signs is one the updater
// accepts, with the release's version, its main program and an expiry.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "TempDir.h"
#include "UpdaterProcess.h"
#include "updater/ReleaseSignature.h"
#include "updater/UpdateDescription.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Path of the script in the source tree, taken from a build-time definition.
const std::string kSignRelease = std::string(ZENTAVO_SOURCE_DIR) + "/scripts/sign-release";

class SignReleaseTest : public ::testing::Test {
protected:
    // Lays out the tree the script reads, with version.txt beside the files folder. Each test also
    // gets a key freshly made by openssl, found on PATH through env.
    void SetUp() override {
        MakeTree(m_dir.Path(), {{"update/version.txt", "3.05\n"},
                                {"update/files/zentavo", "#!/bin/sh\necho 3.05\n"},
                                {"update/files/share/data.txt", "data\n"}});
        const auto made = RunProcess(
            "/usr/bin/env",
            {"openssl", "genpkey", "-algorithm", "ed25519", "-out", (m_dir / "key.pem").string()},
            {}, 30s);
        // An ASSERT in SetUp stops the test before its body runs, since every case needs the key.
        ASSERT_EQ(made.code, 0) << made.err;
    }

    // Appends the files folder and the key path after the options, so the options come first on
    // the script's command line.
    ProcessResult Sign(std::vector<std::string> args) const {
        args.push_back(Files().string());
        args.push_back((m_dir / "key.pem").string());
        return RunProcess(kSignRelease, args, {}, 60s);
    }

    fs::path Files() const { return m_dir / "update/files"; }

    // The public key the script printed.
    static std::string PublicKey(const std::string& out) {
        const std::string mark = "ZENTAVO_UPDATE_PUBLIC_KEY=";
        const size_t at = out.find(mark);
        // Takes the 64 characters after the marker, the hex length of a 32-byte Ed25519 key. A
        // missing marker gives an empty key, which makes verification fail.
        return at == std::string::npos ? std::string() : out.substr(at + mark.size(), 64);
    }

    TempDir m_dir;
};

TEST_F(SignReleaseTest, WritesASignedListTheUpdaterAccepts) {
    struct Case {
        std::vector<std::string> options;
        std::string version;
        std::string mainExe;
        int days;
    };
    const Case cases[] = {
        {{}, "3.05", "zentavo", 30}, // version.txt beside the folder, 30 days
        {{"--version", "3.06", "--main-exe", "share/data.txt", "--expires-days", "7"},
         "3.06",
         "share/data.txt",
         7},
    };
    // Both cases run the script in the same folder, so the second run must overwrite the first
    // run's filelist.xml and signature.
    for (const Case& c : cases) {
        std::vector<std::string> args{"--write-list"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = Sign(args);
        ASSERT_EQ(result.code, 0) << result.err;
        const std::string list = ReadAll(Files() / "filelist.xml");
        std::string error;
        EXPECT_TRUE(updater::VerifyReleaseSignature(list, ReadAll(Files() / "filelist.xml.sig"),
                                                    PublicKey(result.out), &error))
            << error;
        const auto parsed = updater::ParseFileList(list, &error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->version, c.version);
        EXPECT_EQ(parsed->mainExe, c.mainExe);
        // The 120-second tolerance covers the time between the script computing the expiry and
        // this check.
        const std::int64_t expected = std::time(nullptr) + std::int64_t{c.days} * 24 * 3600;
        EXPECT_NEAR(static_cast<double>(parsed->expires), static_cast<double>(expected), 120.0);
        ASSERT_EQ(parsed->files.size(), 2u);
        // The expected order is by path: share/data.txt comes before zentavo.
        EXPECT_EQ(parsed->files[0].name, "share/data.txt");
        EXPECT_EQ(parsed->files[1].name, "zentavo");
    }
}

TEST_F(SignReleaseTest, RefusesWhatTheUpdaterWouldRefuse) {
    const std::vector<std::string> refused[] = {
        {"--write-list", "--version", "3.05abc"},     {"--write-list", "--version", "1e39"},
        {"--write-list", "--main-exe", "../tool.sh"}, {"--write-list", "--main-exe", "missing"},
        {"--write-list", "--expires-days", "0"},      {"--write-list", "--expires-days", "soon"},
    };
    // No refused run may leave a signature; the existence check relies on no earlier case having
    // written one.
    for (const auto& args : refused) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        const auto result = Sign(args);
        EXPECT_NE(result.code, 0);
        EXPECT_FALSE(fs::exists(Files() / "filelist.xml.sig"));
    }
    // An old list without the signed fields is not signed as it is.
    WriteAll(Files() / "filelist.xml", "<Files><File Name=\"zentavo\"/></Files>\n");
    const auto result = Sign({});
    EXPECT_NE(result.code, 0);
    EXPECT_NE(result.err.find("no Version"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(Files() / "filelist.xml.sig"));
}

} // namespace
} // namespace zentavo::test
