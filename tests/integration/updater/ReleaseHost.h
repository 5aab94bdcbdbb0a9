#pragma once

// An update host on 127.0.0.1 that the test fills with any update.xml and any release signed
// by a key of its own: for updates a real release host would never publish.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zentavo::test {

class TempDir;

// What a release says of itself: update.xml's fields and the signed list's.
struct Release {
    std::string announced = "3.05";           // update.xml's Version
    std::string announcedMainExe = "zentavo"; // update.xml's MainExe
    std::string version = "3.05";             // the signed list's Version; empty: no such attribute
    std::string mainExe = "zentavo";          // the signed list's MainExe; empty: no such attribute
    std::string expires = "+30d"; // the signed Expires: "+30d" 30 days from now, empty: none
    std::map<std::string, std::string> files; // name -> bytes, each served as <name>.zip
    // name -> a file holding its bytes, served as <name>.zip packed on disk: for releases too
    // large to hold in memory
    std::map<std::string, std::filesystem::path> largeFiles;
    int servers = 1; // update.xml lists this many servers; only the last one serves the files
};

class ReleaseHost {
public:
    ReleaseHost(); // started, with a new Ed25519 key
    ~ReleaseHost();
    ReleaseHost(const ReleaseHost&) = delete;
    ReleaseHost& operator=(const ReleaseHost&) = delete;

    std::string Url() const; // "http://127.0.0.1:PORT"
    std::string UpdateXmlUrl() const { return Url() + "/update.xml"; }
    std::string PublicKeyHex() const { return m_publicHex; }

    // Serves `release` (replacing what was served, and ending the stalls). False when it cannot
    // be packed or signed.
    bool Publish(const Release& release);
    // Requests to paths containing `part` get no answer until the host stops.
    void Stall(const std::string& part);
    // Requests to paths containing `part` get a body that never ends (until the host stops).
    void Endless(const std::string& part);
    // How many requests for a path ending in `suffix` arrived.
    int Requests(const std::string& suffix) const;

private:
    std::string Sign(const std::string& data) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    void* m_key = nullptr; // EVP_PKEY*
    std::string m_publicHex;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::map<std::string, std::string> m_bodies;
    std::set<std::string> m_stalls;
    std::set<std::string> m_endless;
    std::map<std::string, std::filesystem::path> m_fileBodies; // served from disk
    std::unique_ptr<TempDir> m_packed;                         // the zips of large files
    int m_packedCount = 0;
    std::vector<std::string> m_log;
};

} // namespace zentavo::test
