/*
 * Hashes a string in one OpenSSL call and spells the digest in hex, throwing if the call fails.
 */
#include "util/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace tv {

std::string sha256_hex(const std::string& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
        // High half first: byte 0xa7 becomes a, then 7.
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

} // namespace tv
