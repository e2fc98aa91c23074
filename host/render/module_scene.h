// The scene of a refreshed module: what the renderer draws, built from the
// element states the host library computed on the last refresh. The one
// place where the renderer meets the host library: a target of its own
// (host_render), so that the renderer itself (host_draw) needs only scenes.
#pragma once

#include "gaugehost/module.h"
#include "scene.h"

namespace render {

Scene scene_of(const gaugehost::Module& module);

}  // namespace render
