#pragma once
// Every event handler runs its body through RunGuarded, so that an error never unwinds through Qt's
// event dispatch (which Qt does not allow): it is caught at the handler's edge and handed to the
// program's handling of unexpected errors. TApplication::notify stays only as the last net.

#include <exception>
#include <utility>

namespace cb5 {

// Hands an error that left a handler to the program's handling of unexpected errors; never throws.
void ReportUnexpectedError(std::exception_ptr AError) noexcept;

// Runs the handler's body; true when it ran to its end, false when an error left it (and was reported).
template <class F> bool RunGuarded(F&& AHandler) noexcept {
    try {
        std::forward<F>(AHandler)();
        return true;
    } catch (...) {
        ReportUnexpectedError(std::current_exception());
        return false;
    }
}

} // namespace cb5
