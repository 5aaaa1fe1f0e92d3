#pragma once
// The trial server's files: its directory, its state file and what it writes for kelvo, all private to the
// user who runs it, whatever the umask, and written so that a reader never sees half a file.
#include <string>

#include "trial_model.h"

namespace kelvo::trial {

// Writes `text` to `path` through a fresh owner-only file beside it (a random name, created exclusively, so
// never through a planted link), flushed to disk, then renamed over `path`. False, with the reason, when not.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string* why);

// Makes `dir` owner-only when it is missing. An existing one must be a directory of this user's that others
// cannot write to: in a shared place anyone could have made it first.
bool PreparePrivateDir(const std::string& dir, std::string* why);

// Checks the state file before the server starts: loads it into `model` when it exists (a file that cannot
// be read or is not this server's state is refused, and so never overwritten), and makes sure the server will
// be able to save there when it stops. False, with the reason, when the server must not start.
bool OpenStateFile(const std::string& path, TrialModel& model, std::string* why);

}  // namespace kelvo::trial
