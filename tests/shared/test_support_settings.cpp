/*
 * Exercises LoadSupportSettings and Decipher against ini files written into a scratch product
 * folder. The loading tests build a file text, store it through Given, and then look at the loaded
 * fields or, through ErrorOf, at the message of the exception. FtpSection enciphers its values
 * with the same Key that it writes into the file, so that Decipher can turn them back into the
 * plain text the tests compare with.
 */
#include "SupportSettings.h"

#include "Encipher.h"
#include "ScratchHome.h"

#include <gtest/gtest.h>

using namespace cb5;

namespace {

// Forty hexadecimal digits, the length the loader insists on; the error cases below cut or alter
// it.
const std::string Key = "00112233445566778899AABBCCDDEEFF01234567";

class SupportSettings : public ::testing::Test {
protected:
    // The text is written byte for byte, so callers supply the CR LF line ends themselves.
    void Given(const std::string& text) const {
        cb5test::WriteFileBytes(FHome.ProductFolder() / SupportIniFilename, text);
    }
    // The extra text follows the Key line, so a line such as "Port=2121" still belongs to [FTP]
    // unless it opens a section of its own.
    std::string FtpSection(const std::string& extra = "") const {
        return "[FTP]\r\nServer=" + cb5tools::EncipherValue("ftp.example.test", Key) +
               "\r\nUserName=" + cb5tools::EncipherValue("support", Key) +
               "\r\nPassword=" + cb5tools::EncipherValue("s3cret!", Key) + "\r\nKey=" + Key + "\r\n" + extra;
    }
    // An unexpected success yields "no error", which contains none of the fragments searched for,
    // so the calling test fails. Other exception types pass through.
    std::string ErrorOf(bool needNotification) const {
        try {
            LoadSupportSettings(needNotification);
        } catch (const ESupportSettingsError& e) {
            return e.Message();
        }
        return "no error";
    }

    cb5test::ScratchHome FHome;
};

} // namespace

TEST_F(SupportSettings, ReadsAndDeciphersTheValues) {
    Given(FtpSection("Port=2121\r\n") +
          "[Notification]\r\nHost=127.0.0.1:8443\r\nWebPassword=" + cb5tools::EncipherValue("web", Key) +
          "\r\nSupportEmail=support@example.test\r\nCAFile=/tmp/ca.pem\r\n");
    TSupportSettings s = LoadSupportSettings(true);
    EXPECT_EQ(s.Decipher(s.Server, "Server"), "ftp.example.test");
    EXPECT_EQ(s.Decipher(s.UserName, "UserName"), "support");
    EXPECT_EQ(s.Decipher(s.Password, "Password"), "s3cret!");
    EXPECT_EQ(s.Port, 2121);
    EXPECT_EQ(s.NotificationHost, "127.0.0.1:8443");
    EXPECT_EQ(s.Decipher(s.WebPassword, "WebPassword"), "web");
    EXPECT_EQ(s.SupportEmail, "support@example.test");
    EXPECT_EQ(s.CAFile, "/tmp/ca.pem");
}

TEST_F(SupportSettings, PortDefaultsTo21AndNotificationIsOptionalForTheDownloader) {
    Given(FtpSection());
    TSupportSettings s = LoadSupportSettings(false);
    EXPECT_EQ(s.Port, 21);
    EXPECT_EQ(s.CAFile, "");
    // The file that just loaded with false must be refused with true.
    EXPECT_NE(ErrorOf(true).find("\"Host\" in section [Notification]"), std::string::npos) << ErrorOf(true);
}

TEST_F(SupportSettings, ClearErrorsThatNameTheProblemNotTheValue) {
    // Has to come before the first Given, while the product folder holds no ini file.
    EXPECT_NE(ErrorOf(false).find("Callbook5Support.ini\" is missing"), std::string::npos) << ErrorOf(false);

    std::string password = cb5tools::EncipherValue("s3cret!", Key);
    // Key.substr(2) leaves 38 digits, a wrong length; Key.substr(1) + "x" keeps 40 characters but
    // ends in one that is not hexadecimal.
    struct Case {
        std::string file;
        const char* mentions;
    } cases[] = {
        {"[FTP]\r\nServer=a\r\n", "\"UserName\" in section [FTP]"},
        {FtpSection("Port=abc\r\n"), "\"Port\""},
        {FtpSection("Port=70000\r\n"), "\"Port\""},
        {"[FTP]\r\nServer=a\r\nUserName=b\r\nPassword=" + password + "\r\nKey=" + Key.substr(2) + "\r\n",
         "\"Key\" in section [FTP] that is not 40 hexadecimal digits"},
        {"[FTP]\r\nServer=a\r\nUserName=b\r\nPassword=" + password + "\r\nKey=" + Key.substr(1) + "x\r\n",
         "not 40 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        Given(c.file);
        std::string message = ErrorOf(false);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
        EXPECT_EQ(message.find(password), std::string::npos);
        // These 38 digits are part of the full key and of both altered keys, so one search covers
        // all three.
        EXPECT_EQ(message.find(Key.substr(2)), std::string::npos);
    }
}

TEST_F(SupportSettings, DecipherRefusesAMalformedKey) {
    TSupportSettings s;
    // Set directly, without a load, so the refusal must come from Decipher itself.
    s.Key = "1234";
    try {
        s.Decipher("SQA=", "Password");
        FAIL() << "no error";
    } catch (const ESupportSettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot decipher \"Password\": the \"Key\" setting in \"Callbook5Support.ini\" is not 40 "
                  "hexadecimal digits.");
    }
}
