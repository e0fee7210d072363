#pragma once
// Marks a long step as running for the life of the object.

class TBusyGuard {
public:
    explicit TBusyGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TBusyGuard() { FFlag = false; }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    bool& FFlag;
};
