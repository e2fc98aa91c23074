// Sliders: a picture moved across and down by two motion groups, each a
// variable (and a callback on it) times a scale.
#pragma once

#include <array>

#include "gaugehost/elements/callbacks.h"
#include "gaugehost/elements/refresh.h"
#include "gaugehost/record_reader.h"

namespace gaugehost {

struct Slider {
  static constexpr uint32_t kKind = layout::kSlider;
  static constexpr uint32_t kSize = layout::SliderElement::size;
  static constexpr std::array<ListField, 0> kLists{};

  ElementHeaderRecord header;
  MotionGroupRecord x, y;
  // After a refresh: each group's number (callback result or variable value).
  struct State {
    double x_number = 0.0, y_number = 0.0;
    bool called = false;
  } state;
};

common::Status read_fields(const RecordReader& r, Slider& e);
common::Status refresh(Slider& e, RefreshContext& c);
// The x and the y group, each with or without a callback.
std::vector<ElementCallback> callbacks(const Slider& e);
// The record's picture, the one that moves.
std::vector<ElementPicture> pictures(const Slider& e);
// Each group's variable value.
bool host_fields_clear(const Slider& e);

}  // namespace gaugehost
