// The shared sign-in at start-up: the main window's first address.
#pragma once

#include <string>

namespace velmo {

// Why the start-up sign-in did not hand off; shown only in the log.
enum class StartOutcome { NoRecord, Refused, Offline, Busy, NoVault };
const char* start_outcome_code(StartOutcome outcome);

// Rotates the shared record, mints a ticket and answers the platform's hand-off address that
// leads back to the start address; on every failure a copy of the start address. Runs on the
// UI thread before the main window exists and blocks it until done. Records the current
// sign-out stamp first, so that the watch acts only on newer ones.
std::string startup_signin(const std::string& start);

}  // namespace velmo
