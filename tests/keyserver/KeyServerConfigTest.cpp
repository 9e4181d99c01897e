/*
 * Checks how KeyServerConfig::load turns an INI file into settings: listen addresses, storage,
 * mail, limits and trusted proxies. Each test writes its text to keyserver.ini in a fresh
 * temporary directory, so relative paths in it resolve against that directory. Valid files are
 * checked field by field, including the defaults that fill absent keys; broken ones must throw
 * std::runtime_error with a message containing a given phrase. Most texts start from complete, a
 * file that loads, and append the section under test.
 */
#include "keyserver/KeyServerConfig.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = boost::filesystem;

// Every test runs in its own temporary directory, removed with all it holds on teardown.
class KeyServerConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("velmora-config-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Always writes the same keyserver.ini and truncates it, so each load reads the text of the
    // latest write.
    std::string write(const std::string& text)
    {
        const auto path = (dir / "keyserver.ini").string();
        std::ofstream(path) << text;
        return path;
    }
    fs::path dir;
};

namespace {
// The three sites use three host forms the loader accepts: an IPv4 address, a host name and a
// bracketed IPv6 address.
const std::string complete = "[api]\nlisten = 127.0.0.1:8443\n[portal]\nlisten = localhost:8444\n"
                             "[download]\nlisten = [::1]:8445\n[storage]\ndatabase = data/ks.db\n"
                             "[accounts]\nauto_verify = true\n[versions]\nwindows_version = 1.2.0.5\n";
}

TEST_F(KeyServerConfigTest, ReadsAddressesAndResolvesPathsNextToTheFile)
{
    const auto c = KeyServerConfig::load(write(complete));
    EXPECT_EQ(c.api.host, "127.0.0.1");
    EXPECT_EQ(c.api.port, 8443);
    EXPECT_EQ(c.portal.httpsUrl(), "https://localhost:8444/");
    // Brackets are stripped from the stored IPv6 host and added back when the URL is built.
    EXPECT_EQ(c.download.host, "::1");
    EXPECT_EQ(c.download.httpsUrl(), "https://[::1]:8445/");
    EXPECT_EQ(c.databaseFile, (dir / "data" / "ks.db").string());
    // certificateFile is never set in the text; it defaults to server.pem beside the configuration
    // file.
    EXPECT_EQ(c.certificateFile, (dir / "server.pem").string());
    EXPECT_TRUE(c.autoVerify);
    // An absent password_iterations yields 200000, the same floor the loader enforces in the
    // refusal cases.
    EXPECT_EQ(c.passwordIterations, 200000);
    EXPECT_EQ(c.windowsVersion, "1.2.0.5");
}

// [storage] url names the engine; the older database = PATH still means SQLite.
TEST_F(KeyServerConfigTest, StorageUrlChoosesTheEngine)
{
    // Minimal site sections for the storage cases; each text below adds its own [storage].
    const std::string sites = "[api]\nlisten=a:1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n";
    const auto older = KeyServerConfig::load(write(complete));
    // The older database key is reported by storage() as a sqlite: URL carrying the resolved
    // absolute path.
    EXPECT_EQ(older.storage(), "sqlite:" + (dir / "data" / "ks.db").string());
    // A relative sqlite: path resolves next to the file just as database does and also fills
    // databaseFile; connections sets storageConnections.
    const auto sqlite = KeyServerConfig::load(write(sites + "[storage]\nurl = sqlite:state/ks.db\nconnections = 6\n"));
    EXPECT_EQ(sqlite.databaseFile, (dir / "state" / "ks.db").string());
    EXPECT_EQ(sqlite.storage(), "sqlite:" + sqlite.databaseFile);
    EXPECT_EQ(sqlite.storageConnections, 6u);
    const std::string url = "postgresql://velmora@db.example.org/velmora?passfile=/etc/velmora-keyserver/pgpass";
    const auto postgres = KeyServerConfig::load(
        write("[api]\nlisten=a:1\n[portal]\nlisten=a:1\npublic_url = https://velmora.example.org\n"
              "[download]\nlisten=a:2\n[storage]\nurl = " +
              url + "\n"));
    EXPECT_EQ(postgres.storage(), url);
    EXPECT_TRUE(postgres.databaseFile.empty());
    // A public_url without a trailing slash comes back with one appended; without public_url, as
    // in older, portalUrl falls back to the portal listen address.
    EXPECT_EQ(postgres.portalUrl(), "https://velmora.example.org/");
    EXPECT_EQ(older.portalUrl(), "https://localhost:8444/");
}

TEST_F(KeyServerConfigTest, MailIsOffWithoutItsSectionAndReadsItsPasswordFromAFile)
{
    const auto plain = KeyServerConfig::load(write(complete));
    EXPECT_FALSE(plain.mail.enabled);
    // Defaults: API keys idle out after 30 days (2592000 seconds) and unverified accounts after 7
    // days (604800 seconds).
    EXPECT_EQ(plain.apiKeyIdleSeconds, 30LL * 24 * 3600);
    EXPECT_EQ(plain.unverifiedSeconds, 7LL * 24 * 3600);

    // The password file ends in a newline that the loader trims, and password_file is resolved
    // next to the configuration file.
    std::ofstream(dir / "smtp-password") << "s3cret\n";
    const auto c = KeyServerConfig::load(write(complete +
                                               "[mail]\nhost = smtp.example.org\nsecurity = tls\nuser = velmora\n"
                                               "password_file = smtp-password\nfrom = velmora@example.org\n"));
    EXPECT_TRUE(c.mail.enabled);
    EXPECT_EQ(c.mail.security, MailSettings::Security::ImplicitTls);
    // security = tls selects implicit TLS and, with no port given, port 465.
    EXPECT_EQ(c.mail.port, 465);
    EXPECT_EQ(c.mail.password, "s3cret");
    EXPECT_EQ(c.mail.from, "velmora@example.org");
}

TEST_F(KeyServerConfigTest, RefusesBrokenConfigurationsWithTheReason)
{
    // Each pair is a file text and a phrase its error message must contain; matching by substring
    // keeps the cases independent of the rest of the wording.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[api\nlisten=1", "cannot read configuration"},
        {"[portal]\nlisten = 127.0.0.1:1\n", "missing api.listen"},
        {complete + "[accounts]\n", "cannot read configuration"}, // duplicate section
        {"[api]\nlisten = 127.0.0.1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n[storage]\ndatabase=x\n",
         "not of the form host:port"},
        {"[api]\nlisten = 127.0.0.1:70000\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n[storage]\ndatabase=x\n",
         "port above 65535"},
        {"[api]\nlisten = a;b:1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n[storage]\ndatabase=x\n",
         "invalid host name"},
        {"[api]\nlisten=a:1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n[storage]\ndatabase=x\n"
         "[accounts]\nauto_verify = maybe\n",
         "auto_verify must be true or false"},
        {"[api]\nlisten=a:1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n[storage]\ndatabase=x\n"
         "[accounts]\npassword_iterations = 1000\n",
         "at least 200000"},
        {"[api]\nlisten=a:1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n", "missing storage.url"},
        {"[api]\nlisten=a:1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n[storage]\nurl = mysql://db/x\n",
         "storage.url must start with sqlite: or postgresql://"},
        {"[api]\nlisten=a:1\n[portal]\nlisten=a:1\n[download]\nlisten=a:2\n[storage]\nurl = sqlite:a.db\n"
         "database = b.db\n",
         "keep one"},
        {"[api]\nlisten=a:1\n[portal]\nlisten=a:1\npublic_url = http://velmora.example.org/\n[download]\n"
         "listen=a:2\n[storage]\ndatabase=x\n",
         "portal.public_url must be an https:// address"},
        {complete + "[limits]\nheader_timeout = 0\n", "limits.header_timeout must be between 1 and 3600"},
        {complete + "[limits]\nbody_limit = 2097152\n", "limits.body_limit must be between"},
        {complete + "[limits]\nmax_connections = many\n", "limits.max_connections must be a whole number"},
        {complete + "[limits]\npassword_account_burst = -1\n", "limits.password_account_burst must be a whole"},
        {complete + "[mail]\nfrom = v@example.org\n", "mail.host is missing"},
        {complete + "[mail]\nhost = smtp.example.org\nfrom = Velmora <v@example.org>\n", "mail.from must be"},
        {complete + "[mail]\nhost = smtp.example.org\nfrom = v@example.org\nsecurity = maybe\n", "mail.security"},
        {complete + "[mail]\nhost = smtp.example.org\nfrom = v@example.org\nsecurity = none\nuser = u\n",
         "need security = starttls or tls"},
        {complete + "[mail]\nhost = smtp.example.org\nfrom = v@example.org\npassword_file = absent\n",
         "cannot read mail.password_file"},
        {complete + "[proxy]\ntrusted = 10.0.0.1, balancer.example.org\n",
         "proxy.trusted: \"balancer.example.org\" is not an IP address"},
        {complete + "[proxy]\ntrusted = 10.0.0.0/8\n", "is not an IP address"},
    };
    // A load that returns is itself the failure; only std::runtime_error counts as a refusal, and
    // any other exception fails the test.
    for (const auto& [text, message] : cases) {
        try {
            KeyServerConfig::load(write(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // A configuration file that does not exist is refused with the same exception type.
    EXPECT_THROW(KeyServerConfig::load((dir / "absent.ini").string()), std::runtime_error);
}

TEST_F(KeyServerConfigTest, LimitsHaveSoundDefaultsAndCanBeSet)
{
    const auto defaults = KeyServerConfig::load(write(complete)).limits;
    // Defaults: 16 KiB of header, 1 MiB of body and 10 seconds to finish sending the header.
    EXPECT_EQ(defaults.headerLimit, 16u * 1024);
    EXPECT_EQ(defaults.bodyLimit, 1024u * 1024);
    EXPECT_EQ(defaults.headerTimeout, std::chrono::seconds(10));
    // The default password slot count is only pinned to at least one.
    EXPECT_GE(defaults.passwordSlots(), 1u);

    // Every [limits] key gets a distinct value, so a key read into the wrong field shows up as a
    // mismatch.
    const auto set = KeyServerConfig::load(write(complete +
                                                 "[limits]\nhandshake_timeout = 3\nheader_timeout = 4\n"
                                                 "body_timeout = 5\nminimum_rate = 100\nidle_timeout = 6\n"
                                                 "shutdown_timeout = 7\nheader_limit = 8192\n"
                                                 "body_limit = 65536\nmax_connections = 9\n"
                                                 "password_address_burst = 11\n"
                                                 "password_address_per_minute = 12\n"
                                                 "password_account_burst = 13\n"
                                                 "password_account_per_minute = 14\n"
                                                 "password_concurrency = 2\npassword_wait_ms = 0\n"))
                         .limits;
    EXPECT_EQ(set.handshakeTimeout, std::chrono::seconds(3));
    EXPECT_EQ(set.headerTimeout, std::chrono::seconds(4));
    EXPECT_EQ(set.bodyTimeout, std::chrono::seconds(5));
    EXPECT_EQ(set.minimumRate, 100u);
    EXPECT_EQ(set.idleTimeout, std::chrono::seconds(6));
    EXPECT_EQ(set.shutdownTimeout, std::chrono::seconds(7));
    EXPECT_EQ(set.headerLimit, 8192u);
    EXPECT_EQ(set.bodyLimit, 65536u);
    EXPECT_EQ(set.maxConnections, 9u);
    // The password_address_* and password_account_* keys land in addressBurst and
    // addressPerMinute, and in accountBurst and accountPerMinute.
    EXPECT_EQ(set.addressBurst, 11);
    EXPECT_EQ(set.addressPerMinute, 12);
    EXPECT_EQ(set.accountBurst, 13);
    EXPECT_EQ(set.accountPerMinute, 14);
    // passwordSlots follows password_concurrency when it is set, and a password_wait_ms of 0 is
    // accepted.
    EXPECT_EQ(set.passwordSlots(), 2u);
    EXPECT_EQ(set.passwordWait, std::chrono::milliseconds(0));
}

// [proxy] trusted names the balancers whose PROXY headers are read, in canonical form; none by
// default.
TEST_F(KeyServerConfigTest, TrustedBalancersAreAddressesInCanonicalForm)
{
    EXPECT_TRUE(KeyServerConfig::load(write(complete)).trustedProxies.empty());
    const auto c =
        KeyServerConfig::load(write(complete + "[proxy]\ntrusted = 10.0.0.1 ,::ffff:10.0.0.2, 2001:DB8::1,\n"));
    EXPECT_EQ(c.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "2001:db8::1"}));
}
