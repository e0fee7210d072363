#pragma once
// The inverse of DecryptValue, for provisioning Callbook5Support.ini: the plain text's UTF-16LE
// bytes, the first half Blowfish-CBC enciphered (IV = E(0), a final partial block XORed with the
// encryption of the chaining value), the second half as it stands, all in Base64.

#include <string>

namespace cb5tools {

// keyText: exactly 40 hexadecimal digits; anything else raises std::invalid_argument.
std::string EncipherValue(const std::string& plainUtf8, const std::string& keyText);

} // namespace cb5tools
