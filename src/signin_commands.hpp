// The page's sign-in commands and their blocking workers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "src/gate.hpp"
#include "src/signin_common.hpp"
#include "wsh/result.hpp"
#include "wsh/window.hpp"

namespace velmo {

// Blocking bodies (run on the blocking pool). Each builds its own context for `dir`, takes the
// device lock only for its platform and store work, gives it back before it logs one line.
tl::expected<void, SigninFailure> signin_mint_worker(const std::filesystem::path& dir,
                                                     std::string_view access);
tl::expected<void, SigninFailure> signin_adopt_worker(const std::filesystem::path& dir,
                                                      std::string_view ticket);
// Whether a record existed, or the failure text.
wsh::Result<bool> signin_forget_worker(const std::filesystem::path& dir);

// The forget work shared by the two forget commands: false when the shared sign-in is off,
// "worker" when the blocking task delivered nothing.
wsh::Result<bool> forget_shared_step();

// The commands. `page` is the page that made the call; tokens and tickets are used exactly as sent.
wsh::Result<wsh::Json> velmo_signin_state(const CallPage& page);
wsh::Result<wsh::Json> velmo_signin_mint(const CallPage& page, const std::string& access);
wsh::Result<wsh::Json> velmo_signin_share(const CallPage& page, const std::string& ticket);
wsh::Result<wsh::Json> velmo_signin_forget();
wsh::Result<wsh::Json> velmo_signin_forget_here(const CallPage& page);

}  // namespace velmo
