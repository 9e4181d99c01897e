/*
 * Exercises Settings on its own: the two boolean flags, their fixed Serialize text, how
 * Deserialize searches text for each key, copying of the flag values, and access through Qt's
 * meta-object system. Deserialize changes a flag only when it finds that flag's key with a digit
 * value, so several cases start from set flags to tell a kept value from a cleared one.
 */
#include "config/Settings.h"

#include <QMetaObject>
#include <QMetaType>

#include <gtest/gtest.h>

TEST(Settings, DefaultsAndSerializedForm)
{
    Settings s;
    EXPECT_FALSE(s.DeleteAfterEncrypt());
    EXPECT_FALSE(s.DeleteAfterDecrypt());
    const std::string text = s.Serialize();
    EXPECT_EQ(text, R"({"deleteAfterEncrypt":"0","deleteAfterDecrypt":"0"})");
    // 51 bytes is also the exact file size the settings-file tests expect on disk.
    EXPECT_EQ(text.size(), 51u);

    // The setter takes an int and keeps only whether it is nonzero, so 2 serializes as "1".
    s.SetDeleteAfterEncrypt(2);
    EXPECT_EQ(s.Serialize(), R"({"deleteAfterEncrypt":"1","deleteAfterDecrypt":"0"})");
    s.SetDeleteAfterDecrypt(1);
    s.SetDeleteAfterEncrypt(0);
    EXPECT_EQ(s.Serialize(), R"({"deleteAfterEncrypt":"0","deleteAfterDecrypt":"1"})");
}

TEST(Settings, DeserializeCases)
{
    struct Case {
        const char* name;
        std::string text;
        // The start flags are set before Deserialize; encrypt and decrypt are the flags expected
        // after it.
        bool startEncrypt, startDecrypt;
        bool encrypt, decrypt;
    };
    // Read together, the cases show the rules: a key counts only when written exactly as
    // "deleteAfterEncrypt":" with no blank and double quotes, any nonzero digit means true, the
    // last digit of the value decides ("10" gives false, "01" true), the first occurrence of a key
    // wins, an empty value or a missing key leaves the flag as it was, and Deserialize reads past
    // an embedded NUL even though the file loader stops there.
    const Case cases[] = {
        {"written file", R"({"deleteAfterEncrypt":"1","deleteAfterDecrypt":"0"})", false, true, true, false},
        {"only decrypt key", R"({"deleteAfterDecrypt":"1"})", false, false, false, true},
        {"blank after colon", R"({"deleteAfterEncrypt": "1"})", false, false, false, false},
        {"digit in unrelated text", R"(junk "deleteAfterEncrypt":"7" more junk)", false, false, true, false},
        {"last digit decides", R"("deleteAfterEncrypt":"10","deleteAfterDecrypt":"01")", true, false, false, true},
        {"key order does not matter", R"({"deleteAfterDecrypt":"1","deleteAfterEncrypt":"1"})", false, false, true,
         true},
        {"first occurrence wins", R"("deleteAfterEncrypt":"1" "deleteAfterEncrypt":"0")", false, false, true, false},
        {"empty value keeps the flag", R"({"deleteAfterEncrypt":"","deleteAfterDecrypt":""})", true, true, true, true},
        {"empty value keeps false", R"({"deleteAfterEncrypt":"","deleteAfterDecrypt":"1"})", false, false, false, true},
        {"no keys keeps the flags", "", true, true, true, true},
        {"non-digit value", R"({"deleteAfterEncrypt":"true","deleteAfterDecrypt":"1"})", false, false, false, true},
        {"other quoting", R"({'deleteAfterEncrypt':'1'})", false, false, false, false},
        {"zero clears", R"({"deleteAfterEncrypt":"0","deleteAfterDecrypt":"0"})", true, true, false, false},
        {"text after NUL is still text here",
         std::string("\"deleteAfterEncrypt\":\"1\"\0\"deleteAfterDecrypt\":\"1\"", 49), false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        // The bool converts to the int parameter, so false and true arrive as 0 and 1.
        s.SetDeleteAfterEncrypt(c.startEncrypt);
        s.SetDeleteAfterDecrypt(c.startDecrypt);
        s.Deserialize(c.text);
        EXPECT_EQ(s.DeleteAfterEncrypt(), c.encrypt);
        EXPECT_EQ(s.DeleteAfterDecrypt(), c.decrypt);
    }
}

TEST(Settings, SerializeDeserializeRoundTrip)
{
    for (int e = 0; e < 2; ++e) {
        for (int d = 0; d < 2; ++d) {
            Settings a;
            a.SetDeleteAfterEncrypt(e);
            a.SetDeleteAfterDecrypt(d);
            Settings b;
            b.SetDeleteAfterEncrypt(!e);
            b.SetDeleteAfterDecrypt(!d);
            // Each target starts with the opposite flags, so the checks fail unless Deserialize
            // overwrites both of them.
            b.Deserialize(a.Serialize());
            EXPECT_EQ(b.DeleteAfterEncrypt(), bool(e));
            EXPECT_EQ(b.DeleteAfterDecrypt(), bool(d));
        }
    }
}

TEST(Settings, CopiesCarryTheFlagsOnly)
{
    QObject parent;
    Settings original;
    original.setParent(&parent);
    original.setObjectName("owned");
    original.SetDeleteAfterEncrypt(2);

    // The copy takes only the flags; QObject identity such as parent and object name stays with
    // the original, so the copy starts unparented and unnamed.
    Settings copy(original);
    EXPECT_TRUE(copy.DeleteAfterEncrypt());
    EXPECT_FALSE(copy.DeleteAfterDecrypt());
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_TRUE(copy.objectName().isEmpty());

    Settings assigned;
    assigned.SetDeleteAfterDecrypt(2);
    // Assignment replaces both flags, so the decrypt flag set just above is cleared.
    assigned = copy;
    EXPECT_TRUE(assigned.DeleteAfterEncrypt());
    EXPECT_FALSE(assigned.DeleteAfterDecrypt());

    // Independent afterwards.
    copy.SetDeleteAfterEncrypt(0);
    EXPECT_TRUE(assigned.DeleteAfterEncrypt());
    EXPECT_TRUE(original.DeleteAfterEncrypt());
    original.setParent(nullptr);
}

TEST(Settings, SlotsAreReachableByNameAndTheTypeIsRegistered)
{
    Settings s;
    EXPECT_STREQ(s.metaObject()->className(), "Settings");
    // invokeMethod finds the setters by name only if they are slots or invokable methods, and
    // returns false otherwise; the int argument has to match their parameter type.
    ASSERT_TRUE(QMetaObject::invokeMethod(&s, "SetDeleteAfterEncrypt", Q_ARG(int, 2)));
    ASSERT_TRUE(QMetaObject::invokeMethod(&s, "SetDeleteAfterDecrypt", Q_ARG(int, 1)));
    EXPECT_TRUE(s.DeleteAfterEncrypt());
    EXPECT_TRUE(s.DeleteAfterDecrypt());
    ASSERT_TRUE(QMetaObject::invokeMethod(&s, "SetDeleteAfterEncrypt", Q_ARG(int, 0)));
    EXPECT_FALSE(s.DeleteAfterEncrypt());

    // The name lookup and the template lookup must give the same registered id; registering a type
    // with QMetaType requires it to be copyable, which the copy test above covers.
    const int id = QMetaType::type("Settings");
    ASSERT_NE(id, QMetaType::UnknownType);
    EXPECT_EQ(id, qMetaTypeId<Settings>());
}
