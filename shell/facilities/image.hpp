#pragma once

#include <memory>

#include "facility.hpp"
#include "resource_table.hpp"
#include "wsh/assets.hpp"
#include "wsh/result.hpp"

namespace wsh {

// Pixels as rows from the top, 4 bytes a pixel, red first, alpha not premultiplied.
struct ImageData : Resource {
    int width = 0;
    int height = 0;
    Bytes rgba;

    std::size_t weight() const override { return rgba.size(); }
};

namespace image_ops {

// Neither side may pass this, so a page cannot make the layer hold a huge buffer.
inline constexpr int kMaxSide = 16384;
inline constexpr std::int64_t kMaxPixels = std::int64_t{4096} * 4096;
// A file or byte payload beyond this is refused before decoding.
inline constexpr std::size_t kMaxEncoded = 64u << 20;

bool fits(std::int64_t width, std::int64_t height);
Result<ImageData> from_rgba(Bytes rgba, std::int64_t width, std::int64_t height);
// PNG or JPEG, told apart by their first bytes. The size their header declares is checked
// before any pixel is decoded.
Result<ImageData> decode(const Bytes& encoded);
// Only a regular file (links followed) of at most kMaxEncoded bytes is read.
Result<ImageData> load_file(const std::string& path);

}  // namespace image_ops

class ImageFacility final : public Facility {
public:
    explicit ImageFacility(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
    std::string_view name() const override { return "image"; }
    void handle(std::string_view command, Invoke& call) override;

private:
    std::shared_ptr<ResourceTable> resources_;
};

}  // namespace wsh
