/*
 * Issues and checks JWTs signed with Ed25519. JwtSigner wraps one private key held in its Key
 * struct. loadOrCreate reads a PEM file, or writes a freshly generated one with owner-only
 * permissions, and both paths end in fromPem, which is where a signer is constructed. sign builds
 * header.payload.signature with a fixed header and times in whole seconds. verify undoes this in
 * order: shape, header, signature, then claims and expiry.
 */
#include "identity/jwt.h"

#include "base/json.h"
#include "identity/crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::server {

namespace {

constexpr std::string_view ISSUER = "nubo";

// The header is fixed text, so every token's first segment is identical and verify can compare it
// byte for byte.
std::string jwtHeader() {
    return base64UrlEncode(R"({"alg":"EdDSA","typ":"JWT"})");
}

} // namespace

struct JwtSigner::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

JwtSigner::JwtSigner(std::unique_ptr<Key> key) : key_(std::move(key)) {}
JwtSigner::~JwtSigner() = default;

namespace {

EVP_PKEY* generateKey() {
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &pkey) != 1) {
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    return pkey;
}

} // namespace

SignerResult JwtSigner::loadOrCreate(const std::string& path) {
    SignerResult result;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        std::string pem;
        char chunk[4096];
        // Reads the whole file in 4 KiB chunks; a read error just ends the loop, leaving fromPem
        // to reject whatever came in.
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            pem.append(chunk, n);
        }
        std::fclose(file);
        result = fromPem(pem);
        if (!result.signer) {
            result.error = "the signing key " + path + " is not an Ed25519 private key";
            return result;
        }
        // A key copied in with loose permissions is tightened rather than left readable by others.
        ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
        return result;
    }
    // Only a missing file leads to creating a key. Any other error, such as a permission error,
    // stops here, so an existing key that cannot be read is never replaced.
    if (errno != ENOENT) {
        result.error = "cannot read the signing key " + path + ": " + std::strerror(errno);
        return result;
    }
    const std::string pem = generateKeyPem();
    if (pem.empty()) {
        result.error = "cannot generate a signing key";
        return result;
    }
    // Created owner-only from the start, so the key is never readable by others, not even briefly.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    // O_EXCL also makes the open fail if the file was created after the fopen above, rather than
    // overwriting that key.
    if (fd < 0) {
        result.error = "cannot write the signing key " + path + ": " + std::strerror(errno);
        return result;
    }
    FILE* out = ::fdopen(fd, "w");
    bool written = out && std::fwrite(pem.data(), 1, pem.size(), out) == pem.size();
    // Flush and fsync run even after a short write; `written` is folded in last, so a failure in
    // any step marks the file as bad.
    written = out && std::fflush(out) == 0 && ::fsync(fd) == 0 && written;
    if (out) {
        std::fclose(out);
    } else {
        ::close(fd);
    }
    // The partial file is removed so that the next start generates a new key instead of failing on
    // a broken one.
    if (!written) {
        ::unlink(path.c_str());
        result.error = "cannot write the signing key " + path;
        return result;
    }
    // Parses the PEM still held in memory rather than reading the file back.
    return fromPem(pem);
}

SignerResult JwtSigner::fromPem(const std::string& pem) {
    SignerResult result;
    auto key = std::make_unique<Key>();
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    key->pkey = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    // Any other key type, such as RSA, is refused, which ties every signer to the EdDSA header. A
    // key of the wrong type is freed by Key's destructor on return.
    if (!key->pkey || EVP_PKEY_id(key->pkey) != EVP_PKEY_ED25519) {
        result.error = "the stored signing key is not an Ed25519 private key";
        return result;
    }
    result.signer.reset(new JwtSigner(std::move(key)));
    return result;
}

std::string JwtSigner::generateKeyPem() {
    Key key;
    key.pkey = generateKey();
    BIO* out = BIO_new(BIO_s_mem());
    std::string pem;
    if (key.pkey && out &&
        PEM_write_bio_PrivateKey(out, key.pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        long length = BIO_get_mem_data(out, &data);
        if (data && length > 0) {
            // The data pointer belongs to the BIO, so it is copied before BIO_free.
            pem.assign(data, static_cast<std::size_t>(length));
        }
    }
    BIO_free(out);
    return pem;
}

std::string JwtSigner::sign(const std::string& uid, const std::string& login, TimeMs now) const {
    Json payload = Json::object();
    payload.set("iss", ISSUER);
    payload.set("sub", uid);
    payload.set("uid", uid);
    payload.set("login", login);
    // Times are truncated to whole seconds: now = 5,500 gives iat 5 and exp (5,500 + 3,600,000) /
    // 1000 = 3,605.
    payload.set("iat", static_cast<std::int64_t>(now / 1000));
    payload.set("exp", static_cast<std::int64_t>((now + ID_TOKEN_LIFETIME_MS) / 1000));
    std::string input = jwtHeader() + "." + base64UrlEncode(payload.dump());

    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 signs in one pass, so the init takes no digest and a single EVP_DigestSign covers
    // the whole header.payload text, producing 64 bytes.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
              EVP_DigestSign(context, signature, &length,
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) {
        throw std::runtime_error("signing an ID token failed");
    }
    return input + "." + base64UrlEncode(std::string_view(reinterpret_cast<char*>(signature), length));
}

std::optional<IdClaims> JwtSigner::verify(std::string_view token, TimeMs now) const {
    auto firstDot = token.find('.');
    auto lastDot = token.rfind('.');
    // A token needs at least two dots; the 4096-byte cap bounds the decoding and verification
    // work.
    if (firstDot == std::string_view::npos || firstDot == lastDot || token.size() > 4096) {
        return std::nullopt;
    }
    // Only our own header is accepted, which pins the algorithm: no "none", no key confusion.
    if (token.substr(0, firstDot) != jwtHeader()) {
        return std::nullopt;
    }
    std::string_view input = token.substr(0, lastDot);
    auto signature = base64UrlDecode(token.substr(lastDot + 1));
    if (!signature || signature->size() != 64) {
        return std::nullopt;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool valid = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                 EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature->data()),
                                  signature->size(), reinterpret_cast<const unsigned char*>(input.data()),
                                  input.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!valid) {
        return std::nullopt;
    }
    // The payload is decoded and parsed only after the signature holds, so unsigned input never
    // reaches the JSON parser.
    auto payloadText = base64UrlDecode(token.substr(firstDot + 1, lastDot - firstDot - 1));
    if (!payloadText) {
        return std::nullopt;
    }
    auto payload = parseJson(*payloadText);
    if (!payload) {
        return std::nullopt;
    }
    const Json* iss = payload.value->find("iss");
    const Json* uid = payload.value->find("uid");
    const Json* login = payload.value->find("login");
    const Json* iat = payload.value->find("iat");
    const Json* exp = payload.value->find("exp");
    // sub is written by sign but never read here; uid carries the user. iat must be a number but
    // is not compared with now.
    if (!iss || !iss->isString() || iss->asString() != ISSUER || !uid || !uid->isString() || !login ||
        !login->isString() || !iat || !iat->isNumber() || !exp || !exp->isNumber()) {
        return std::nullopt;
    }
    IdClaims claims;
    claims.uid = uid->asString();
    claims.login = login->asString();
    claims.issuedAt = static_cast<TimeMs>(iat->asNumber()) * 1000;
    claims.expiresAt = static_cast<TimeMs>(exp->asNumber()) * 1000;
    // exp 3,605 gives expiresAt 3,605,000, which is rejected from now = 3,605,000 onward.
    if (claims.expiresAt <= now) {
        return std::nullopt;
    }
    return claims;
}

} // namespace nubo::server
