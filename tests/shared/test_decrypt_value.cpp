/*
 * Checks DecryptValue against known answers and against EncipherValue, its inverse. A value is
 * made by turning the text into UTF-16LE, enciphering the first half of the bytes, leaving the
 * second half plain and writing the whole as base64. The local base64 helpers let a test unpack
 * such a value, change or append bytes and pack it again. The key is hex text, two digits to a
 * byte and 20 bytes when complete.
 */
#include "CommonMethods.h"
#include "SysUtils.h"

#include "Encipher.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cb5;
using cb5tools::EncipherValue;

namespace {

const std::string Key = "0123456789ABCDEFFEDCBA98765432100F1E2D3C";

// Stops at the first '='; before it, only characters of the table are expected, as find gives npos
// for others.
std::vector<unsigned char> FromBase64(const std::string& text) {
    static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        bits = (bits << 6) | static_cast<uint32_t>(table.find(c));
        // A byte is due once eight or more bits are held, and the shift leaves the newer bits for
        // the next one. For "SQA=", 18 and 16 give 1168 with 12 bits held; shifted by 4 that is
        // 73, or 0x49. Used bits stay above it and are dropped by the cast.
        if ((count += 6) >= 8)
            out.push_back(static_cast<unsigned char>(bits >> (count -= 8)));
    }
    return out;
}

std::string ToBase64(const std::vector<unsigned char>& data) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        // Missing bytes count as zero here and show up as '=' below. The bytes 49 00 give n =
        // 0x490000, hence the indexes 18, 16 and 0 and one '=': "SQA=".
        uint32_t n = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                     (i + 2 < data.size() ? data[i + 2] : 0);
        out += table[n >> 18 & 63];
        out += table[n >> 12 & 63];
        out += i + 1 < data.size() ? table[n >> 6 & 63] : '=';
        out += i + 2 < data.size() ? table[n & 63] : '=';
    }
    return out;
}

} // namespace

TEST(DecryptValue, KnownAnswers) {
    // Made with OpenSSL's Blowfish (a 20-byte key) and the enciphered-value form worked by hand.
    struct Case {
        const char* enciphered;
        const char* plain;
    } cases[] = {
        {"O+hC12Mu7zasSuhGv0/9yPPZQV1sAGwALgBlAHgAYQBtAHAAbABlAA==", "ftp.tarnwell.example"},
        {"DG3X3HhIpb8gAPYAcgBkACEA", "Pa55w\xC3\xB6rd!"},
        {"SQA=", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecryptValue(c.enciphered, Key), c.plain);
        // Comparing the enciphered text too keeps EncipherValue honest; round trips alone would
        // pass if both sides shared an error.
        EXPECT_EQ(EncipherValue(c.plain, Key), c.enciphered);
    }
}

TEST(DecryptValue, RoundTripsOfEveryBlockShape) {
    // 1, 8, 9, 16, 17 code units: 2, 16, 18, 32 and 34 decoded bytes (partial and whole blocks).
    for (std::string plain :
         {"x", "ABCDEFGH", "ABCDEFGHI", "0123456789abcdef", "abcdefghijklmnopq",
          "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80 ok", "a much longer user name for the ftp server"}) {
        std::string value = EncipherValue(plain, Key);
        EXPECT_EQ(DecryptValue(value, Key), plain);
        EXPECT_EQ(DecryptValue(value, "0123456789abcdeffedcba98765432100f1e2d3c"), plain) << "lower-case key";
    }
}

TEST(DecryptValue, OnlyTheFirstHalfIsEnciphered) {
    std::string plain = "abcdefghijklmnopq"; // 34 bytes: two whole blocks and one byte, then 17 plain bytes
    std::vector<unsigned char> bytes = FromBase64(EncipherValue(plain, Key));
    ASSERT_EQ(bytes.size(), 34u);
    // Even offsets hold the low byte of a UTF-16LE unit and odd ones the high byte, zero for
    // ASCII. Offset 18 is plain[9], 'j', and offset 20 is plain[10], the 'k' replaced below.
    for (size_t i = 17; i < 34; ++i)
        EXPECT_EQ(bytes[i], i % 2 ? 0 : static_cast<unsigned char>(plain[i / 2])) << i;

    // Changing a byte of the second half changes only its own character.
    bytes[20] = 'Z';
    EXPECT_EQ(DecryptValue(ToBase64(bytes), Key), "abcdefghijZlmnopq");
}

TEST(DecryptValue, OddLastByteAndBase64RemainderAreIgnored) {
    std::string value16 = EncipherValue("ABCDEFGH", Key); // 16 bytes
    std::vector<unsigned char> bytes = FromBase64(value16);
    // Halving drops the remainder, 17 / 2 being 8 just as 16 / 2 is, so the same bytes are
    // deciphered and the extra one forms no code unit.
    bytes.push_back(0x41); // 17 bytes
    EXPECT_EQ(DecryptValue(ToBase64(bytes), Key), "ABCDEFGH");

    std::string value34 = EncipherValue("abcdefghijklmnopq", Key);
    std::vector<unsigned char> odd = FromBase64(value34);
    odd.push_back(0x7F); // 35 bytes
    EXPECT_EQ(DecryptValue(ToBase64(odd), Key), "abcdefghijklmnopq");

    // Trailing characters short of a whole group decode to nothing.
    EXPECT_EQ(DecryptValue(value16 + "Q", Key), "ABCDEFGH");
    EXPECT_EQ(DecryptValue(value16 + "QUJ", Key), "ABCDEFGH");
}

TEST(DecryptValue, ShortOrEmptyValuesGiveEmptyText) {
    // The first three hold no complete base64 group; the last two decode to a single byte, which
    // is half a code unit.
    for (const char* value : {"", "QQ", "QUJ", "QQ==", "QU=="})
        EXPECT_EQ(DecryptValue(value, Key), "") << value;
}

// The message quotes the failing pair after a '$'. The second case fails in its last pair, so the
// whole key is converted even for a value of two bytes.
TEST(DecryptValue, KeyPairThatIsNotHexRaises) {
    struct Case {
        std::string key;
        const char* message;
    } cases[] = {
        {"zz23456789ABCDEFFEDCBA98765432100F1E2D3C", "'$zz' is not a valid integer value"},
        {"0123456789ABCDEFFEDCBA98765432100F1E2DG3", "'$G3' is not a valid integer value"},
        {"01 3", "'$ 3' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        try {
            DecryptValue("SQA=", c.key);
            // ADD_FAILURE does not leave the function, so the remaining keys are still tried.
            ADD_FAILURE() << "no error for " << c.key;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(DecryptValue, ShortKeyLeavesTheRemainingBytesZero) {
    // EncipherValue accepts only 40 digits, so the short key is filled up with zeros by hand to
    // produce a matching value.
    std::string padded = "0F1E" + std::string(36, '0');
    EXPECT_EQ(DecryptValue(EncipherValue("user", padded), "0F1E"), "user");
    EXPECT_EQ(DecryptValue(EncipherValue("user", padded), "0F1E5"), "user"); // a lone last digit is no pair
}

TEST(Encipher, RefusesKeysThatAreNot40HexDigits) {
    EXPECT_THROW(EncipherValue("x", "0123"), std::invalid_argument);
    // This key has the right length and fails only because of its last character.
    EXPECT_THROW(EncipherValue("x", std::string(39, '0') + "g"), std::invalid_argument);
}
