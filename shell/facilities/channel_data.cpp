#include "channel_data.hpp"

namespace wsh {

void ChannelFacility::handle(std::string_view command, Invoke& call) {
    // Answers travel whole through the message reply; no channel ever holds data to fetch.
    if (command == "fetch") {
        call.reply.err("no channel data");
        return;
    }
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
