#include "publish/tree/keys.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <utility>

#include "base/digest.h"
#include "publish/platform/platform.h"
#include "base/file_io.h"

namespace orv::publish {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string opensslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Key material must not linger in freed memory.
void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

constexpr std::uint64_t maxKeyFileSize = 16384;

}  // namespace

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

SigningKey::SigningKey(SigningKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(key_);
        key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
}

bool SigningKey::generate(std::string& error) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
        error = "cannot generate an Ed25519 key: " + opensslError();
        return false;
    }
    EVP_PKEY_free(key_);
    key_ = made;
    return true;
}

bool SigningKey::load(const std::string& path, std::string& error) {
    std::string pem;
    if (!readFileLimited(path, pem, maxKeyFileSize)) {
        wipe(pem);
        error = "cannot read the key file \"" + path + "\" (missing, unreadable or not a key)";
        return false;
    }
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // No passphrase callback: an encrypted key fails here instead of prompting.
    EVP_PKEY* loaded = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr;
    bio.reset();
    wipe(pem);
    if (!loaded) {
        error = "\"" + path + "\" holds no readable PEM private key: " + opensslError();
        return false;
    }
    if (EVP_PKEY_id(loaded) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(loaded);
        error = "\"" + path + "\" is not an Ed25519 key";
        return false;
    }
    EVP_PKEY_free(key_);
    key_ = loaded;
    return true;
}

bool SigningKey::privatePem(std::string& pem, std::string& error) const {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!key_ || !bio || PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "cannot encode the private key: " + opensslError();
        return false;
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    pem.assign(data, static_cast<std::size_t>(size));
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    return true;
}

Ed25519PublicKey SigningKey::publicKey() const {
    Ed25519PublicKey key;
    std::size_t size = key.bytes.size();
    if (!key_ || EVP_PKEY_get_raw_public_key(key_, key.bytes.data(), &size) != 1 || size != key.bytes.size()) {
        key.bytes.fill(0);
    }
    return key;
}

std::string SigningKey::publicHex() const {
    Ed25519PublicKey key = publicKey();
    return hexEncode(key.bytes.data(), key.bytes.size());
}

std::string SigningKey::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    if (!key_ || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != 64) {
        ERR_clear_error();
        return std::string();
    }
    return signature;
}

bool writeNewKeyFile(const std::string& path, std::string& publicHex, std::string& error) {
    SigningKey key;
    std::string pem;
    if (!key.generate(error) || !key.privatePem(pem, error)) return false;
    bool ok = createPrivateFile(path, pem, error);
    wipe(pem);
    if (ok) publicHex = key.publicHex();
    return ok;
}

}  // namespace orv::publish
