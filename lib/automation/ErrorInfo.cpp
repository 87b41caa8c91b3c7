/*
 * Keeps one optional SErrorInfo per thread: SetErrorInfo replaces it, GetErrorInfo moves it out
 * and empties the slot so a second call gives S_FALSE, and PeekErrorInfo copies it and leaves it
 * in place.
 */
#include "ErrorInfo.h"

#include <optional>

namespace {
thread_local std::optional<SErrorInfo> t_errorInfo;
}

void SetErrorInfo(const SErrorInfo& info) { t_errorInfo = info; }

void ClearErrorInfo() { t_errorInfo.reset(); }

HRESULT GetErrorInfo(SErrorInfo& info)
{
    if (!t_errorInfo) {
        info = SErrorInfo{};
        return S_FALSE;
    }
    info = std::move(*t_errorInfo);
    t_errorInfo.reset();
    return S_OK;
}

bool PeekErrorInfo(SErrorInfo& info)
{
    if (!t_errorInfo) return false;
    info = *t_errorInfo;
    return true;
}

CAutomationError::CAutomationError(HRESULT code, const std::string& message)
    : std::runtime_error(message), m_code(code)
{
}

CAutomationError::~CAutomationError() = default;
