/* Stand-in for the product's server: a Win32 service that runs until it is told to stop.
 * It reports SERVICE_STOP_PENDING from the control handler before it wakes its worker, so that
 * no late report from the handler can overwrite the final SERVICE_STOPPED. It stops by itself
 * after 15 minutes, so that one left behind by a crashed test still goes away. */
#include <windows.h>

static SERVICE_STATUS_HANDLE status_handle;
static HANDLE stop_event;

static void report(DWORD state, DWORD wait_hint) {
    SERVICE_STATUS status = {0};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = NO_ERROR;
    status.dwWaitHint = wait_hint;
    SetServiceStatus(status_handle, &status);
}

static DWORD WINAPI on_control(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
    (void)event_type;
    (void)event_data;
    (void)context;
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING, 3000);
        SetEvent(stop_event);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

static void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    (void)argc;
    (void)argv;
    status_handle = RegisterServiceCtrlHandlerExW(L"Callbook 5 Server", on_control, NULL);
    if (!status_handle)
        return;
    stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    report(SERVICE_START_PENDING, 3000);
    report(SERVICE_RUNNING, 0);
    WaitForSingleObject(stop_event, 15 * 60 * 1000);
    /* A moment of shutdown work, like the real server finishing up. */
    Sleep(200);
    report(SERVICE_STOPPED, 0);
}

int main(void) {
    SERVICE_TABLE_ENTRYW table[] = {{L"Callbook 5 Server", service_main}, {NULL, NULL}};
    return StartServiceCtrlDispatcherW(table) ? 0 : (int)GetLastError();
}
