#pragma once
// Error information that a failing automation call leaves for its caller, one slot per thread: the
// object sets it before it returns the failure, the caller takes it after.
#include <stdexcept>
#include <string>

#include "AutomationApi.h"
#include "HResult.h"

struct SErrorInfo {
    std::string source;         // ProgID (or class id) of the object that failed
    std::string description;    // the message
    std::string interfaceName;  // interface whose member failed
};

// Replaces the calling thread's error information.
SV_AUTOMATION_API void SetErrorInfo(const SErrorInfo& info);
SV_AUTOMATION_API void ClearErrorInfo();
// Takes the calling thread's error information and clears it: S_OK when there was some, S_FALSE otherwise
// (info is then left empty).
SV_AUTOMATION_API HRESULT GetErrorInfo(SErrorInfo& info);
// Looks without clearing.
SV_AUTOMATION_API bool PeekErrorInfo(SErrorInfo& info);

// An error with its own result code: a member that throws it returns that code (and leaves the message as
// error information) instead of DISP_E_EXCEPTION.
class SV_AUTOMATION_API CAutomationError : public std::runtime_error {
public:
    CAutomationError(HRESULT code, const std::string& message);
    ~CAutomationError() override;
    HRESULT Code() const noexcept { return m_code; }

private:
    HRESULT m_code;
};
