#pragma once
// Marks a step as running for the life of the object, so every way out of it clears the mark.

namespace cb5 {

class TBusyGuard {
public:
    explicit TBusyGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TBusyGuard() { FFlag = false; }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    bool& FFlag;
};

} // namespace cb5
