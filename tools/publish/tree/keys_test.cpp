#include "publish/tree/keys.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>

#include "base/digest.h"
#include "testing/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orv::publish {
namespace {

namespace fs = std::filesystem;
using orv::testing::readFile;
using orv::testing::TempDir;
using orv::testing::writeFile;

TEST(KeyFile, NewKeyIsPrivatePkcs8AndSignsForItsPublicKey) {
    TempDir dir;
    const std::string path = dir.file("release.pem");
    std::string publicHex;
    std::string error;
    ASSERT_TRUE(writeNewKeyFile(path, publicHex, error)) << error;
    EXPECT_EQ(publicHex.size(), 64u);
    EXPECT_TRUE(isDigestHex(publicHex)) << publicHex;  // 64 lower-case hex characters
    EXPECT_EQ(readFile(path).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    SigningKey key;
    ASSERT_TRUE(key.load(path, error)) << error;
    EXPECT_EQ(key.publicHex(), publicHex);
    const std::string message = "ORVUPDATE-LATEST 1\nversion 1\n";
    const std::string signature = key.sign(message);
    ASSERT_EQ(signature.size(), 64u);
    Ed25519PublicKey publicKey;
    ASSERT_TRUE(decodePublicKeyText(publicHex, publicKey));
    EXPECT_TRUE(verifyEd25519(publicKey, message.data(), message.size(),
                              reinterpret_cast<const unsigned char*>(signature.data())));

    std::string again;
    ASSERT_TRUE(writeNewKeyFile(dir.file("other.pem"), again, error)) << error;
    EXPECT_NE(again, publicHex);
}

TEST(KeyFile, AnExistingFileIsNeverOverwritten) {
    TempDir dir;
    const std::string path = dir.file("release.pem");
    writeFile(path, "the team's only key");
    std::string publicHex;
    std::string error;
    EXPECT_FALSE(writeNewKeyFile(path, publicHex, error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(readFile(path), "the team's only key");
    EXPECT_TRUE(publicHex.empty());
#ifndef _WIN32
    // Nor is a planted link followed to create a file elsewhere.
    fs::create_symlink(dir.file("elsewhere.pem"), dir.file("link.pem"));
    EXPECT_FALSE(writeNewKeyFile(dir.file("link.pem"), publicHex, error));
    EXPECT_FALSE(fs::exists(dir.file("elsewhere.pem")));
#endif
    EXPECT_FALSE(writeNewKeyFile(dir.file("no/such/folder/key.pem"), publicHex, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

std::string x25519Pem() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) return "";
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

TEST(KeyFile, OnlyEd25519PrivateKeysLoad) {
    TempDir dir;
    std::string publicHex;
    std::string error;
    ASSERT_TRUE(writeNewKeyFile(dir.file("good.pem"), publicHex, error)) << error;
    const std::string good = readFile(dir.file("good.pem"));
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {"empty.pem", "", "no readable PEM private key"},
        {"garbage.pem", "not a key at all\n", "no readable PEM private key"},
        {"cut.pem", good.substr(0, good.size() / 2), "no readable PEM private key"},
        {"x25519.pem", x25519Pem(), "not an Ed25519 key"},
        {"huge.pem", std::string(20000, 'k'), "cannot read the key file"},
    };
    for (const Case& c : cases) {
        writeFile(dir.file(c.name), c.content);
        SigningKey key;
        EXPECT_FALSE(key.load(dir.file(c.name), error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(key.valid());
    }
    SigningKey key;
    EXPECT_FALSE(key.load(dir.file("missing.pem"), error));
    EXPECT_NE(error.find("missing.pem"), std::string::npos) << error;
}

}  // namespace
}  // namespace orv::publish
