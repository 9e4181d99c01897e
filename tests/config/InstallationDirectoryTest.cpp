/*
 * Checks that InstallationDirectory() gives VELMORA_HOME with a trailing slash when it is set,
 * otherwise velmora/ under XDG_DATA_HOME or, without that, under HOME's .local/share, reading the
 * environment anew on each call.
 */
#include "config/InstallationDirectory.h"

#include "tests/support/PrivateUserEnvironment.h"

#include <gtest/gtest.h>

TEST(InstallationDirectory, IsVelmoraHomeWhenSet)
{
    PrivateUserEnvironment user;
    user.environment().set("VELMORA_HOME", user.dir().file("install"));
    EXPECT_EQ(InstallationDirectory(), user.dir().file("install") + "/");
}

TEST(InstallationDirectory, IsTheUserDataDirectoryOtherwise)
{
    PrivateUserEnvironment user;
    EXPECT_EQ(InstallationDirectory(), user.dir().file("data") + "/velmora/");
    // Removing XDG_DATA_HOME moves the result to HOME's .local/share.
    user.environment().unset("XDG_DATA_HOME");
    EXPECT_EQ(InstallationDirectory(), user.dir().file("home") + "/.local/share/velmora/");
}

TEST(InstallationDirectory, IsRecomputedOnEveryCall)
{
    PrivateUserEnvironment user;
    user.environment().set("VELMORA_HOME", user.dir().file("one"));
    EXPECT_EQ(InstallationDirectory(), user.dir().file("one") + "/");
    user.environment().set("VELMORA_HOME", user.dir().file("two"));
    EXPECT_EQ(InstallationDirectory(), user.dir().file("two") + "/");
}
