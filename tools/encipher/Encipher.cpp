/*
 * Turns a UTF-8 text and a hexadecimal key into one Base64 value. EncipherValue runs the helpers
 * in a fixed order: ParseKey rejects a bad key before any other work, Utf16Le produces the byte
 * buffer, the cipher rewrites part of that buffer in place, and Base64 prints the whole of it. The
 * buffer never changes length between these steps.
 */
#include "Encipher.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gcrypt.h>
#include <stdexcept>
#include <vector>

namespace cb5tools {

namespace {

std::vector<unsigned char> ParseKey(const std::string& keyText) {
    // An even, fixed length also keeps keyText[i + 1] in range below; 40 digits give 20 key bytes.
    if (keyText.size() != 40)
        throw std::invalid_argument("the key must be 40 hexadecimal digits");
    std::vector<unsigned char> key;
    for (size_t i = 0; i < keyText.size(); i += 2) {
        char pair[3] = {keyText[i], keyText[i + 1], 0};
        char* end = nullptr;
        // strtoul on its own would accept a sign or a blank, as in "+5", so both characters are
        // tested first.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            throw std::invalid_argument("the key must be 40 hexadecimal digits");
        key.push_back(static_cast<unsigned char>(std::strtoul(pair, &end, 16)));
    }
    return key;
}

// UTF-8 to UTF-16LE bytes; malformed input becomes U+FFFD.
std::vector<unsigned char> Utf16Le(const std::string& s) {
    std::vector<unsigned char> out;
    // Low byte first: 0x20AC goes out as AC 20.
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<unsigned char>(u & 0xFF));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        // The lead byte gives the sequence length; 0 marks a byte that cannot start a sequence.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 1) {
            cp = c;
        } else if (len > 1 && i + len <= s.size()) {
            // The mask drops the length bits of the lead byte: E2 82 AC gives 2, then 0x82, then
            // 0x20AC.
            cp = c & (0xFF >> (len + 1));
            for (size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // A length of 0 still moves on one byte, otherwise the loop would never end.
        i += len ? len : 1;
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600, which becomes D83D DE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string Base64(const std::vector<unsigned char>& data) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        // Missing bytes count as zero bits and show as "=": the single byte 4D becomes "TQ==".
        uint32_t n = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < data.size())
            n |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            n |= data[i + 2];
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < data.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? table[n & 63] : '=';
    }
    return out;
}

} // namespace

std::string EncipherValue(const std::string& plainUtf8, const std::string& keyText) {
    std::vector<unsigned char> key = ParseKey(keyText);
    std::vector<unsigned char> bytes = Utf16Le(plainUtf8);
    size_t half = bytes.size() / 2;

    // libgcrypt wants this call before its other functions, as it initialises the library.
    gcry_check_version(nullptr);
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) != 0)
        throw std::runtime_error("Blowfish is not available");
    gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    gcry_error_t err = gcry_cipher_setkey(h, key.data(), key.size());
    std::memset(key.data(), 0, key.size());
    // setkey may still report a weak key that was allowed above; the key is set all the same.
    if (err != 0 && gcry_err_code(err) != GPG_ERR_WEAK_KEY) {
        gcry_cipher_close(h);
        throw std::runtime_error("the key could not be set");
    }
    unsigned char chain[8] = {0};
    // A null input makes libgcrypt encrypt the buffer in place.
    gcry_cipher_encrypt(h, chain, 8, nullptr, 0);
    size_t pos = 0;
    for (; pos + 8 <= half; pos += 8) {
        for (size_t k = 0; k < 8; ++k)
            chain[k] ^= bytes[pos + k];
        gcry_cipher_encrypt(h, chain, 8, nullptr, 0);
        std::memcpy(&bytes[pos], chain, 8);
    }
    // No padding is added: with half = 20, two blocks are chained and the last 4 bytes are XORed.
    if (pos < half) {
        gcry_cipher_encrypt(h, chain, 8, nullptr, 0);
        for (size_t k = 0; pos + k < half; ++k)
            bytes[pos + k] ^= chain[k];
    }
    gcry_cipher_close(h);
    std::memset(chain, 0, sizeof chain);
    return Base64(bytes);
}

} // namespace cb5tools
