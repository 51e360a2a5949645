#pragma once
// Folders removed when the process is stopped by SIGINT or SIGTERM, so that
// an interrupted command leaves no half-written staging folder behind.
//
// The signals are taken by one watcher thread (sigwait), not by a handler:
// removing a tree is not something a signal handler may do. The first
// registration blocks both signals in the calling thread, so that every
// thread started after it inherits the mask; call it from the main thread
// before starting workers. After removing the folders the watcher ends the
// process with the signal's default action, so the exit status is the
// usual one (130, 143 in a shell).
#include <functional>
#include <string>

namespace tv {

void remove_on_signal(const std::string& dir);
void keep_on_signal(const std::string& dir);

// Runs fn while the watcher cannot remove anything: for a rename that moves
// a registered folder into place, which must not meet a half-done removal.
void without_signal_cleanup(const std::function<void()>& fn);

} // namespace tv
