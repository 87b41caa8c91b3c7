#pragma once
#include <stdexcept>
#include <string>

#include "NexolinTypes.h"

// The common exception of the framework: raised for a damaged packet (null or no longer alive), the one
// failure that is not reported by a result code.
class NEXOLIN_API CNexolinException : public std::runtime_error {
public:
    explicit CNexolinException(const std::string& message) : std::runtime_error(message) {}
    ~CNexolinException() override;
};
