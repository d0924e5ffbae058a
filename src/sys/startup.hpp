// What the process sets up for itself at start-up and checks before it ends.
#pragma once

namespace sys {

/// Puts the process in the state the rest relies on, whatever it inherited: descriptors
/// 0, 1 and 2 taken (each one that was closed is opened on /dev/null, read-only, so that
/// nothing of ours lands in a file opened later, and a write to it fails), SIGCHLD at its
/// default so that children can be waited for. (Running out of memory ends through the
/// fatal line from before main on: the module sets that up as the program is loaded.)
void PrepareProcess();

/// Ends the process through the fatal line when a write to standard output has failed.
void CheckOutput();

}  // namespace sys
