// tavro-mux: writes recordings (synthetic or from other media), summarises
// them and copies them into common containers.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// The caller picks the stream: standard output when help was asked for, standard error when the
// command line was wrong.
void PrintUsage(std::FILE *to) {
  std::fprintf(to,
               "usage: tavro-mux COMMAND [OPTIONS]\n"
               "\n"
               "commands:\n"
               "  synth -o FILE [OPTIONS]   write a synthetic recording (test pattern and tone)\n"
               "  convert INPUT -o FILE     make a recording from any media file FFmpeg reads\n"
               "  describe FILE             summarise what a recording holds\n"
               "  export FILE -o OUT.mp4|OUT.mkv [--from TIME --to TIME]\n"
               "                            a recording or a clip of it as MP4 or Matroska, with\n"
               "                            its sound; --output-dir DIR for a whole archive\n"
               "  verify MANIFEST           check an export's files against its manifest\n"
               "\n"
               "tavro-mux COMMAND --help shows a command's options.\n"
               "exit status: 0 done, 1 failed, 2 bad usage\n");
}

}  // namespace

namespace tavro::mux {

// Returns kExitUsage so that a command can report and leave in one statement, return
// CommandUsageError(...). The command name appears twice in the message, the second time in the
// hint that points to its --help.
int CommandUsageError(const char *command, const std::string &what) {
  std::fprintf(stderr, "tavro-mux %s: %s\n(tavro-mux %s --help lists the options)\n", command, what.c_str(),
               command);
  return kExitUsage;
}

}  // namespace tavro::mux

int main(int argc, char **argv) {
  using namespace tavro::mux;
  // Guards both argv[1] and the range built from argv + 2. With a command and nothing after it
  // argc is 2, the range is empty and the command gets an empty list.
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  // Each command parses its own arguments, --help included, and its return value is the exit
  // status of the process.
  if (command == "synth") return RunSynth(args);
  if (command == "describe") return RunDescribe(args);
  if (command == "export") return RunExport(args);
  if (command == "convert") return RunConvert(args);
  if (command == "verify") return RunVerify(args);
  std::fprintf(stderr, "tavro-mux: unknown command '%s'\n", command.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}
