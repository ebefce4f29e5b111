// The compiled-in permission table: manifests and capability files resolved into command grants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wsh/permissions.hpp"
#include "wsh/result.hpp"

namespace velmo {

// The permission files of config/permissions, embedded at build time (generated).
std::vector<std::string_view> embedded_permission_manifests();

// Hosts filled into the capability origins.
struct PermissionHosts {
    std::string platform_host;
    std::string second_host;
    std::string platform_domain;
};

// The hosts of this build: the panel address's host (no port), the second host and the domain.
PermissionHosts build_permission_hosts();

// Resolves the given manifest and capability texts. Fails on a malformed file, an unknown
// permission or set, or a window-label or origin pattern that does not parse.
wsh::Result<wsh::PermissionTable> build_permission_table(const std::vector<std::string_view>& files,
                                                         const PermissionHosts& hosts);

// The table of this build, from the embedded files.
wsh::Result<wsh::PermissionTable> build_permission_table();

}  // namespace velmo
