// Scenes and pictures built in code for the renderer's tests: colours, a
// picture from rows of characters, elements placed by hand.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/layout.h"
#include "image.h"
#include "render.h"

namespace render::test {

constexpr pe::Rgb kBlack{0, 0, 0};
constexpr pe::Rgb kFill{8, 8, 8};
constexpr pe::Rgb kLine{100, 84, 64};
constexpr pe::Rgb kGreen{0, 255, 0};
constexpr pe::Rgb kGrey{146, 146, 146};
constexpr pe::Rgb kRed{255, 0, 0};
constexpr pe::Rgb kBlue{0, 0, 255};
constexpr pe::Rgb kYellow{255, 255, 0};
constexpr pe::Rgb kMagenta{255, 0, 255};

// A picture from rows of characters; '.' is palette index 0 (black), every
// other character gets the next index and its colour from the legend.
inline pe::Bitmap picture(const std::vector<std::string>& rows, const std::map<char, pe::Rgb>& legend = {}) {
  pe::Bitmap b;
  b.width = static_cast<int32_t>(rows.at(0).size());
  b.height = static_cast<int32_t>(rows.size());
  b.bit_count = 8;
  std::map<char, uint8_t> index{{'.', 0}};
  for (const auto& [c, colour] : legend) {
    const auto i = static_cast<uint8_t>(index.size());
    index[c] = i;
    b.palette[i] = colour;
  }
  for (const auto& row : rows) {
    for (char c : row) b.pixels.push_back(index.at(c));
  }
  return b;
}

inline pe::Bitmap solid(int w, int h, pe::Rgb colour) {
  return picture(std::vector<std::string>(h, std::string(w, colour == kBlack ? '.' : 'c')),
                 {{'c', colour}});
}

inline SceneElement element(Drawable kind, int32_t resource, int32_t x, int32_t y) {
  SceneElement e;
  e.place.resource_id = resource;
  e.place.position_x = x;
  e.place.position_y = y;
  e.drawn = std::move(kind);
  return e;
}

// The element's drawable as its kind.
template <class Kind>
Kind& as(SceneElement& e) {
  return std::get<Kind>(e.drawn);
}

inline Scene with_root(pe::Bitmap root) {
  Scene s;
  s.gauge_name = "test";
  s.pictures[layout::kBackgroundPicture] = std::move(root);
  s.elements.push_back(element(StaticImage{}, layout::kBackgroundPicture, 0, 0));
  return s;
}

inline Image render_ok(const Scene& scene, RenderOptions options = {}) {
  auto image = render_scene(scene, options);
  EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error().message);
  return image.ok() ? *image : Image();
}

inline int count(const Image& image, pe::Rgb colour) {
  int n = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) n += image.at(x, y) == colour;
  }
  return n;
}

}  // namespace render::test
