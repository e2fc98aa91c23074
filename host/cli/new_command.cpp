// gaugehost new NAME: a new gauge folder, gauges/NAME/, made from the
// smallest working gauge (framework/template/, built into the program) with
// its gauge.json filled in, so that the build and `check` pass on it as it is.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <system_error>
#include <unistd.h>

#include "command.h"
#include "gauge_template.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

struct NewOptions {
  std::string module;
  std::string gauge;  // empty: the module's name
  std::string variable = "1";
  std::string gauges = "gauges";
};

// The template file's name in the new folder: its code and resource script
// are named after the module, as in the other gauges.
std::string file_name(std::string_view name, const std::string& module) {
  if (name == "gauge.cpp") return module + ".cpp";
  if (name == "gauge.rc") return module + ".rc";
  return std::string(name);
}

std::string filled_in(std::string_view body, const NewOptions& o) {
  std::string text(body);
  for (const auto& [token, value] : {std::pair<std::string, std::string>{"@MODULE@", o.module},
                                     {"@GAUGE@", o.gauge},
                                     {"@VARIABLE@", o.variable}}) {
    for (size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += value.size())
      text.replace(at, token.size(), value);
  }
  return text;
}

// Writes the files into a scratch folder beside the new one and renames it
// into place, so that a failure leaves no half-made gauge.
int make(const NewOptions& o) {
  const fs::path gauges(o.gauges);
  const fs::path folder = gauges / o.module;
  std::error_code ec;
  if (fs::exists(folder, ec))
    return fail(folder.string(), "is already there; a new gauge needs a name no gauge has");
  if (!fs::is_directory(gauges, ec)) {
    if (fs::exists(gauges, ec)) return fail(gauges.string(), "is not a folder");
    if (!fs::create_directory(gauges, ec))
      return fail(gauges.string(), "cannot be made: " + ec.message());
  }
  const fs::path partial = gauges / ("." + o.module + ".new-" + std::to_string(::getpid()));
  fs::remove_all(partial, ec);
  if (!fs::create_directory(partial, ec))
    return fail(partial.string(), "cannot be made: " + ec.message());
  std::string made;
  for (size_t i = 0; i < kGaugeTemplateCount; ++i) {
    const TemplateFile& t = kGaugeTemplate[i];
    const std::string name = file_name(t.name, o.module);
    const std::string text = t.name.ends_with(".bmp") ? std::string(t.body) : filled_in(t.body, o);
    std::ofstream out(partial / name, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      fs::remove_all(partial, ec);
      return fail((folder / name).string(), "cannot be written");
    }
    made += (made.empty() ? "" : ", ") + name;
  }
  fs::rename(partial, folder, ec);
  if (ec) {
    fs::remove_all(partial, ec);
    return fail(folder.string(), "cannot be made: " + ec.message());
  }
  std::cout << "made " << folder.string() << "/ (" << made << "): gauge " << o.gauge
            << ", variable " << o.variable << " as a whole number\n"
            << "next: its variables, preview and sweep in " << (folder / "gauge.json").string()
            << ", then ./build.sh and gaugehost check build/gau/" << o.module << ".gau\n";
  return 0;
}

CLI::Validator name_like(const char* pattern, const char* what) {
  return CLI::Validator(
      [re = std::regex(pattern), what](std::string& text) -> std::string {
        if (std::regex_match(text, re)) return {};
        return "'" + text + "' is not " + what;
      },
      "", "name");
}

RunCommand add(CLI::App& sub) {
  auto o = std::make_shared<NewOptions>();
  sub.add_option("NAME", o->module,
                 "the module's name: its folder gauges/NAME/ and its file NAME.gau")
      ->required()
      ->check(name_like("[a-z][a-z0-9_]{0,31}",
                        "a module name (a small letter, then up to 31 small letters, digits "
                        "or _)"));
  sub.add_option("--gauge", o->gauge, "the gauge's name, which a panel names it by (default: NAME)")
      ->type_name("GAUGE")
      ->check(name_like("[A-Za-z][A-Za-z0-9_]{0,31}",
                        "a gauge name (a letter, then up to 31 letters, digits or _)"));
  sub.add_option("--variable", o->variable, "the host variable the gauge shows")
      ->type_name("ID")
      ->capture_default_str()
      ->check(whole_number(1, 4294967295));  // 0 names no variable
  sub.add_option("--gauges", o->gauges,
                 "the folder of the gauge folders, made when missing (run in the project's top "
                 "folder, the default is its gauges/)")
      ->type_name("DIR")
      ->capture_default_str();
  return [o]() {
    for (const char* reserved : {"all", "clean", "help", "install", "package", "test"})
      if (o->module == reserved)
        return usage_error("NAME", "'" + o->module + "' is a name the build keeps for itself");
    if (o->gauge.empty()) o->gauge = o->module;
    // The id as the check read it ("007" is 7), in the form JSON takes.
    o->variable = std::to_string(std::stoull(o->variable));
    return make(*o);
  };
}

}  // namespace

extern const Command new_command{
    "new",
    "make a new gauge folder, gauges/NAME/, from the smallest working gauge (a number on a "
    "plate) with its gauge.json filled in: ./build.sh builds it and check passes it as it is",
    "vendra", add};

}  // namespace cli
