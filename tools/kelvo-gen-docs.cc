// Build-time generator: writes the manual page and the bash, zsh and fish completion scripts from the command
// tree, with every optional command attached. Not installed; the build runs it.
//
//   kelvo-gen-docs OUTPUT_DIR   writes kelvo.1, kelvo.bash, _kelvo and kelvo.fish there
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/completion.h"
#include "cli/docs.h"
#include "cli/tree.h"
#include "util/build_info.h"

namespace {

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "kelvo-gen-docs: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelvo-gen-docs OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  using namespace kelvo::cli;
  DocTree tree = BuildDocTree(BuildFullTree);
  const std::string date = std::string(kelvo::kBuildDate).substr(0, 10);
  bool ok = Write(dir + "/kelvo.1", ManPage(tree, kelvo::kVersion, date));
  ok = Write(dir + "/kelvo.bash", BashCompletion(*tree.root)) && ok;
  ok = Write(dir + "/_kelvo", ZshCompletion(*tree.root)) && ok;
  ok = Write(dir + "/kelvo.fish", FishCompletion(*tree.root)) && ok;
  return ok ? 0 : 1;
}
