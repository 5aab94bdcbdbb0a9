// zentavo-standin: the maker's servers and the cloud storage service on loopback.

#include "GameMaker.h"
#include "Serve.h"

#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using namespace zentavo::standin;

// The single help text: printed to stdout for help, and to stderr with exit code 2 for any bad
// command line.
const char* kUsage =
    R"(Usage:
  zentavo-standin [serve] --data DIR [options]
      Runs the maker's hosts and the cloud service on 127.0.0.1 until SIGINT/SIGTERM.
      Prints one line per host ("maker URL", "api URL", "api-tls URL", "content URL",
      "web URL"), then "data DIR", "env FILE" and finally "ready".
    --data DIR            state folder (created; filled from the sample where it lacks
                          addons/, update/, site/ or users.txt)
    --sample DIR          sample folder to fill it from (default: the source tree's)
    --no-sample           do not fill the data folder
    --port N              0 (default) picks free ports; N uses N..N+4 for maker, api,
                          api-tls, content, web
    --env FILE            also write the ZENTAVO_*=... lines to FILE (always written to
                          DATA/standin.env)
    --print-env           print the ZENTAVO_*=... lines before "ready"
    --consumer-key K      override the key of DATA/consumer.txt
    --consumer-secret S   override the secret of DATA/consumer.txt
    --app-name NAME       the application name the authorisation form must carry (duvizu)
    --update-version V    the version update.xml publishes (default DATA/update/version.txt)
    --serverlist VARIANT  full (default), noexp, broken or html
    --fault [HOST:]PATH=MODE[#COUNT]
                          fault a path (repeatable); MODE is stall, drop, 500, 503, 404, empty,
                          corrupt, truncate, slow, endless, huge (10 GB announced) or
                          trickle (4 B/s); COUNT limits it to that many requests
    --stall-seconds N     longest stall (default 120)
    --delay-ms N          every answer waits N ms first, as a distant server's would
    --download-redirect   download_file answers 302 with a one-time link
    --quiet               on stderr, report only add-ons left out of a mirror

  zentavo-standin make-game PREFIX [--sample DIR] [--arch win64|win32]
      Lays out a throw-away game installation in a Wine prefix.

  zentavo-standin admin MAKER_URL PATH [--get]
      Sends an admin request (POST unless --get) to a running stand-in, prints the answer;
      exit code 0 for a 2xx answer.
)";

// main has shifted argv: argv[0] is MAKER_URL, argv[1] is PATH, and argv[2] may be --get; any
// other third word still means POST.
int Admin(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const bool get = argc > 2 && std::strcmp(argv[2], "--get") == 0;
    httplib::Client client(argv[0]);
    // Connect within 5 s and wait up to 30 s for the answer; a failure at either step prints the
    // httplib error and exits 1.
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    // The POST carries no body.
    auto result = get ? client.Get(argv[1]) : client.Post(argv[1]);
    if (!result) {
        std::cerr << "zentavo-standin: " << httplib::to_string(result.error()) << "\n";
        return 1;
    }
    // The body is printed for every status; only a 2xx answer makes the exit code 0.
    std::cout << result->body;
    return result->status >= 200 && result->status < 300 ? 0 : 1;
}

// argv[0] is PREFIX; each later word must be --sample or --arch followed by a value, else the
// usage is printed and the exit code is 2.
int MakeGameCommand(int argc, char** argv) {
    if (argc < 1) {
        std::cerr << kUsage;
        return 2;
    }
    // A macro, so the default sample folder is fixed when the program is built.
    std::filesystem::path sample = ZENTAVO_STANDIN_DEFAULT_SAMPLE;
    std::string arch = "win64";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sample" && i + 1 < argc)
            sample = argv[++i];
        else if (arg == "--arch" && i + 1 < argc)
            arch = argv[++i];
        else {
            std::cerr << kUsage;
            return 2;
        }
    }
    std::string error;
    if (!MakeGame(argv[0], sample, arch, error)) {
        std::cerr << "zentavo-standin: " << error << "\n";
        return 1;
    }
    return 0;
}

// Fills ServeOptions from the words after the command. An option whose value is missing falls
// through to the usage branch, as an unknown word does.
int ServeCommand(int argc, char** argv) {
    ServeOptions options;
    options.sample = ZENTAVO_STANDIN_DEFAULT_SAMPLE;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // std::atoi turns text that is not a number into 0. So "--port x" picks free ports and
        // "--delay-ms x" means no delay, while "--stall-seconds x" fails the check below.
        if (arg == "--data" && hasValue)
            options.data = argv[++i];
        else if (arg == "--sample" && hasValue)
            options.sample = argv[++i];
        else if (arg == "--no-sample")
            options.seed = false;
        else if (arg == "--port" && hasValue)
            options.port = std::atoi(argv[++i]);
        else if (arg == "--env" && hasValue)
            options.envFile = argv[++i];
        else if (arg == "--download-redirect")
            options.downloadRedirect = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--print-env")
            options.printEnv = true;
        else if (arg == "--consumer-key" && hasValue)
            options.consumerKey = argv[++i];
        else if (arg == "--consumer-secret" && hasValue)
            options.consumerSecret = argv[++i];
        else if (arg == "--app-name" && hasValue)
            options.appName = argv[++i];
        else if (arg == "--update-version" && hasValue)
            options.updateVersion = argv[++i];
        else if (arg == "--serverlist" && hasValue)
            options.serverList = argv[++i];
        else if (arg == "--stall-seconds" && hasValue)
            options.stallSeconds = std::atoi(argv[++i]);
        else if (arg == "--delay-ms" && hasValue)
            options.delayMs = std::atoi(argv[++i]);
        else if (arg == "--fault" && hasValue) {
            // A rule that ParseFaultRule rejects stops the program with exit code 2 and names the
            // text; repeated --fault options are kept in the order given.
            const auto rule = ParseFaultRule(argv[++i]);
            if (!rule) {
                std::cerr << "zentavo-standin: bad --fault " << argv[i] << "\n";
                return 2;
            }
            options.faults.push_back(*rule);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    // --data is required. A port of at most 65530 keeps the five ports N..N+4 within range, the
    // stall must be positive and the delay must not be negative.
    if (options.data.empty() || options.port < 0 || options.port > 65530 ||
        options.stallSeconds <= 0 || options.delayMs < 0) {
        std::cerr << kUsage;
        return 2;
    }
    return Serve(options);
}

} // namespace

int main(int argc, char** argv) {
    // With no arguments the command is empty, so the call ends in ServeCommand with nothing to
    // read, where the missing --data fails the check.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    // Each subcommand gets only the words after its own name, with argc and argv shifted past the
    // program and the command.
    if (command == "make-game")
        return MakeGameCommand(argc - 2, argv + 2);
    if (command == "admin")
        return Admin(argc - 2, argv + 2);
    if (command == "serve")
        return ServeCommand(argc - 2, argv + 2);
    // Without a command word, every argument from argv[1] on is read as a serve option, so
    // "zentavo-standin --data DIR" serves.
    return ServeCommand(argc - 1, argv + 1);
}
