/*
 * Checks FileKeyCapsule against reference vectors: A's capsule opens to the file key, and so does
 * the server's re-encryption of it for B. Opening with the other party's key, or from bytes of the
 * wrong length, throws ContainerError.
 */
#include "container/FileKeyCapsule.h"

#include "ContainerTestSupport.h"
#include "container/ContainerError.h"

#include <gtest/gtest.h>

namespace {

SecretKey keyOf(const std::string& seedName)
{
    // Secret keys are rebuilt from the vector's seed, so they are the reference scenario's keys.
    return SecretKey::fromSeed(vectorHex("scenario/" + seedName));
}

// The reference scenario: A seals, the server re-encrypts for B.
TEST(FileKeyCapsuleTest, OpensTheReferenceCapsulesToTheFileKey)
{
    const SecretKey a = keyOf("seed_A");
    const SecretKey b = keyOf("seed_B");
    const std::string fileKey = vectorBytes("scenario/file_key");

    EXPECT_EQ(FileKeyCapsule::openCapsule(vectorBytes("scenario/capsule"), a), fileKey);
    EXPECT_EQ(FileKeyCapsule::openReEncrypted(vectorBytes("scenario/re_encrypted_capsule"), b), fileKey);
    // The key that starts with two zero bytes comes back as 32 bytes.
    EXPECT_EQ(FileKeyCapsule::openCapsule(vectorBytes("zero_prefixed_key/capsule"), a),
              vectorBytes("zero_prefixed_key/file_key"));
}

TEST(FileKeyCapsuleTest, WrongSecretKeyIsAnError)
{
    const SecretKey a = keyOf("seed_A");
    const SecretKey b = keyOf("seed_B");
    EXPECT_THROW(FileKeyCapsule::openCapsule(vectorBytes("scenario/capsule"), b), ContainerError);
    // B cannot open A's capsule, and A cannot open the capsule re-encrypted for B.
    EXPECT_THROW(FileKeyCapsule::openReEncrypted(vectorBytes("scenario/re_encrypted_capsule"), a), ContainerError);
}

TEST(FileKeyCapsuleTest, MalformedCapsulesAreErrors)
{
    const SecretKey a = keyOf("seed_A");
    const std::string capsule = vectorBytes("scenario/capsule");
    const std::string reEncrypted = vectorBytes("scenario/re_encrypted_capsule");
    // The lengths tried are cut to 100, one byte too many, empty and cut to 3839 bytes. No input
    // here is the encoded length, so every one must be refused.
    EXPECT_THROW(FileKeyCapsule::openCapsule(capsule.substr(0, 100), a), ContainerError);
    EXPECT_THROW(FileKeyCapsule::openCapsule(capsule + "x", a), ContainerError);
    EXPECT_THROW(FileKeyCapsule::openReEncrypted("", a), ContainerError);
    EXPECT_THROW(FileKeyCapsule::openReEncrypted(reEncrypted.substr(0, 3839), a), ContainerError);
}

} // namespace
