// Shared helpers for the end-to-end tests: load a built module into the
// stand-in host and drive it.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "gaugehost/module.h"

namespace e2e {

inline std::string module_path(const std::string& file) { return std::string(GAU_DIR) + "/" + file; }

// Loads build/gau/<file>; fails the test with the host's error otherwise.
inline std::unique_ptr<gaugehost::Module> load_module(const std::string& file,
                                                      const gaugehost::LoadOptions& options = {}) {
  auto module = gaugehost::Module::load(module_path(file), options);
  EXPECT_TRUE(module.ok()) << file << ": " << module.error().message;
  if (!module.ok()) return nullptr;
  return std::move(module).value();
}

// Installs the gauge if needed, then refreshes it once.
inline void refresh(gaugehost::Module& module) {
  auto done = module.refresh();
  ASSERT_TRUE(done.ok()) << module.name() << ": " << done.error().message;
}

inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Index of the first element of a kind in the installed tree.
inline size_t element_of_kind(const gaugehost::Module& module, uint32_t kind, size_t nth = 0) {
  size_t seen = 0;
  for (size_t i = 0; i < module.elements().size(); ++i)
    if (module.elements()[i].kind() == kind && seen++ == nth) return i;
  ADD_FAILURE() << module.name() << ": no element of kind " << kind;
  return 0;
}

}  // namespace e2e
