// The gaugehost command line: the subcommands, each a thin layer over the
// host library, and the parse that picks one. Only commands.cpp sees the
// argument parser.
#pragma once

namespace cli {

// Parses the command line, runs the subcommand and returns the exit code:
// 0 success, 1 a module or guest error, 2 a usage error.
int run(int argc, char** argv);

}  // namespace cli
