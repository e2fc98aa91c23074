// Every text box of every module in build/gau lies inside its gauge's
// background (the root's picture): a box past its edge would be cut off on
// the panel.
#include <filesystem>
#include <string>
#include <vector>

#include "gauge_fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> built_modules() {
  std::vector<fs::path> out;
  for (const fs::directory_entry& entry : fs::directory_iterator(GAU_DIR))
    if (entry.path().extension() == ".gau") out.push_back(entry.path());
  return out;
}

TEST(TextBoxes, EveryBuiltModuleKeepsItsTextBoxesInsideItsBackground) {
  const std::vector<fs::path> modules = built_modules();
  ASSERT_FALSE(modules.empty()) << "no modules in " << GAU_DIR;
  for (const fs::path& path : modules) {
    SCOPED_TRACE(path.filename().string());
    auto module = e2e::load_module(path.filename().string());
    ASSERT_TRUE(module);
    auto tree = gaugehost::read_tree(module->machine(), module->header().root);
    ASSERT_TRUE(tree.ok()) << tree.error().message;
    ASSERT_EQ(module->pictures().count(gaugehost::header_of(tree->front()).resource_id), 1u)
        << "the background";
    for (const std::string& line :
         gaugehost::text_boxes_outside_background(tree.value(), module->pictures()))
      ADD_FAILURE() << line;
  }
}

}  // namespace
