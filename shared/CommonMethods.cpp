/*
 * Gathers helper routines for folder paths, random letters, file versions and the deciphering of
 * stored values. The folder, clock and version lookups are delegated to the platform layer, and
 * the product folder is built on top of the common documents folder. DecryptValue runs a fixed
 * chain: key text to key bytes, Base64 to bytes, Blowfish over the bytes, then UTF-16 units to
 * UTF-8, wiping its key and byte buffers as it goes. The random letters share one process-wide
 * seed, which is set anew before each draw from the clock.
 */
#include "CommonMethods.h"

#include "CodePage.h"
#include "SysUtils.h"
#include "platform/Platform.h"

#include <cstdlib>
#include <cstring>
#include <gcrypt.h>
#include <vector>

namespace cb5 {

namespace {

constexpr int32_t CsidlCommonDocuments = 46;
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The process-wide generator: a 32-bit linear congruential step, drawn as the upper half of
// the 64-bit product of the new seed and the range.
uint32_t RandSeed = 0;

// The result lies in 0 to range - 1, and the seed wraps modulo 2^32 by unsigned arithmetic.
// Starting from seed 0 with range 52, the seed becomes 1 and gives 0, then 134775814 and gives 1,
// so the first letters are "ab".
uint32_t Random(uint32_t& seed, uint32_t range) {
    seed = seed * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(seed) * range) >> 32);
}

// Advances the caller's seed once per letter. A zero or negative count gives an empty string and
// leaves the seed alone.
std::string Draw(uint32_t& seed, int32_t count) {
    std::string out;
    if (count > 0)
        out.reserve(static_cast<size_t>(count));
    while (static_cast<int32_t>(out.size()) < count)
        out += Letters[Random(seed, 52)];
    return out;
}

} // namespace

std::string GetSpecialFolderPath(int32_t csidl) {
    return platform::SpecialFolderPath(csidl);
}

std::string GetCommonDocumentsFolder() {
    return GetSpecialFolderPath(CsidlCommonDocuments);
}

std::string GetTempFolderPath() {
    return platform::TempPath();
}

std::string GetRandomLetters(int32_t count) {
    RandSeed = platform::ClockSeed();
    return Draw(RandSeed, count);
}

// The seed is taken by value, so the process-wide generator is not disturbed and equal arguments
// give equal letters.
std::string GetRandomLettersFromSeed(uint32_t seed, int32_t count) {
    return Draw(seed, count);
}

std::string GetFileVersionString(const std::string& path) {
    uint16_t v[4] = {0, 0, 0, 0};
    if (!platform::FileVersion(path, v))
        v[0] = v[1] = v[2] = 0;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

std::string GetProductFolder() {
    return IncludeTrailingPathDelimiter(GetCommonDocumentsFolder()) + "Tarnwell Software" + PathDelim +
           "Callbook 5";
}

std::string GetProgramDataFolder() {
#ifdef _WIN32
    return "C:\\ProgramData";
#else
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    // A relative XDG_DATA_HOME is ignored and the default under HOME is used; without a usable
    // HOME the result is empty.
    if (data && data[0] == '/') {
        folder = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        folder = std::string(home) + "/.local/share";
    }
    // Trailing slashes are removed, but a lone "/" is kept because it is the root folder.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
#endif
}

// ---- DecryptValue ------------------------------------------------------------------------------

namespace {

constexpr size_t KeySize = 20;
constexpr size_t BlockSize = 8;

void Wipe(void* p, size_t n) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores to a buffer
    // that is not read again.
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n--)
        *b++ = 0;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Byte i is the digit pair at 2i and 2i+1; bytes without a pair stay zero.
void KeyBytes(const std::string& keyText, unsigned char key[KeySize]) {
    std::memset(key, 0, KeySize);
    std::u16string text = Utf8ToUtf16(keyText);
    // Digits are counted in UTF-16 units. Text beyond 40 digits is ignored, and so is an odd last
    // digit: "1F2" sets byte 0 to 31 and leaves the other 19 at zero.
    size_t pairs = std::min(text.size() / 2, KeySize);
    for (size_t i = 0; i < pairs; ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // DecryptValue calls this function outside its try block, so the bytes already
            // converted must be wiped here before the throw.
            Wipe(key, KeySize);
            throw EConvertError("'$" + Utf16ToUtf8(text.substr(2 * i, 2)) + "' is not a valid integer value");
        }
        key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    Wipe(text.data(), text.size() * sizeof(char16_t));
}

// Whole groups of four only; "=" in the third place ends the group after one byte, in the fourth
// after two. A character outside the alphabet leaves its place's previous value.
std::vector<unsigned char> Base64DecodeLenient(const std::string& ansi) {
    std::vector<unsigned char> out;
    // Declared outside the loop on purpose of the rule above: a place skipped in one group can
    // keep its value from the group before.
    unsigned char c[4] = {0, 0, 0, 0};
    for (size_t g = 0; g + 4 <= ansi.size(); g += 4) {
        bool pad[4] = {false, false, false, false};
        for (int j = 0; j < 4; ++j) {
            char ch = ansi[g + j];
            if (ch >= 'A' && ch <= 'Z')
                c[j] = static_cast<unsigned char>(ch - 'A');
            else if (ch >= 'a' && ch <= 'z')
                c[j] = static_cast<unsigned char>(ch - 'a' + 26);
            else if (ch >= '0' && ch <= '9')
                c[j] = static_cast<unsigned char>(ch - '0' + 52);
            else if (ch == '+')
                c[j] = 62;
            else if (ch == '/')
                c[j] = 63;
            else if (ch == '=') {
                c[j] = 0;
                pad[j] = true;
            }
        }
        // Each group packs four 6-bit values into three bytes. "QUI=" holds 16, 20, 8 and a pad,
        // which gives 65 and 66 and then stops; decoding still goes on with the next group.
        out.push_back(static_cast<unsigned char>((c[0] << 2) | (c[1] >> 4)));
        if (pad[2])
            continue;
        out.push_back(static_cast<unsigned char>((c[1] << 4) | (c[2] >> 2)));
        if (pad[3])
            continue;
        out.push_back(static_cast<unsigned char>((c[2] << 6) | c[3]));
    }
    return out;
}

void InitGcrypt() {
    // The static initialiser runs once even when several threads arrive together. libgcrypt
    // requires the version check before its other calls.
    static const bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
}

// Owns one libgcrypt handle set up for single 8-byte blocks, worked on in place. ECB mode keeps
// the calls independent of each other, which leaves the chaining to DecryptCBC.
class BlowfishBlock {
public:
    explicit BlowfishBlock(const unsigned char key[KeySize]) {
        InitGcrypt();
        if (gcry_cipher_open(&FHandle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) != 0)
            throw Exception("The Blowfish cipher is not available");
        // The key schedule accepts every key; a rare weak key must not fail.
        gcry_cipher_ctl(FHandle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
        gcry_error_t err = gcry_cipher_setkey(FHandle, key, KeySize);
        // With weak keys allowed, libgcrypt still reports such a key but installs it, so that code
        // is not a failure. For other errors the handle is closed by hand, because a destructor
        // does not run when its constructor throws.
        if (err != 0 && gcry_err_code(err) != GPG_ERR_WEAK_KEY) {
            gcry_cipher_close(FHandle);
            throw Exception("The Blowfish key could not be set");
        }
    }
    ~BlowfishBlock() { gcry_cipher_close(FHandle); }
    BlowfishBlock(const BlowfishBlock&) = delete;
    BlowfishBlock& operator=(const BlowfishBlock&) = delete;

    void Encrypt(unsigned char block[BlockSize]) {
        gcry_cipher_encrypt(FHandle, block, BlockSize, nullptr, 0);
    }
    void Decrypt(unsigned char block[BlockSize]) {
        gcry_cipher_decrypt(FHandle, block, BlockSize, nullptr, 0);
    }

private:
    gcry_cipher_hd_t FHandle = nullptr;
};

// CBC backwards over size bytes; a final partial block is XORed with the encryption of the
// chaining value. Nothing beyond size is touched.
void DecryptCBC(BlowfishBlock& bf, unsigned char* data, size_t size) {
    unsigned char chain[BlockSize] = {0};
    bf.Encrypt(chain); // the initialisation vector: E(0)
    unsigned char kept[BlockSize];
    size_t whole = size / BlockSize;
    for (size_t b = 0; b < whole; ++b) {
        unsigned char* block = data + b * BlockSize;
        // The ciphertext block is the chaining value for the next block, so it is copied before
        // the in-place decryption overwrites it.
        std::memcpy(kept, block, BlockSize);
        bf.Decrypt(block);
        for (size_t k = 0; k < BlockSize; ++k)
            block[k] ^= chain[k];
        std::memcpy(chain, kept, BlockSize);
    }
    // With size 20, two blocks cover bytes 0 to 15, and the last four are XORed with the
    // encryption of the second ciphertext block. Below 8 bytes, the chaining value is still the
    // initialisation vector.
    if (size_t rest = size % BlockSize) {
        bf.Encrypt(chain);
        unsigned char* tail = data + whole * BlockSize;
        for (size_t k = 0; k < rest; ++k)
            tail[k] ^= chain[k];
    }
    Wipe(chain, sizeof chain);
    Wipe(kept, sizeof kept);
}

} // namespace

std::string DecryptValue(const std::string& value, const std::string& keyText) {
    unsigned char key[KeySize];
    // The key text is parsed first, so a key pair that is not hexadecimal raises even when the
    // value is empty.
    KeyBytes(keyText, key);
    std::vector<unsigned char> bytes = Base64DecodeLenient(Utf8ToAnsi(value));
    size_t m = bytes.size() / 2;
    // When fewer than two bytes were decoded, no cipher is opened and the result is empty.
    if (m > 0) {
        try {
            BlowfishBlock bf(key);
            DecryptCBC(bf, bytes.data(), m);
        } catch (...) {
            // The key must also be cleared when the cipher cannot be set up; the exception then
            // goes on unchanged.
            Wipe(key, sizeof key);
            throw;
        }
    }
    Wipe(key, sizeof key);
    std::u16string units(m, u'\0');
    // Units are assembled low byte first, independent of the host's byte order: 41 00 becomes "A".
    // The highest index read is 2m - 1, so an odd last byte is left out.
    for (size_t i = 0; i < m; ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    Wipe(bytes.data(), bytes.size());
    std::string result = Utf16ToUtf8(units);
    Wipe(units.data(), units.size() * sizeof(char16_t));
    return result;
}

} // namespace cb5
