// Service control through the service control manager, the process test through tool-help snapshots.

#include "platform/ServicePlatform.h"

#include "CodePage.h"
#include "SysUtils.h"

#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <string>

namespace cb5::platform {

namespace {

SC_HANDLE OpenManagerOrRaise() {
    // The caller owns the returned handle and closes it on each way out, as no wrapper does it.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        RaiseLastOSError(GetLastError());
    return manager;
}

SC_HANDLE OpenServiceOrRaise(SC_HANDLE manager, const std::wstring& name) {
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (!service) {
        // The code is read before CloseServiceHandle, which may overwrite the last error. The
        // manager is closed here because the raise takes the caller past its own cleanup.
        const DWORD code = GetLastError();
        CloseServiceHandle(manager);
        RaiseLastOSError(code);
    }
    return service;
}

// The tool-help functions are bound from kernel32 at their first use; a missing one makes the
// walk read nothing.
using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using ProcessWalkFn = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32W);

// A null member means that kernel32 lacks the function; AnyProcessNamed tests each one before
// calling it.
struct ToolHelp {
    SnapshotFn CreateSnapshot = nullptr;
    ProcessWalkFn First = nullptr;
    ProcessWalkFn Next = nullptr;
};

template <typename Fn> Fn Bind(HMODULE module, const char* name) {
    // Through void(*)() so that the cast between function types is a deliberate one.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const ToolHelp& ToolHelpBinding() {
    // The static is filled once, on the first call, and C++ makes threads that arrive together
    // wait for it. GetModuleHandleW takes no reference, so there is nothing to release.
    static const ToolHelp binding = [] {
        ToolHelp b;
        if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
            b.CreateSnapshot = Bind<SnapshotFn>(kernel, "CreateToolhelp32Snapshot");
            b.First = Bind<ProcessWalkFn>(kernel, "Process32FirstW");
            b.Next = Bind<ProcessWalkFn>(kernel, "Process32NextW");
        }
        return b;
    }();
    return binding;
}

// The text after the last "\" or ":".
std::string ImageFileName(const std::string& image) {
    // "C:\Apps\tool.exe" and "C:tool.exe" both give "tool.exe"; a name without a separator comes
    // back whole.
    const size_t pos = image.find_last_of("\\:");
    return pos == std::string::npos ? image : image.substr(pos + 1);
}

} // namespace

void StartNamedService(const std::string& serviceName) {
    const std::wstring name = Utf8ToWide(serviceName);
    SC_HANDLE manager = OpenManagerOrRaise();
    SC_HANDLE service = OpenServiceOrRaise(manager, name);
    if (!StartServiceW(service, 0, nullptr)) {
        // Saved before the two closes, which may change the last error.
        const DWORD code = GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        RaiseLastOSError(code);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void StopNamedService(const std::string& serviceName, TServiceStatus& status) {
    // Stops the build if the size of the record differs from that of SERVICE_STATUS, whose seven
    // fields are copied below in the same order.
    static_assert(sizeof(TServiceStatus) == sizeof(SERVICE_STATUS));
    const std::wstring name = Utf8ToWide(serviceName);
    SC_HANDLE manager = OpenManagerOrRaise();
    SC_HANDLE service = OpenServiceOrRaise(manager, name);
    // Zeroed, so that a failed call which fills nothing gives the caller zeros and not leftovers.
    SERVICE_STATUS filled{};
    const BOOL ok = ControlService(service, SERVICE_CONTROL_STOP, &filled);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    // Copied before the failure is raised, so the caller has the status in both cases. When the
    // manager or the service cannot be opened, the raise comes earlier and status keeps its old
    // value.
    status = {filled.dwServiceType,
              filled.dwCurrentState,
              filled.dwControlsAccepted,
              filled.dwWin32ExitCode,
              filled.dwServiceSpecificExitCode,
              filled.dwCheckPoint,
              filled.dwWaitHint};
    if (!ok) {
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        RaiseLastOSError(code);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

bool NamedServiceExists(const std::string& serviceName) {
    const std::wstring name = Utf8ToWide(serviceName);
    SC_HANDLE manager = OpenManagerOrRaise();
    // Asks only for the right to query, not for full access as start and stop do. A service that
    // cannot be opened counts as absent, while a manager that cannot be opened raises.
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    const bool exists = service != nullptr;
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
}

bool AnyProcessNamed(const std::string& exeName) {
    const ToolHelp& th = ToolHelpBinding();
    // A missing function gives the same value as a failed snapshot, so one test below covers both:
    // no walk, no close, and the answer false.
    HANDLE snapshot = th.CreateSnapshot ? th.CreateSnapshot(TH32CS_SNAPPROCESS, 0) : INVALID_HANDLE_VALUE;
    bool found = false;
    PROCESSENTRY32W entry{};
    // 556 in a 32-bit build; a 64-bit build's record is larger, and the walk refuses a wrong size.
    entry.dwSize = sizeof(PROCESSENTRY32W);
#ifndef _WIN64
    static_assert(sizeof(PROCESSENTRY32W) == 556);
#endif
    bool more = snapshot != INVALID_HANDLE_VALUE && th.First && th.First(snapshot, &entry);
    while (more) {
        const std::string image = WideToUtf8(entry.szExeFile);
        if (ImageNameMatches(image, ImageFileName(image), exeName))
            found = true;
        // A match does not end the walk; it goes on until Next reports no further process.
        more = th.Next && th.Next(snapshot, &entry);
    }
    if (snapshot != INVALID_HANDLE_VALUE)
        CloseHandle(snapshot);
    return found;
}

} // namespace cb5::platform
