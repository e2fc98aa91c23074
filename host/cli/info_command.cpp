// gaugehost info FILE...: what each module declares.
#include <iostream>

#include "command.h"
#include "format.h"
#include "json.h"

namespace cli {

namespace {

// CLI11 fills the options after this function has returned, so they live in shared_ptrs that the
// returned closure copies.
RunCommand add(CLI::App& sub) {
  auto c = std::make_shared<Common>();
  auto files = std::make_shared<std::vector<std::string>>();
  sub.add_option("FILE", *files, "the gauge modules (.gau)")->required();
  add_json(&sub, *c, "what each module declares (an array with one document a module)");
  return [c, files]() {
    return for_each_module(*files, *c, [&](size_t i, const std::string& file,
                                           gaugehost::Module& module, nlohmann::json& documents) {
      // The mouse list reaches the host only when the gauge installs it.
      auto installed = module.call_routine(gaugehost::Routine::kInstall, 0);
      // A failed install does not stop the output: the declarations are still printed, and the
      // text form just leaves out the mouse list. The failure is reported last, through the exit
      // code.
      if (c->json) {
        documents.push_back(info_json(module));
      } else {
        // The blank line goes before every module but the first, so the output neither starts nor
        // ends with one.
        if (i > 0) std::cout << '\n';
        print_info(std::cout, module);
        if (installed) print_mouse_list(std::cout, module);
      }
      return installed ? 0 : fail(file, installed.error().message);
    });
  };
}

}  // namespace

extern const Command info_command{
    "info",
    "show what each module declares: header, element tree, mouse list, pictures, version, "
    "variables read",
    "build/gau/mivoru.gau", add};

}  // namespace cli
