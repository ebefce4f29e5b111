#include "menu.hpp"

namespace wsh {

// Windows of this layer carry no native menus yet.
void MenuFacility::handle(std::string_view command, Invoke& call) {
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
