// gaugehost run FILE: one refresh, and each element's state.
#include <iostream>

#include "command.h"
#include "format.h"
#include "json/module_json.h"

namespace cli {

namespace {

RunCommand add(CLI::App& sub) {
  auto c = std::make_shared<Common>();
  auto trace = std::make_shared<bool>(false);
  add_file(&sub, *c);
  add_sets(&sub, *c);
  sub.add_flag("--trace", *trace, "also show every service call the module made");
  add_json(&sub, *c, "each element's state, the variables read, (--trace) the service calls, and the refresh's fault (null, or its message and guest fault's fields)");
  return [c, trace]() {
    if (c->json) {
      // A failed refresh still gives its document: the state as far as it
      // went, with its fault.
      auto module = open(*c);
      if (!module) return 1;
      auto done = module->refresh();
      json::Json document = json::state(*module, *trace);
      document["fault"] = done ? json::Json(nullptr) : json::failure(done.error());
      std::cout << common::json_text(document, 2) << '\n';
      if (!done) return fail(c->file, done.error().message);
      warn_unread(*module, *c);
      return 0;
    }
    auto module = open_refreshed(*c, *trace ? &std::cerr : nullptr);
    if (!module) return 1;
    print_run(std::cout, *module);
    if (*trace) print_trace(std::cout, *module);
    return 0;
  };
}

}  // namespace

extern const Command run_command{
    "run", "install the gauge, refresh it once and show each element's text, numbers and state",
    "build/gau/bexomar.gau --set 328=1638.3", add};

}  // namespace cli
