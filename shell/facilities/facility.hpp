// A built-in facility: the commands a page calls as "plugin:NAME|command".
#pragma once

#include <string_view>

#include "wsh/invoke.hpp"

namespace wsh {

struct Facility {
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;
    // Answers every call it is given, unknown commands included. `command` is the name after the
    // bar; `call.command` holds the whole name, which failure texts quote.
    virtual void handle(std::string_view command, Invoke& call) = 0;
};

// The answer for a command a facility does not know.
std::string unknown_facility_command(std::string_view facility, std::string_view command);

}  // namespace wsh
