// The page's files, built into the program from host/serve/page/ (see
// embed.cmake): served at /, /page.css and /page.js.
#pragma once

#include <cstddef>
#include <string_view>

namespace serve {

struct PageAsset {
  std::string_view name;          // file name, e.g. "page.js"
  std::string_view content_type;
  std::string_view body;
};

extern const PageAsset kPageAssets[];
extern const size_t kPageAssetCount;

}  // namespace serve
