// Sprites: a texture shifted by two motion groups and turned by a third
// about its origin, scaled by two 32-bit floats.
#pragma once

#include <array>

#include "gaugehost/elements/callbacks.h"
#include "gaugehost/elements/refresh.h"
#include "gaugehost/record_reader.h"

namespace gaugehost {

struct Sprite {
  static constexpr uint32_t kKind = layout::kSprite;
  static constexpr uint32_t kSize = layout::SpriteElement::size;
  static constexpr std::array<ListField, 0> kLists{};

  ElementHeaderRecord header;
  MotionGroupRecord x, y, turn;
  float texture_scale_x = 0.0f, texture_scale_y = 0.0f;
  // After a refresh: each group's number (callback result or variable value).
  struct State {
    double x_number = 0.0, y_number = 0.0, turn_number = 0.0;
    bool called = false;
  } state;
};

common::Status read_fields(const RecordReader& r, Sprite& e);
common::Status refresh(Sprite& e, RefreshContext& c);
// The x, y and turn groups, each with or without a callback.
std::vector<ElementCallback> callbacks(const Sprite& e);
// The texture and its companion, kCompanionOffset numbers above it (which
// the host does not draw).
std::vector<ElementPicture> pictures(const Sprite& e);
// Each group's variable value.
bool host_fields_clear(const Sprite& e);

}  // namespace gaugehost
