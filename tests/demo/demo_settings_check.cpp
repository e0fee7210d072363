// Prints the connection values that both programs read from the product folder's
// "Callbook5Support.ini", deciphered, one "Key=value" line each, so that the demo's test can
// compare them with what the demo was asked to set up. Run with HOME pointing at the sandbox.

#include "SupportSettings.h"

#include <exception>
#include <iostream>

int main() {
    try {
        const cb5::TSupportSettings s = cb5::LoadSupportSettings(true);
        std::cout << "Server=" << s.Decipher(s.Server, "Server") << "\n"
                  << "UserName=" << s.Decipher(s.UserName, "UserName") << "\n"
                  << "Password=" << s.Decipher(s.Password, "Password") << "\n"
                  << "Port=" << s.Port << "\n"
                  << "Host=" << s.NotificationHost << "\n"
                  << "WebPassword=" << s.Decipher(s.WebPassword, "WebPassword") << "\n"
                  << "SupportEmail=" << s.SupportEmail << "\n"
                  << "CAFile=" << s.CAFile << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
