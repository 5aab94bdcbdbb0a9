// update.xml and filelist.xml as the update host publishes them, and lists that must be
// refused as a whole.
#include <gtest/gtest.h>

#include <string>

#include "platform/Codec.h"
#include "updater/UpdateDescription.h"

namespace zentavo::updater {
namespace {

// 64 hex digits, the length the list requires of Hash and of a zipsinglefile's PackHash; a
// 63-digit hash is refused below.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

TEST(UpdateDescription, ReadsSettingsServersAndLog) {
    // Servers are given both as attributes and as child elements, and the version has spaces
    // around it.
    const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<Update>
  <Setting>
    <SoftName>Zentavo</SoftName><ShortName>ZT</ShortName><UTF8Encode>1</UTF8Encode>
    <MainExe>zentavo</MainExe><AdCode>7</AdCode><Version> 3.05 </Version>
    <ServerGroup>
      <Server Name="主服务器" Addr="http://127.0.0.1:1/files" />
      <Server><Name>备用</Name><Addr>https://mirror.example/files/</Addr></Server>
      <Server Name="本地" Addr="file:///etc/" />
    </ServerGroup>
  </Setting>
  <Log><![CDATA[V3.05
- 修复]]></Log>
</Update>)";
    const auto d = ParseUpdateDescription(xml);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->softName, "Zentavo");
    EXPECT_EQ(d->shortName, "ZT");
    EXPECT_TRUE(d->utf8Encode);
    EXPECT_EQ(d->mainExe, "zentavo");
    EXPECT_EQ(d->adCode, "7");
    // The surrounding spaces are trimmed.
    EXPECT_EQ(d->version, "3.05");
    ASSERT_EQ(d->servers.size(), 2u); // file:// is not a server
    EXPECT_EQ(d->servers[0].name, "主服务器");
    // A missing trailing slash is added; the mirror's address already ends in one and is kept as
    // it is.
    EXPECT_EQ(d->servers[0].addr, "http://127.0.0.1:1/files/");
    EXPECT_EQ(d->servers[1].name, "备用");
    EXPECT_EQ(d->servers[1].addr, "https://mirror.example/files/");
    // CDATA text is kept as written, newline included.
    EXPECT_EQ(d->log, "V3.05\n- 修复");
}

TEST(UpdateDescription, LegacyEncodedTextsAreConvertedWhenUtf8EncodeIsOff) {
    // With UTF8Encode 0 the texts are GBK, so the log is built by converting to GBK and must come
    // back as the UTF-8 text.
    const std::string xml = "<Update><Setting><UTF8Encode>0</UTF8Encode><Version>3.05</Version>"
                            "</Setting><Log>" +
                            *platform::Utf8ToGbk("更新日志") + "</Log></Update>";
    const auto d = ParseUpdateDescription(xml);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->utf8Encode);
    EXPECT_EQ(d->log, "更新日志");
}

// A missing Version, another root element, a cut-off document and empty input each give no
// description.
TEST(UpdateDescription, WithoutVersionOrNotXmlItIsRefused) {
    EXPECT_FALSE(ParseUpdateDescription("<Update><Setting/></Update>"));
    EXPECT_FALSE(ParseUpdateDescription("<html>503</html>"));
    EXPECT_FALSE(ParseUpdateDescription("<Update><Setting><Version>3.05"));
    EXPECT_FALSE(ParseUpdateDescription(""));
}

// The three signed attributes every list needs; List uses them unless it is given others.
const std::string kSigned = "Version=\"3.05\" MainExe=\"zentavo\" Expires=\"2027-01-13T12:00:00Z\"";
std::string List(const std::string& files, const std::string& attributes = kSigned) {
    return "<Files " + attributes + ">" + files + "</Files>";
}
std::string File(const std::string& name, const std::string& hash, const std::string& type,
                 const std::string& packHash) {
    return "<File Name=\"" + name + "\" Hash=\"" + hash + "\" Type=\"" + type + "\" PackHash=\"" +
           packHash + "\"/>";
}

TEST(FileList, ReadsBothTypesAndLowersTheHashes) {
    std::string upper = kHashA;
    // One capital letter checks that hashes are stored in lower case.
    upper[0] = 'A';
    const auto list = ParseFileList(List(File("zentavo", upper, "zipsinglefile", kHashB) +
                                         File("share/pack.zip", kHashB, "zippackage", "")),
                                    nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->version, "3.05");
    EXPECT_EQ(list->mainExe, "zentavo");
    EXPECT_EQ(list->expires, 1799841600); // 2027-01-13 12:00:00 UTC
    const auto& files = list->files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "zentavo");
    EXPECT_EQ(files[0].hash, kHashA);
    EXPECT_EQ(files[0].type, FileType::ZipSingleFile);
    EXPECT_EQ(files[0].packHash, kHashB);
    EXPECT_EQ(files[1].type, FileType::ZipPackage);
    // A list with valid attributes and no files is accepted, with an empty file vector.
    EXPECT_TRUE(ParseFileList(List(""), nullptr)->files.empty());
}

// What decides the update is signed with the list: a list without it is no release.
TEST(FileList, WithoutItsSignedVersionMainProgramAndExpiryItIsRefused) {
    const std::string file = File("zentavo", kHashA, "zipsinglefile", kHashB);
    // Each string lacks or spoils one attribute: all missing, each of the three missing, a version
    // with trailing text, 1e39 beyond single-precision range, a MainExe that is not a safe
    // relative name, and an Expires that is not a full, real UTC time ending in Z.
    const std::string bad[] = {
        "",
        "MainExe=\"zentavo\" Expires=\"2027-01-13T12:00:00Z\"",
        "Version=\"3.05\" Expires=\"2027-01-13T12:00:00Z\"",
        "Version=\"3.05\" MainExe=\"zentavo\"",
        "Version=\"3.05abc\" MainExe=\"zentavo\" Expires=\"2027-01-13T12:00:00Z\"",
        "Version=\"1e39\" MainExe=\"zentavo\" Expires=\"2027-01-13T12:00:00Z\"",
        "Version=\"3.05\" MainExe=\"../tool.sh\" Expires=\"2027-01-13T12:00:00Z\"",
        "Version=\"3.05\" MainExe=\"/bin/sh\" Expires=\"2027-01-13T12:00:00Z\"",
        "Version=\"3.05\" MainExe=\"zentavo\" Expires=\"2027-01-13\"",
        "Version=\"3.05\" MainExe=\"zentavo\" Expires=\"2027-01-13T12:00:00+01:00\"",
        "Version=\"3.05\" MainExe=\"zentavo\" Expires=\"2027-02-30T12:00:00Z\"",
        "Version=\"3.05\" MainExe=\"zentavo\" Expires=\"never\"",
    };
    for (const auto& attributes : bad) {
        SCOPED_TRACE(attributes);
        // Every refusal must also fill in the error text.
        std::string error;
        EXPECT_FALSE(ParseFileList(List(file, attributes), &error));
        EXPECT_FALSE(error.empty());
    }
    // The same facts as child elements are not the signed attributes.
    EXPECT_FALSE(ParseFileList("<Files><Version>3.05</Version><MainExe>zentavo</MainExe>"
                               "<Expires>2027-01-13T12:00:00Z</Expires>" +
                                   file + "</Files>",
                               nullptr));
}

TEST(FileList, ExpiryIsAnExactUtcTime) {
    EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTime("2027-01-13T12:00:00Z"), 1799841600);
    // A leap day is accepted only in a leap year; the first bad value below is the same day in a
    // common year.
    EXPECT_EQ(ParseUtcTime("2028-02-29T00:00:00Z"), 1835395200);
    // Refused: an impossible day, month 13, hour 24, a space in place of T, a missing Z, a leading
    // space, an unpadded month and empty text.
    for (const char* bad : {"2027-02-29T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-13T24:00:00Z",
                            "2027-01-13 12:00:00Z", "2027-01-13T12:00:00", " 2027-01-13T12:00:00Z",
                            "2027-1-13T12:00:00Z", ""})
        EXPECT_FALSE(ParseUtcTime(bad)) << bad;
}

// One bad entry spoils the whole list: a half-applied list could mix two versions.
TEST(FileList, OneBadEntryRefusesTheWholeList) {
    const std::string good = File("zentavo", kHashA, "zipsinglefile", kHashB);
    // Entries that each fail alone: a name outside the folder, absolute, with shell characters or
    // under update/; a hash that is empty, 63 digits long or not hex; a zipsinglefile without
    // PackHash; the unknown type exe; a package PackHash that is not a hash; and a repeat of the
    // good name.
    const std::string bad[] = {
        File("../outside", kHashA, "zipsinglefile", kHashB),
        File("/etc/passwd", kHashA, "zipsinglefile", kHashB),
        File("a;rm -rf ~", kHashA, "zipsinglefile", kHashB),
        File("update/swap.sh", kHashA, "zipsinglefile", kHashB),
        File("data", "", "zipsinglefile", kHashB),
        File("data", std::string(63, 'a'), "zipsinglefile", kHashB),
        File("data", std::string(64, 'g'), "zipsinglefile", kHashB),
        File("data", kHashA, "zipsinglefile", ""),
        File("data", kHashA, "exe", kHashB),
        File("data", kHashA, "zippackage", "short"),
        good, // the same name twice
    };
    for (const auto& entry : bad) {
        SCOPED_TRACE(entry);
        std::string error;
        // The good entry comes first, so the refusal must come from the bad entry even after one
        // entry has passed.
        EXPECT_FALSE(ParseFileList(List(good + entry), &error));
        EXPECT_FALSE(error.empty());
    }
    // Cut-off XML is refused as well.
    EXPECT_FALSE(ParseFileList("<Files><File", nullptr));
}

} // namespace
} // namespace zentavo::updater
