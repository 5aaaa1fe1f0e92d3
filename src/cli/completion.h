#pragma once
// Shell completion: the bash, zsh and fish scripts, written from the command tree, and the hidden entry point
// `kelvo __complete` that they call where a value comes from the server (Flag::server_values). Commands,
// flags and fixed values are in the scripts themselves and cost no process.
//
// The entry point's protocol, one line each: the candidates, "value" or "value<TAB>description", then the
// directive ":<n>", a sum of kDirective* bits telling the shell what to do besides.
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace kelvo::cli {

inline constexpr const char* kCompleteCommand = "__complete";
inline constexpr int kDirectiveNoSpace = 2;  // no blank after the candidate (another comma may follow)
inline constexpr int kDirectiveNoFiles = 4;  // never file names in place of what was not found
// The whole entry point's limit, unless KELVO_COMPLETE_TIMEOUT gives another duration.
inline constexpr std::chrono::milliseconds kCompleteTimeout{1000};

// The scripts: bash (what `kelvo completion bash` prints), zsh (an autoloadable `_kelvo`, or sourced) and
// fish (vendor completion file).
std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root);
std::string FishCompletion(const Command& root);

// `kelvo __complete <words...> <partial word>`: the candidates for the last word, given the words typed
// before it (without the program name), on `out`. Never writes anything else anywhere, never prompts, uses
// only the local socket of the configuration chosen as the tool chooses it, and gives up at the deadline. A
// failure (no configuration, no server, an error, the deadline) offers nothing; why goes to the file
// KELVO_COMPLETE_LOG names, when set. Returns the exit status, always 0.
int Complete(Context& ctx, const Command& root, const std::vector<std::string>& words, std::ostream& out);

}  // namespace kelvo::cli
