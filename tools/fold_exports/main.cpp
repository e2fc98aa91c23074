// fold_exports: the post-link step of the gauge modules' build (see fold.h).
//
//   fold_exports INPUT OUTPUT
//
// Writes OUTPUT: INPUT with its export table moved into .text, or INPUT
// unchanged when the table does not fit there (it says so). Anything it
// cannot fold safely is an error: it names the file, removes OUTPUT so that
// no stale module stays behind, and exits 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fold.h"

namespace {

int fail(const std::string& input, const std::string& output, const std::string& message) {
  std::cerr << "fold_exports: " << input << ": " << message << '\n';
  std::remove(output.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fold_exports INPUT OUTPUT\n";
    return 2;
  }
  const std::string input = argv[1], output = argv[2];
  std::ifstream in(input, std::ios::binary);
  if (!in) return fail(input, output, "cannot open the file");
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(input, output, "cannot read the file");

  auto folded = fold::fold_exports(bytes);
  if (!folded.ok()) return fail(input, output, folded.error().message);

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(folded->bytes.data()), static_cast<std::streamsize>(folded->bytes.size()));
  out.close();
  if (!out) return fail(input, output, "cannot write " + output);
  // The output keeps the linker output's permissions (executable, as a DLL is).
  std::error_code ignored;
  std::filesystem::permissions(output, std::filesystem::status(input).permissions(), ignored);
  std::cout << "fold_exports: " << input << ": " << folded->note << '\n';
  return 0;
}
