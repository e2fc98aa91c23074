// gaugehost vars FILE...: the host variables each gauge reads, and where.
#include <filesystem>
#include <iostream>

#include "command.h"
#include "common/locations.h"
#include "format.h"
#include "gaugedata/gauge_data.h"
#include "json/module_json.h"

namespace cli {

namespace {

// CLI11 fills the options after this function has returned, and the returned lambda reads them
// later still, so they live in shared pointers that the lambda holds too. Locals captured by
// reference would be gone by then.
RunCommand add(CLI::App& sub) {
  auto c = std::make_shared<Common>();
  auto files = std::make_shared<std::vector<std::string>>();
  // The source tree's gauges/ when this program runs from its build tree;
  // none when installed, where each module's data file lies beside it.
  const auto& source = common::locations().source_dir;
  // An empty string stands for no folder at all. It is passed to the data lookup as it is, and it
  // also picks the wording of the note printed when no data is found.
  auto gauges = std::make_shared<std::string>(source.empty() ? "" : (source / "gauges").string());
  sub.add_option("FILE", *files, "the gauge modules (.gau)")->required();
  sub.add_option("--gauges", *gauges,
                 "the folder of the gauge folders, whose gauge.json files describe the "
                 "variables of a module with no <module>.json beside it (default: the "
                 "gauges/ folder of the source tree when gaugehost runs from its build "
                 "tree, BUILD/bin/gaugehost; none when installed)")
      ->type_name("DIR");
  add_json(&sub, *c, "the variables (an array with one document a module)");
  return [c, files, gauges]() {
    // Runs for a module at a time: an error returns what fail gives, and a module that gets
    // through adds its document and returns 0.
    return for_each_module(*files, *c, [&](size_t, const std::string& file,
                                           gaugehost::Module& module, nlohmann::json& documents) {
      // One refresh, so that the variables the gauge's code looks up show too.
      if (auto done = module.refresh(); !done) return fail(file, done.error().message);
      // For build/gau/pilwen.gau the stem is pilwen, so the notes below name pilwen.json, or
      // pilwen/gauge.json under the gauges folder.
      const std::string stem = std::filesystem::path(file).stem().string();
      // There are two levels to test here: found itself is false when the lookup failed, which
      // ends this module, while *found is empty when there is simply no data file, which is no
      // error.
      auto found = gaugedata::find_module_data(file, *gauges);
      if (!found) return fail(file, found.error().message);
      // This points into found, so found has to stay alive and unchanged until the loop below is
      // done.
      const gaugedata::GaugeData* data = *found ? &(*found)->data : nullptr;
      nlohmann::json vars = nlohmann::json::array();
      if (!c->json)
        std::cout << common::printable(module.name()) << " (gauge " << quoted(module.header().name) << "):\n";
      for (const gaugehost::VariableUse& u : module.variable_uses()) {
        // Null both when there is no data file and when the file does not describe this id. The
        // variable is still listed then, with its id and where it is read.
        const gaugedata::Variable* v = data ? data->find(u.id) : nullptr;
        nlohmann::json row{{"id", u.id}, {"where", u.where}};
        if (v) {
          // These three keys are added together or left out together, so a reader of the JSON must
          // allow for rows without them.
          row["description"] = v->description;
          row["min"] = json::number(v->min);
          row["max"] = json::number(v->max);
        }
        vars.push_back(row);
        if (!c->json) {
          std::cout << "  " << u.id << "  " << u.where;
          if (v)
            std::cout << ": " << v->description << " (" << number(v->min) << " to "
                      << number(v->max) << ")";
          std::cout << '\n';
        }
      }
      if (!c->json && !data && gauges->empty())
        std::cout << "  (no data file beside it, " << quoted(stem + ".json") << ")\n";
      else if (!c->json && !data)
        std::cout << "  (no data file beside it or at "
                  << common::quote((std::filesystem::path(*gauges) / stem / "gauge.json").string(), '"')
                  << ")\n";
      // A gauge that reads no variables still gets its document, with an empty array.
      documents.push_back({{"file", module.name()}, {"variables", vars}});
      return 0;
    });
  };
}

}  // namespace

extern const Command vars_command{
    "vars",
    "list every host variable each gauge reads, and where (element, group, lookup), with the "
    "description and range from the gauge's data file",
    "build/gau/pilwen.gau", add};

}  // namespace cli
