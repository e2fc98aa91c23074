// gaugehost: runs a real .gau module the way the panel host would, on Linux.
//
//   gaugehost info FILE...
//   gaugehost run FILE [--set ID=VALUE]... [--fpcw WORD] [--trace]
//   gaugehost click FILE X Y [--set ID=VALUE]...
//   gaugehost render FILE [--set ID=VALUE]... [--zoom N] [--zones] -o OUT.png
//   gaugehost sweep FILE --var ID --from A --to B --steps N [--set ID=VALUE]...
//                   [--zoom N] [--zones] [--columns N] -o SHEET.png
//   gaugehost serve [--listen ADDR:PORT] FILE...
//
// Errors go to stderr as one line, "gaugehost: "FILE": what is wrong" (or
// "gaugehost: --option: what is wrong" for a bad option). Exit codes: 0
// success, 1 a module or guest error (or a file that could not be written),
// 2 a usage error.
#include "commands.h"

int main(int argc, char** argv) { return cli::run(argc, argv); }
