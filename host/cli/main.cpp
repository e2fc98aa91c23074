// gaugehost: runs a real .gau module the way the panel host would, on Linux.
//
// `gaugehost --help` lists the subcommands (the table in commands.cpp).
//
// Errors go to stderr as one line, "gaugehost: "FILE": what is wrong" (or
// "gaugehost: --option: what is wrong" for a bad option). Exit codes: 0
// success, 1 a module or guest error (or a file that could not be written),
// 2 a usage error.
#include "commands.h"

int main(int argc, char** argv) { return cli::run(argc, argv); }
