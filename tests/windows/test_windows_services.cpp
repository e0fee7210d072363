// Service control against Wine's service manager, with the stand-in server registered as
// "Callbook 5 Server" for each test and removed afterwards.
#include "ServiceManagement.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The wide name is for the Win32 calls of the tests, the narrow one below for the functions under
// test. Both must name the same service.
const wchar_t kServiceNameW[] = L"Callbook 5 Server";
const std::string kServiceName = "Callbook 5 Server";
const std::string kImageName = "callbook5server.exe";

// Owns one service manager handle and closes it when it goes out of scope. Copying is ruled out
// because two owners would close the same handle twice. A null handle is allowed and means that
// opening failed, which the bool conversion reports.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE h = nullptr) : FHandle(h) {}
    ~ScHandle() {
        if (FHandle)
            CloseServiceHandle(FHandle);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }

private:
    SC_HANDLE FHandle;
};

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The message an EOSError must carry, built from the system's own text for the code.
std::string ExpectedMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast of a pointer to the pointer. LocalFree releases it.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", n);
    LocalFree(buffer);
    // System texts end in a full stop and a line break. "Access is denied.\r\n" is cut back to
    // "Access is denied" here.
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.'))
        text.pop_back();
    return "System Error.  Code: " + std::to_string(code) + ".\r\n" + Utf8(text);
}

// Passes only if the call throws an EOSError with this code and the matching text. An exception of
// another type is not caught here and goes on to GoogleTest.
void ExpectOSError(const std::function<void()>& call, DWORD code) {
    try {
        call();
        ADD_FAILURE() << "no EOSError, expected code " << code;
    } catch (const cb5::EOSError& e) {
        EXPECT_EQ(e.ErrorCode, code);
        EXPECT_EQ(e.Message(), ExpectedMessage(code));
    }
}

fs::path ProgramFolder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, n)).parent_path();
}

// Looks every 50 ms for up to 30 seconds. The condition is tested before the deadline, so one that
// already holds returns at once. The steady clock is not affected by changes to the system time.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Returns 0 if the service cannot be opened or queried. No real state has that value, so a wait
// for SERVICE_STOPPED does not take a missing service for a stopped one. The handles are closed on
// return, as an open one would delay the removal of a deleted service.
DWORD ServiceState() {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle service(manager ? OpenServiceW(manager.get(), kServiceNameW, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status))
        return 0;
    return status.dwCurrentState;
}

// Stops and deletes the service if a test (or a crashed run) left it behind.
void RemoveService() {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << GetLastError();
    ScHandle service(OpenServiceW(manager.get(), kServiceNameW, SERVICE_ALL_ACCESS));
    // A service that cannot be opened is taken as not registered, which is the normal case at the
    // start of a test.
    if (!service)
        return;
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        // Only a running service is sent the stop request; one that is already stopping just needs
        // the wait below.
        if (status.dwCurrentState == SERVICE_RUNNING)
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        EXPECT_TRUE(WaitUntil([] { return ServiceState() == SERVICE_STOPPED; }));
    }
    // DeleteService only marks the service for deletion. It disappears once it is stopped and its
    // last handle is closed, which happens when `service` goes out of scope here.
    ASSERT_TRUE(DeleteService(service.get())) << GetLastError();
}

class WindowsServiceTest : public testing::Test {
protected:
    void SetUp() override {
        // A crashed run skips TearDown, and CreateServiceW would then fail because the name is
        // still taken.
        RemoveService();
        ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager) << GetLastError();
        // The quotes keep a path with spaces in one piece when the service manager reads it as a
        // command line.
        const std::wstring image = L"\"" + (ProgramFolder() / CB5_TEST_SERVICE).wstring() + L"\"";
        // SERVICE_DEMAND_START means that the service is registered but stays stopped until a test
        // starts it.
        ScHandle service(CreateServiceW(manager.get(), kServiceNameW, kServiceNameW, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                        image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(service) << GetLastError();
    }

    void TearDown() override {
        RemoveService();
        // The process can outlive the SERVICE_STOPPED report for a moment. Without this wait the
        // next test could still find it, and one of them begins by expecting no such process.
        EXPECT_TRUE(WaitUntil([] { return !cb5::IsProcessRunning(kImageName); }));
    }
};

} // namespace

TEST_F(WindowsServiceTest, ExistsWhetherRunningOrNot) {
    EXPECT_TRUE(cb5::ServiceExists(kServiceName));
    cb5::StartServiceByName(kServiceName);
    // Starting is asynchronous: the call can return while the service is still in
    // SERVICE_START_PENDING.
    ASSERT_TRUE(WaitUntil([] { return ServiceState() == SERVICE_RUNNING; }));
    EXPECT_TRUE(cb5::ServiceExists(kServiceName));
}

TEST(WindowsServices, UnknownNameDoesNotExist) {
    EXPECT_FALSE(cb5::ServiceExists("No Such Service 5"));
}

TEST_F(WindowsServiceTest, StartAndStopReportTheManagersCodes) {
    cb5::StartServiceByName(kServiceName);
    ASSERT_TRUE(WaitUntil([] { return ServiceState() == SERVICE_RUNNING; }));
    ExpectOSError([] { cb5::StartServiceByName(kServiceName); }, ERROR_SERVICE_ALREADY_RUNNING); // 1056

    cb5::StopServiceByName(kServiceName);
    ASSERT_TRUE(WaitUntil([] { return ServiceState() == SERVICE_STOPPED; }));
    ExpectOSError([] { cb5::StopServiceByName(kServiceName); }, ERROR_SERVICE_NOT_ACTIVE); // 1062

    // Stopped, it starts again.
    cb5::StartServiceByName(kServiceName);
    EXPECT_TRUE(WaitUntil([] { return ServiceState() == SERVICE_RUNNING; }));
}

// Needs no fixture, since the lookup of the name fails before any service is touched.
TEST(WindowsServices, UnknownNameRaises1060) {
    ExpectOSError([] { cb5::StartServiceByName("No Such Service 5"); }, ERROR_SERVICE_DOES_NOT_EXIST);
    ExpectOSError([] { cb5::StopServiceByName("No Such Service 5"); }, ERROR_SERVICE_DOES_NOT_EXIST);
}

// The whole image name must match, ignoring case. Leaving out ".exe" or putting a folder in front
// gives no match.
TEST_F(WindowsServiceTest, FindsTheServersProcessInAnyLetterCase) {
    EXPECT_FALSE(cb5::IsProcessRunning(kImageName));
    cb5::StartServiceByName(kServiceName);
    ASSERT_TRUE(WaitUntil([] { return ServiceState() == SERVICE_RUNNING; }));

    const struct {
        std::string name;
        bool found;
    } cases[] = {
        {"callbook5server.exe", true},
        {"CALLBOOK5SERVER.EXE", true},
        {"Callbook5Server.exe", true},
        {"callbook5server", false},
        {"C:\\elsewhere\\callbook5server.exe", false},
        {"nosuchprogram.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cb5::IsProcessRunning(c.name), c.found) << c.name;

    cb5::StopServiceByName(kServiceName);
    EXPECT_TRUE(WaitUntil([] { return !cb5::IsProcessRunning(kImageName); }));
}
