#pragma once

#include "TempDir.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zentavo::test {

// Starts the stand-in servers (tools/standin, zentavo-standin) for one test on free loopback
// ports and stops them when the object goes away.
//
//   StandinServer standin;                  // sample data in a temporary folder
//   ASSERT_TRUE(standin.Started()) << standin.Error();
//   ScopedEnv env;
//   standin.ApplyEnv(env);                  // ZENTAVO_SERVERLIST_URL etc. point at it
//
// The stand-in is ended with SIGTERM when the thread that created the object ends (so a
// crashed test leaves no server behind): create it on the thread that lives longest.
//
// A test that wants its own add-on trees or users fills a data folder before the start (what
// it lays out is kept; what it lacks comes from the sample unless seedSample is false).
class StandinServer {
public:
    struct Options {
        std::filesystem::path data;    // empty: a temporary folder of its own
        bool seedSample = true;        // fill what the data folder lacks from the sample
        std::vector<std::string> args; // more command-line options (e.g. "--fault", "...")
    };

    StandinServer();
    explicit StandinServer(Options options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    bool Started() const { return m_pid > 0; }
    const std::string& Error() const { return m_error; }

    // Base URLs without a trailing "/": "http://127.0.0.1:PORT" ("https://..." for api-tls).
    std::string MakerUrl() const { return Url("maker"); }
    std::string ApiUrl() const { return Url("api"); }
    std::string ApiTlsUrl() const { return Url("api-tls"); }
    std::string ContentUrl() const { return Url("content"); }
    std::string WebUrl() const { return Url("web"); }
    std::string Url(const std::string& host) const;

    // Values of the stand-in's environment lines (ZENTAVO_SERVERLIST_URL, ...).
    std::string EnvValue(const std::string& name) const;
    const std::map<std::string, std::string>& EnvValues() const { return m_env; }
    std::string ServerListUrl() const { return EnvValue("ZENTAVO_SERVERLIST_URL"); }
    std::string UpdateBaseUrl() const { return EnvValue("ZENTAVO_UPDATE_BASE_URL"); }
    std::string ConsumerKey() const { return EnvValue("ZENTAVO_CONSUMER_KEY"); }
    std::string ConsumerSecret() const { return EnvValue("ZENTAVO_CONSUMER_SECRET"); }
    std::string CaFile() const { return EnvValue("ZENTAVO_CA_FILE"); }

    // Sets every ZENTAVO_* variable the stand-in prints (server addresses, the consumer pair,
    // the CA file, the link pages) for the life of `env`.
    void ApplyEnv(ScopedEnv& env) const;

    const std::filesystem::path& DataDir() const { return m_data; }
    // The folder that holds a user's cloud files (DATA/cloud/users/<user>/app_folder).
    std::filesystem::path CloudFolder(const std::string& user) const;

    // Admin requests to the running stand-in (see the README); true for a 2xx answer.
    bool Admin(const std::string& pathAndQuery, std::string* answer = nullptr,
               bool get = false) const;
    bool Reload() const { return Admin("/_admin/reload"); }
    // mode: stall, drop, 500, 503, 404, empty, corrupt, truncate, slow, endless, huge, trickle;
    // count 0 = until cleared.
    bool SetFault(const std::string& path, const std::string& mode, int count = 0,
                  const std::string& host = {}) const;
    bool ClearFaults() const { return Admin("/_admin/faults/clear"); }
    // The lines "host METHOD target status" of every request answered so far.
    std::string RequestLog() const;
    // A value of /_admin/stats ("requests", "connections", "concurrent", "running"); -1 when
    // it cannot be read.
    int Stat(const std::string& name) const;

    // Runs "zentavo-standin make-game PREFIX" with the sample data; true on success.
    static bool MakeGame(const std::filesystem::path& prefix, std::string* output = nullptr);
    static std::filesystem::path SampleDir();

private:
    void Start(Options options);
    void Stop();

    std::unique_ptr<TempDir> m_ownData;
    std::filesystem::path m_data;
    int m_pid = -1;
    std::string m_error;
    std::map<std::string, std::string> m_urls;
    std::map<std::string, std::string> m_env;
};

} // namespace zentavo::test
