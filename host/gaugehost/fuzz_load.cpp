// libFuzzer entry for the whole loader: the bytes are taken as a module file
// and run as far as the host would go with a real one. Parse, map and bind
// (Module::load_bytes with the process-attach call), then install and one
// refresh, each guest call on a small instruction budget. An Error at any
// step is the expected outcome for most inputs; a crash, a sanitizer report,
// a hang or memory that keeps growing is a finding.
//
// Seed it with the six built modules:
//   fuzz_load -jobs=1 -workers=1 CORPUS_DIR build/gau
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gaugehost/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gaugehost::LoadOptions options;
  options.budget = 20'000;  // the real modules need a few hundred per call
  auto module = gaugehost::Module::load_bytes(std::vector<uint8_t>(data, data + size),
                                              "fuzz.gau", options);
  if (!module.ok()) return 0;
  gaugehost::Module& m = **module;
  // Code outside the image (where the budget does not count) stops soon too.
  m.machine().set_time_limit(200);
  for (uint32_t id : {3u, 14u, 65u, 78u, 80u, 303u, 304u, 305u, 318u, 325u, 328u, 336u, 337u})
    m.set_variable(id, 1.5);
  (void)m.refresh();
  (void)m.mouse_at(1, 1);
  return 0;
}
