#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facility.hpp"
#include "wsh/result.hpp"

namespace wsh {

// Path operations by text alone (POSIX rules); the file system is never asked.
namespace path_ops {

std::string normalize(std::string_view path);
// Joins the non-empty pieces with '/' and normalises; an absolute piece does not reset.
std::string join(const std::vector<std::string>& pieces);
// From right to left up to the first absolute piece, then onto `cwd` when none is absolute.
std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd);
std::string dirname(std::string_view path);
// The last name; `ext` is cut off its end when it is a proper suffix of it.
std::string basename(std::string_view path, std::string_view ext = {});
// The extension without its dot; "" when the last name has none (dot files included).
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace path_ops

// The base directories a page may name, and where each is for this user.
struct BaseDirectories {
    std::string identifier;  // the application's identifier, for the app-* directories
    std::string executable;  // the program file, for "resource"

    static const std::vector<std::string_view>& names();
    Result<std::string> locate(std::string_view name) const;
    // `relative` under the base; refused when it is absolute or climbs out of the base.
    Result<std::string> resolve(std::string_view name, std::string_view relative) const;
};

class PathFacility final : public Facility {
public:
    explicit PathFacility(BaseDirectories bases) : bases_(std::move(bases)) {}
    std::string_view name() const override { return "path"; }
    void handle(std::string_view command, Invoke& call) override;

private:
    BaseDirectories bases_;
};

}  // namespace wsh
