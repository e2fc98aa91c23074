// The smallest working gauge, built into the program from framework/template/
// (embed_template.cmake): what `gaugehost new` writes into a new gauge folder.
#pragma once

#include <cstddef>
#include <string_view>

namespace cli {

struct TemplateFile {
  std::string_view name;  // file name in framework/template/, e.g. "gauge.cpp"
  std::string_view body;  // its bytes; @MODULE@, @GAUGE@ and @VARIABLE@ stand for the new gauge's
};

extern const TemplateFile kGaugeTemplate[];
extern const size_t kGaugeTemplateCount;

}  // namespace cli
