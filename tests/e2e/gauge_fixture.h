// Shared helpers for the end-to-end tests: load a built module into the
// stand-in host and drive it.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "coverage/recording.h"
#include "gaugehost/module.h"

namespace e2e {

// The built modules and the gauge folders they come from: this build's, or
// another tree's when GAU_DIR and GAUGES_DIR are set in the environment (the
// adding-a-gauge walk-through runs the shared checks on its scratch copy so).
inline std::string from_environment(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}
inline std::string gau_dir() { return from_environment("GAU_DIR", GAU_DIR); }
inline std::string gauges_dir() { return from_environment("GAUGES_DIR", std::string(SOURCE_DIR) + "/gauges"); }

inline std::string module_path(const std::string& file) { return gau_dir() + "/" + file; }

// Loads build/gau/<file> (recording what it runs when the suite asks, its
// faults placed in the source by the debug copy); fails the test with the
// host's error otherwise.
inline std::unique_ptr<gaugehost::Module> load_module(const std::string& file,
                                                      const gaugehost::LoadOptions& options = {}) {
  static const auto places = std::make_shared<gaugehost::SourcePlaces>();
  gaugehost::LoadOptions recorded = options;
  recorded.coverage = coverage::from_environment();
  if (!recorded.source_places) recorded.source_places = places;
  auto module = gaugehost::Module::load(module_path(file), recorded);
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
