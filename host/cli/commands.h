// The gaugehost command line: a table of subcommands (commands.cpp), each in
// a file of its own (<name>_command.cpp) with its options and a run function
// that returns the exit code, and the parse that picks one.
#pragma once

namespace cli {

// Parses the command line, runs the subcommand and returns the exit code:
// 0 success, 1 a module or guest error, 2 a usage error.
int run(int argc, char** argv);

}  // namespace cli
