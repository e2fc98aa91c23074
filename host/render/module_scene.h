// The scene of a refreshed module: what the renderer draws, built from the
// element states the host library computed on the last refresh.
#pragma once

#include "gaugehost/module.h"
#include "scene.h"

namespace render {

Scene scene_of(const gaugehost::Module& module);

}  // namespace render
