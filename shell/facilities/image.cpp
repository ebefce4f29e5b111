#include "image.hpp"

namespace wsh {

// Image objects are not kept by this layer yet.
void ImageFacility::handle(std::string_view command, Invoke& call) {
    call.reply.err(unknown_facility_command(name(), command));
}

}  // namespace wsh
