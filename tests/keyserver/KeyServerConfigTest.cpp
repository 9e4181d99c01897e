#include "keyserver/KeyServerConfig.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = boost::filesystem;

class KeyServerConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("velmora-config-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& text)
    {
        const auto path = (dir / "keyserver.ini").string();
        std::ofstream(path) << text;
        return path;
    }
    fs::path dir;
};

namespace
{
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
    EXPECT_EQ(c.download.host, "::1");
    EXPECT_EQ(c.download.httpsUrl(), "https://[::1]:8445/");
    EXPECT_EQ(c.databaseFile, (dir / "data" / "ks.db").string());
    EXPECT_EQ(c.certificateFile, (dir / "server.pem").string());
    EXPECT_TRUE(c.autoVerify);
    EXPECT_EQ(c.passwordIterations, 200000);
    EXPECT_EQ(c.windowsVersion, "1.2.0.5");
}

TEST_F(KeyServerConfigTest, RefusesBrokenConfigurationsWithTheReason)
{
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
    };
    for (const auto& [text, message] : cases) {
        try {
            KeyServerConfig::load(write(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(KeyServerConfig::load((dir / "absent.ini").string()), std::runtime_error);
}
