#pragma once
// Folders removed when the process is stopped by SIGINT or SIGTERM, so that
// an interrupted command leaves no half-written staging folder behind.
//
// The handler only notes the signal (a flag, and a byte down a pipe); one
// watcher thread does the removing, which no signal handler may do. Writes
// into registered folders run inside `without_signal_cleanup`: once the
// signal is noted no new one starts, the watcher waits for those under way,
// removes the folders and ends the process with the signal's default action,
// so the exit status is the usual one (130, 143 in a shell). The handler
// catches the signal in whichever thread the system picks, so threads
// started at any time are covered. A signal that the parent process set to
// be ignored stays ignored.
#include <functional>
#include <string>

namespace tv {

// Creates a folder from a mkdtemp template (its name set in tmpl) and
// registers it for removal in one step: a signal finds it either not yet
// made or registered. False, with errno set, when it cannot be made. Not
// from inside without_signal_cleanup: after a signal it waits for the end.
bool make_folder_removed_on_signal(std::string& tmpl);

// Registers a folder made otherwise, or drops one from the list.
void remove_on_signal(const std::string& dir);
void keep_on_signal(const std::string& dir);

// Runs fn while the watcher cannot remove anything: every creation of a file
// or folder in a registered folder, and the rename that moves one into
// place, so that none meets a half-done removal or comes after it. Once a
// signal is noted, a new call waits for the end of the process instead.
// A call inside fn runs at once.
void without_signal_cleanup(const std::function<void()>& fn);

} // namespace tv
