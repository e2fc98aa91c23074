// Static image elements: a picture drawn where the record puts it. The root
// of every gauge is one; the host stores its image word while installing.
#pragma once

#include <array>

#include "gaugehost/elements/callbacks.h"
#include "gaugehost/elements/refresh.h"
#include "gaugehost/record_reader.h"

namespace gaugehost {

struct StaticImage {
  static constexpr uint32_t kKind = layout::kStaticImage;
  static constexpr uint32_t kSize = layout::StaticImageElement::size;
  static constexpr std::array<ListField, 0> kLists{};

  ElementHeaderRecord header;
  uint32_t image_word = 0;
  struct State {} state;  // nothing moves
};

common::Status read_fields(const RecordReader& r, StaticImage& e);
common::Status refresh(StaticImage& e, RefreshContext& c);
// None.
std::vector<ElementCallback> callbacks(const StaticImage& e);
// The record's picture.
std::vector<ElementPicture> pictures(const StaticImage& e);
// The image word, which the host writes for the root.
bool host_fields_clear(const StaticImage& e);

}  // namespace gaugehost
