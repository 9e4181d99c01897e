/*
 * Tests installedVersion, which reads a VERSION file from VELMORA_HOME. Surrounding spaces and
 * line endings are trimmed. A missing file, an empty one, one with blank lines only, or one with
 * two lines of text all give an empty string.
 */
#include "platform/Version.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(InstalledVersion, ReadFromTheVersionFileNextToTheAssets)
{
    struct Case {
        const char* content; // nullptr: no file
        const char* version;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"1.2.0.4", "1.2.0.4"},
        {"1.2.0.4\n", "1.2.0.4"},
        {"  1.3.0.0\r\n", "1.3.0.0"},
        {"\n\n", ""},
        {"1.2\n3.4\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        TemporaryDirectory dir;
        ScopedEnvironment env;
        env.set("VELMORA_HOME", dir.path());
        if (c.content)
            std::ofstream(dir.file("VERSION"), std::ios::binary) << c.content;
        EXPECT_EQ(platform::installedVersion(), c.version);
    }
}
