// velmora-keyserver: the key server, its portal and download host over HTTPS.
//
//   velmora-keyserver --config FILE               serve in the foreground until SIGINT/SIGTERM
//   velmora-keyserver init DIR [--api-port N] [--portal-port N] [--download-port N]
//   velmora-keyserver verify EMAIL [--config FILE]  mark an account verified (default: the
//                                                  server scripts/run keeps in the data directory)
//   velmora-keyserver publish --platform linux|windows --version V --installer FILE
//                             --signing-key KEY [--config FILE]
//                                                  put a signed installer on the download host

#include "keyserver/KeyServer.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/KeyStore.h"
#include "keyserver/Publisher.h"
#include "keyserver/ServerSetup.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

namespace {
const char* const usage = "usage: velmora-keyserver --config FILE\n"
                          "       velmora-keyserver init DIR [--api-port N] [--portal-port N] [--download-port N]\n"
                          "       velmora-keyserver verify EMAIL [--config FILE]\n"
                          "       velmora-keyserver publish --platform linux|windows --version V --installer FILE\n"
                          "                                 --signing-key KEY [--config FILE]\n";

// The configuration scripts/run creates: $XDG_DATA_HOME/velmora/keyserver/keyserver.ini.
std::string defaultConfigPath()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = data && *data ? data : std::string(home ? home : "") + "/.local/share";
    return base + "/velmora/keyserver/keyserver.ini";
}

unsigned short parsePort(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > 65535)
        throw std::invalid_argument("invalid port \"" + text + "\"");
    return static_cast<unsigned short>(std::stoul(text));
}

int serve(const std::string& configPath)
{
    // Block the stop signals in every thread (the listeners' threads inherit the mask) and
    // wait for them here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    KeyServer server(KeyServerConfig::load(configPath), std::cout);
    server.start();
    int received = 0;
    sigwait(&signals, &received);
    // Stop accepting, let the requests in flight finish, then close the database.
    std::cout << "stopping on signal " << received << std::endl;
    server.stop();
    return 0;
}

// The command line, read in one pass: options with their values and the words around them.
struct Arguments {
    std::string configPath;
    std::vector<std::string> positional;
    ServerSetup::Ports ports;
    Publisher::Request publication;
    bool help = false;
};

Arguments parseArguments(const std::vector<std::string>& args)
{
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--config")
            parsed.configPath = value();
        else if (a == "--api-port")
            parsed.ports.api = parsePort(value());
        else if (a == "--portal-port")
            parsed.ports.portal = parsePort(value());
        else if (a == "--download-port")
            parsed.ports.download = parsePort(value());
        else if (a == "--platform")
            parsed.publication.platform = value();
        else if (a == "--version")
            parsed.publication.version = value();
        else if (a == "--installer")
            parsed.publication.installerFile = value();
        else if (a == "--signing-key")
            parsed.publication.signingKeyFile = value();
        else if (a == "-h" || a == "--help") {
            parsed.help = true;
            return parsed;
        } else if (a.rfind("--", 0) == 0)
            throw std::invalid_argument("unknown option " + a);
        else
            parsed.positional.push_back(a);
    }
    return parsed;
}

std::string configOrDefault(const Arguments& a)
{
    return a.configPath.empty() ? defaultConfigPath() : a.configPath;
}

int initCommand(const Arguments& a)
{
    if (a.positional.size() != 2)
        throw std::invalid_argument("init needs one directory");
    const std::string config = ServerSetup::init(a.positional[1], a.ports);
    std::cout << "wrote " << config << "\nserve it with: velmora-keyserver --config " << config << "\n";
    return 0;
}

int verifyCommand(const Arguments& a)
{
    if (a.positional.size() != 2)
        throw std::invalid_argument("verify needs one e-mail address");
    const auto config = KeyServerConfig::load(configOrDefault(a));
    KeyStore store(config.databaseFile);
    if (!store.verifyUserByEmail(a.positional[1])) {
        std::cerr << "velmora-keyserver: no account for " << a.positional[1] << "\n";
        return 1;
    }
    std::cout << "verified " << a.positional[1] << "\n";
    return 0;
}

int publishCommand(const Arguments& a)
{
    const Publisher::Request& publication = a.publication;
    if (a.positional.size() != 1)
        throw std::invalid_argument("publish takes only options");
    if (publication.platform.empty() || publication.version.empty() || publication.installerFile.empty() ||
        publication.signingKeyFile.empty())
        throw std::invalid_argument("publish needs --platform, --version, --installer and --signing-key");
    const auto entry = Publisher::publish(KeyServerConfig::load(configOrDefault(a)), publication);
    std::cout << "published " << publication.platform << " " << entry.version << " as " << entry.link << "\nsha256 "
              << entry.sha256 << "\n";
    return 0;
}

int run(const std::vector<std::string>& args)
{
    const Arguments a = parseArguments(args);
    if (a.help) {
        std::cout << usage;
        return 0;
    }
    const std::string command = a.positional.empty() ? std::string() : a.positional[0];
    if (command == "init")
        return initCommand(a);
    if (command == "verify")
        return verifyCommand(a);
    if (command == "publish")
        return publishCommand(a);
    if (!a.positional.empty() || a.configPath.empty())
        throw std::invalid_argument("nothing to do");
    return serve(a.configPath);
}
} // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << "velmora-keyserver: " << e.what() << "\n" << usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velmora-keyserver: " << e.what() << "\n";
        return 1;
    }
}
