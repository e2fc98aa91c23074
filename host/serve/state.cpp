/*
 * Stateless helpers between a loaded module and the workbench's replies: refresh() alone changes
 * the module, and the functions taking it as const report what its last refresh left there.
 */
#include "state.h"

#include "render/module_scene.h"
#include "render/render.h"

namespace serve {

RefreshOutcome refresh(gaugehost::Module& module, const std::map<uint32_t, double>& values) {
  for (const auto& [id, value] : values) module.set_variable(id, value);
  module.clear_trace();
  // The machine's count runs on across refreshes, so the difference is this one's share: 1000
  // before and 1450 after gives 450, also when the refresh fails.
  const uint64_t before = module.machine().total_instructions();
  RefreshOutcome outcome;
  outcome.status = module.refresh();
  outcome.instructions = module.machine().total_instructions() - before;
  return outcome;
}

std::string one_line(const common::Error& error) {
  return error.fault ? error.fault->describe() : error.message;
}

std::map<uint32_t, std::set<std::string>> variables_read(const gaugehost::Module& module) {
  std::map<uint32_t, std::set<std::string>> read;
  // Uses of one id gather in one set, so a place reported twice appears once.
  for (const gaugehost::VariableUse& u : module.variable_uses()) read[u.id].insert(u.where);
  return read;
}

Json refreshed_state(const gaugehost::Module& module) { return json::state(module, true); }

common::Result<std::pair<int, int>> picture_size(const gaugehost::Module& module) {
  // Draws the whole scene just to measure it.
  HOST_TRY_ASSIGN(image, render::render_scene(render::scene_of(module)));
  return std::make_pair(image.width, image.height);
}

common::Result<render::Image> picture(const gaugehost::Module& module, int zoom) {
  render::RenderOptions options;
  // Not range-checked here: Workbench::picture() first holds zoom to 1 through max_zoom().
  options.zoom = zoom;
  return render::render_scene(render::scene_of(module), options);
}

common::Result<std::vector<uint8_t>> picture_png(const gaugehost::Module& module, int zoom) {
  HOST_TRY_ASSIGN(image, picture(module, zoom));
  return render::encode_png(image);
}

}  // namespace serve
