/*
 * Creates a fresh local server directory: picks distinct loopback ports where none were given,
 * makes a throwaway certificate authority and a server certificate it signs, and writes the key,
 * certificates and an INI configuration. PortPicker holds each probed socket until all picks are
 * made, and writeNewFile refuses to replace anything, so a second init on the same directory fails
 * instead of overwriting.
 */
#include "keyserver/ServerSetup.h"

#include "keyserver/http/CertificateFactory.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fs = boost::filesystem;

namespace {
// Reserves free loopback ports by binding to port 0; the sockets are held until all are
// chosen so that the ports differ, then released for the server to bind.
class PortPicker {
public:
    // Closing the sockets here, at the end of the picking block, frees the ports for the server to
    // bind later.
    ~PortPicker()
    {
        for (int fd : sockets)
            ::close(fd);
    }
    unsigned short pick()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            throw std::runtime_error(std::string("cannot pick a port: ") + std::strerror(errno));
        // Stored before bind so the destructor closes it even if bind or getsockname throws.
        sockets.push_back(fd);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname then reads back which one it
        // chose.
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error(std::string("cannot pick a port: ") + std::strerror(errno));
        return ntohs(addr.sin_port);
    }

private:
    std::vector<int> sockets;
};

// Writes a new file with the given mode; fails if it exists.
void writeNewFile(const fs::path& path, const std::string& content, mode_t mode)
{
    // O_EXCL makes the open fail if the path already exists, so no existing file is truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const std::string error = std::strerror(errno);
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string() + ": " + error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
}
} // namespace

std::string ServerSetup::init(const std::string& directory, Ports ports)
{
    const fs::path dir = fs::absolute(directory);
    boost::system::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    // The existence check below covers all four outputs up front, so a populated directory is
    // refused before any port, key or file is made.
    const fs::path config = dir / "keyserver.ini";
    for (const char* name : {"keyserver.ini", "ca.pem", "server.pem", "server.key"})
        if (fs::exists(dir / name))
            throw std::runtime_error((dir / name).string() + " already exists; not overwriting an existing server");

    {
        // The picker lives only in this block, and its destructor releases the reserved ports
        // before the files are written; ports given by the caller are kept as they are.
        PortPicker picker;
        if (!ports.api)
            ports.api = picker.pick();
        if (!ports.portal)
            ports.portal = picker.pick();
        if (!ports.download)
            ports.download = picker.pick();
    }
    // A caller-given port can equal a picked one or another given one, which is why equality is
    // checked after picking.
    if (ports.api == ports.portal || ports.api == ports.download || ports.portal == ports.download)
        throw std::runtime_error("the API, portal and download ports must differ");

    // The authority's key is used once and never stored: nobody can later mint other
    // certificates that clients of this server would trust.
    const auto authority = CertificateFactory::makeAuthority("Velmora local key server authority", 3650);
    const auto server = CertificateFactory::makeServerCertificate(authority, {"127.0.0.1"}, {"localhost"}, 825);

    fs::create_directories(dir / "installers", ec);
    // The private key is owner-only (0600); the certificates are readable by all (0644).
    writeNewFile(dir / "server.key", server.privateKey, 0600);
    // server.pem holds the server certificate followed by the authority certificate, so the chain
    // is served together.
    writeNewFile(dir / "server.pem", server.certificate + authority.certificate, 0644);
    writeNewFile(dir / "ca.pem", authority.certificate, 0644);

    const std::string ini = "# velmora-keyserver configuration, written by \"velmora-keyserver init\".\n"
                            "# Relative paths are relative to this file's directory.\n"
                            "[api]\nlisten = 127.0.0.1:" +
        std::to_string(ports.api) +
        "\n\n"
        "[portal]\nlisten = 127.0.0.1:" +
        std::to_string(ports.portal) +
        "\n\n"
        "[download]\nlisten = 127.0.0.1:" +
        std::to_string(ports.download) +
        "\ndirectory = installers\n\n"
        "[tls]\ncertificate = server.pem\nkey = server.key\n\n"
        "[storage]\nurl = sqlite:keyserver.db\n\n"
        "[accounts]\n# Local use: new accounts are verified at once. Set to false on a shared server;\n"
        "# verification links are then mailed (see [mail]), or written to the log without it.\nauto_verify = true\n"
        "password_iterations = 200000\n\n"
        "# [mail]\n# host = smtp.example.org\n# port = 587\n# security = starttls\n# user = velmora\n"
        "# password_file = smtp-password\n# from = velmora@example.org\n\n"
        "[versions]\nwindows_version = invalid_version\nwindows_link = VelmoraInstaller.exe\n";
    // The configuration is written last, so keyserver.ini exists only once the key and
    // certificates do.
    writeNewFile(config, ini, 0600);
    return config.string();
}
