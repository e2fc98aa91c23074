#include "commands.h"

#include <iostream>
#include <memory>

#include "format.h"
#include "gaugehost/module.h"

namespace cli {

namespace {

int g_exit = 0;

struct Common {
  std::string file;
  std::vector<std::string> sets;
  uint64_t budget = 1'000'000;
};

int fail(const std::string& file, const std::string& message) {
  std::cerr << "gaugehost: " << file << ": " << message << '\n';
  return 1;
}

void add_file(CLI::App* sub, Common& c) {
  sub->add_option("FILE", c.file, "the gauge module (.gau)")->required();
}

void add_sets(CLI::App* sub, Common& c) {
  sub->add_option("--set", c.sets, "set a host variable before the refresh (ID=VALUE)")
      ->type_name("ID=VALUE");
  sub->add_option("--budget", c.budget, "guest instructions allowed per call")
      ->capture_default_str();
}

// Loads the module and sets the variables; on error prints it and returns null.
std::unique_ptr<gaugehost::Module> open(const Common& c) {
  std::vector<std::pair<uint32_t, double>> values;
  for (const std::string& s : c.sets) {
    auto a = parse_assignment(s);
    if (!a) {
      g_exit = fail(c.file, "--set " + a.error().message);
      return nullptr;
    }
    values.push_back(a.value());
  }
  gaugehost::LoadOptions options;
  options.budget = c.budget;
  auto module = gaugehost::Module::load(c.file, options);
  if (!module) {
    g_exit = fail(c.file, module.error().message);
    return nullptr;
  }
  for (auto [id, value] : values) module.value()->set_variable(id, value);
  return std::move(module).value();
}

}  // namespace

int exit_code() { return g_exit; }

void add_commands(CLI::App& app) {
  {
    auto c = std::make_shared<Common>();
    CLI::App* sub = app.add_subcommand("info", "show what the module declares: header, element "
                                               "tree, mouse list, pictures, version");
    add_file(sub, *c);
    sub->callback([c]() {
      auto module = open(*c);
      if (!module) return;
      print_info(std::cout, *module);
      g_exit = 0;
    });
  }
  {
    auto c = std::make_shared<Common>();
    auto trace = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand(
        "run", "install the gauge, refresh it once and show each element's text, numbers "
               "and state");
    add_file(sub, *c);
    add_sets(sub, *c);
    sub->add_flag("--trace", *trace, "also show every service call the module made");
    sub->callback([c, trace]() {
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        if (*trace) print_trace(std::cerr, *module);
        g_exit = fail(c->file, done.error().message);
        return;
      }
      print_run(std::cout, *module);
      if (*trace) print_trace(std::cout, *module);
      g_exit = 0;
    });
  }
  {
    auto c = std::make_shared<Common>();
    auto x = std::make_shared<int32_t>(0);
    auto y = std::make_shared<int32_t>(0);
    CLI::App* sub = app.add_subcommand(
        "click", "show what the mouse list holds at a gauge pixel: the click zone's cursor and "
                 "event, and the help number");
    add_file(sub, *c);
    sub->add_option("X", *x, "column, gauge pixels")->required();
    sub->add_option("Y", *y, "row, gauge pixels")->required();
    add_sets(sub, *c);
    sub->callback([c, x, y]() {
      auto module = open(*c);
      if (!module) return;
      auto done = module->refresh();
      if (!done) {
        g_exit = fail(c->file, done.error().message);
        return;
      }
      if (module->mouse_list().empty()) {
        std::cout << "the gauge " << quoted(module->header().name) << " has no mouse list\n";
        g_exit = 0;
        return;
      }
      print_click(std::cout, *module, *x, *y);
      g_exit = 0;
    });
  }
}

}  // namespace cli
