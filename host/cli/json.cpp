/*
 * Gathers what a loaded module declares into one JSON document. The module is taken as const and
 * walked once: image facts first, then header, elements, pictures, version information, mouse
 * list, variable uses and warnings. Lists are collected in local arrays and then stored under
 * their keys, while the shapes of elements and mouse records come from the shared json helpers.
 */
#include "json.h"

#include "format.h"
#include "json/module_json.h"

namespace cli {

using json::Json;

namespace {

Json uses_json(const gaugehost::Module& module) {
  // Starts as an explicit array so that a module with no variable uses gives [] rather than null.
  Json uses = Json::array();
  for (const gaugehost::VariableUse& u : module.variable_uses())
    uses.push_back({{"id", u.id}, {"where", u.where}});
  return uses;
}

}  // namespace

Json info_json(const gaugehost::Module& module) {
  const pe::PeImage& image = module.image();
  const gaugehost::GaugeHeaderRecord& h = module.header();
  Json j;
  j["file"] = module.name();
  j["image"] = {{"export_name", image.export_name},
                {"image_base", image.image_base},
                {"loaded_at", module.load_base()},
                {"size", image.size_of_image},
                {"entry_point", image.entry_point_rva}};
  Json exports = Json::array(), imports = Json::array();
  for (const auto& e : image.exports) exports.push_back(e.name);
  for (const auto& i : image.imports) imports.push_back(i.dll + "!" + i.name);
  j["exports"] = exports;
  j["imports"] = imports;
  Json routines = Json::object();
  // kRoutineNames and h.routines run in parallel: entry i of one names entry i of the other.
  for (uint32_t i = 0; i < gaugehost::kRoutineCount; ++i)
    routines[gaugehost::kRoutineNames[i]] = h.routines[i];
  j["header"] = {{"address", h.address},     {"version", h.version},
                 {"name", h.name},           {"host_value", h.host_value},
                 {"elements", h.elements},   {"root", h.root},
                 {"routines", routines},     {"reserved_nonzero", h.reserved_nonzero}};
  Json elements = Json::array();
  for (size_t i = 0; i < module.elements().size(); ++i)
    elements.push_back(json::element(i, module.elements()[i]));
  j["elements"] = elements;
  Json pictures = Json::array();
  for (const auto& [id, b] : module.pictures())
    pictures.push_back({{"id", id}, {"width", b.width}, {"height", b.rows()}, {"bits", b.bit_count}});
  j["pictures"] = pictures;
  // Without version information the "version" key is left out altogether, so a reader has to test
  // for it.
  if (module.version()) {
    const pe::VersionInfo& v = *module.version();
    Json strings = Json::object();
    for (const auto& [key, value] : v.strings) strings[key] = value;
    // Each 32-bit half holds two 16-bit numbers, high word first: ms 0x00010002 with ls 0x00030004
    // comes out as [1, 2, 3, 4].
    j["version"] = {{"file_version", {v.file_version_ms >> 16, v.file_version_ms & 0xFFFF,
                                      v.file_version_ls >> 16, v.file_version_ls & 0xFFFF}},
                    {"strings", strings}};
  }
  Json mouse = Json::array();
  for (const auto& r : module.mouse_list()) mouse.push_back(json::mouse_record(r));
  j["mouse_list"] = mouse;
  j["variables"] = uses_json(module);
  j["warnings"] = info_warnings(module);
  return j;
}

}  // namespace cli
