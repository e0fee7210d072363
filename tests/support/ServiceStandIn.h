#pragma once
// The stand-in service manager (tests/peers/systemctl) for tests and the demo on POSIX.
//
//   cb5test::ServiceStandIn manager;          // state folder made, stand-in first on PATH
//   manager.Install("Callbook 5 Server");     // callbook5server.service, runs the dummy server
//   cb5::StartServiceByName("Callbook 5 Server");
//   EXPECT_TRUE(manager.IsRunning("Callbook 5 Server"));
//
// The dummy server's process has the image name "callbook5server"; on SIGTERM it lingers about
// 300 ms before it exits, and it exits by itself after 15 minutes in any case. Everything the
// object changed (PATH, CB5_SYSTEMCTL_STATE, its folder, the dummies it started) is undone when it
// goes. Not thread-safe: it changes the process environment.

#ifndef _WIN32

#include "ScratchHome.h"

#include <filesystem>
#include <string>
#include <vector>

namespace cb5test {

// The unit the POSIX backend uses for a service: "Callbook 5 Server" -> "callbook5server.service".
std::string UnitNameOf(const std::string& serviceName);
// The dummy server program, built into the peers folder of the build tree.
std::filesystem::path DummyServerProgram();
// The process exists and is not a zombie (an orphaned dummy may stay one where nothing reaps it).
bool ProcessAlive(int pid);

class ServiceStandIn {
public:
    enum class Refusal {
        None,
        Control, // start and stop answer "Access denied" (an ordinary user under polkit)
        All,     // every request, queries too, answers "Access denied"
    };

    ServiceStandIn();
    ~ServiceStandIn();
    ServiceStandIn(const ServiceStandIn&) = delete;
    ServiceStandIn& operator=(const ServiceStandIn&) = delete;

    // Installs the service's unit; starting it runs the dummy server.
    void Install(const std::string& serviceName);
    void Uninstall(const std::string& serviceName);
    // Set-up shortcuts: run the stand-in's start / stop (stop waits until the dummy has gone).
    // They are left out of Calls(). Throw std::runtime_error when the stand-in fails.
    void Start(const std::string& serviceName);
    void Stop(const std::string& serviceName);
    void SetRefusal(Refusal refusal);

    // The process id of the service's running dummy, 0 when none runs.
    int Pid(const std::string& serviceName) const;
    bool IsRunning(const std::string& serviceName) const { return Pid(serviceName) != 0; }

    // The arguments (after argv[0]) of every call the stand-in received, oldest first.
    std::vector<std::vector<std::string>> Calls() const;
    void ClearCalls();

    const std::filesystem::path& StateDir() const { return FState; }

private:
    void RunStandIn(const std::vector<std::string>& args);

    std::filesystem::path FState;
    ScopedVariable FPathVariable, FStateVariable;
};

// A copy of the dummy server under another name (folder/fileName), run as a child process for
// the life of the object; killed and reaped when it goes.
class DummyProcess {
public:
    DummyProcess(const std::filesystem::path& folder, const std::string& fileName);
    ~DummyProcess();
    DummyProcess(const DummyProcess&) = delete;
    DummyProcess& operator=(const DummyProcess&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    int Pid() const { return FPid; }

private:
    std::filesystem::path FPath;
    int FPid = 0;
};

} // namespace cb5test

#endif
