// Section 1: module sizes. Resource bytes are the data of every resource
// entry (pictures and the version block) as the file's resource directory
// gives their sizes; the overhead is everything else in the file: headers,
// code, records, export, import and relocation tables, the resource
// directory itself and the padding to the file alignment.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "gaugedata/gauge_data.h"
#include "pe/pe_image.h"
#include "report.h"

namespace bench {

namespace {

// Measures the module files on disk and prints two tables: one splits each file into resource
// bytes and overhead and checks its imports, the other splits it by section. measure() reduces a
// file to a ModuleSize, and print_sizes keeps these in a map, so the second table works from the
// stored images without reading the files again. When a directory of conventionally linked modules
// is given, each module is measured there too. A missed target only prints NO, but a file that
// cannot be opened throws a Failure.
constexpr uint64_t kOverheadTarget = 5 * 1024;

// The three resource counters are sums over the resource entries, and the overhead is derived from
// them on demand. The subtraction is unsigned, so it relies on the resources adding up to no more
// than the file: a file of 20,000 bytes with 16,000 of resources has an overhead of 4,000.
struct ModuleSize {
  uint64_t file = 0;
  uint64_t pictures = 0;
  uint64_t version = 0;
  uint64_t other_resources = 0;
  std::vector<std::string> imports;  // "DLL!name"
  std::vector<std::string> dlls;     // imported libraries, in order
  pe::PeImage image;

  uint64_t resources() const { return pictures + version + other_resources; }
  uint64_t overhead() const { return file - resources(); }
};

// Binary mode keeps the bytes as they are on disk, so the vector's size is the file size that
// measure() records.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ModuleSize measure(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  ModuleSize m;
  m.file = bytes.size();
  m.image = must(pe::parse(bytes), path);
  for (const pe::ResourceEntry& r : m.image.resources) {
    if (r.type == pe::kResourceBitmap)
      m.pictures += r.size;
    else if (r.type == pe::kResourceVersion)
      m.version += r.size;
    else
      m.other_resources += r.size;
  }
  for (const pe::ImportedFunction& f : m.image.imports) {
    // An import by ordinal is shown by its number: ordinal 17 becomes "#17" after the library and
    // the "!".
    m.imports.push_back(f.dll + "!" + (f.by_ordinal ? "#" + std::to_string(f.ordinal) : f.name));
    if (std::find(m.dlls.begin(), m.dlls.end(), f.dll) == m.dlls.end()) m.dlls.push_back(f.dll);
  }
  return m;
}

std::string join(const std::vector<std::string>& items, const std::string& none = "none") {
  if (items.empty()) return none;
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, and a plain char can be negative,
  // hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each module imports only from the libraries its gauge.json names.
bool imports_as_allowed(const Options& options, const std::string& module, const ModuleSize& m) {
  auto gauge = gaugedata::read_gauge(std::filesystem::path(options.gauges) / module);
  if (!gauge) throw Failure(gauge.error().message);
  std::set<std::string> allowed;
  // Case is levelled on both sides and the extension added here: "kernel32" in gauge.json becomes
  // "KERNEL32.DLL" and matches an import from "kernel32.dll". A module without imports passes.
  for (const std::string& library : gauge->imports) allowed.insert(upper(library) + ".DLL");
  for (const pe::ImportedFunction& f : m.image.imports)
    if (!allowed.count(upper(f.dll))) return false;
  return true;
}

}  // namespace

void print_sizes(std::ostream& out, const Options& options) {
  out << "## 1. Module size\n\n"
      << "Bytes. Resources: the data of the picture (bitmap) and version resources, as the "
         "resource directory gives their sizes. Overhead: file size minus resources (headers, "
         "code, records, export/import/relocation tables, the resource directory, padding to "
         "the 512-byte file alignment). Target: overhead at most "
      << grouped(kOverheadTarget)
      << " bytes; imports only from the libraries the gauge's gauge.json names.\n\n";

  const bool conventional = !options.conventional.empty();
  std::vector<std::string> header = {"module", "file", "pictures", "version", "overhead",
                                     "overhead <= 5 KiB", "imports", "imports as allowed"};
  if (conventional) {
    for (auto h : {"C runtime: file", "C runtime: overhead", "C runtime: imported DLLs"})
      header.push_back(h);
  }
  // One character per column, so these strings must change with the header: 8 columns, or 11 with
  // the comparison.
  Table sizes(header, conventional ? " rrrrr  rr " : " rrrrr  ");
  std::map<std::string, ModuleSize> measured;
  uint64_t total = 0, total_conventional = 0;
  for (const std::string& module : module_names(options)) {
    const ModuleSize m = measure(module_path(options.modules, module));
    total += m.file;
    // The target is inclusive: an overhead of 5,120 bytes prints yes, 5,121 prints NO.
    std::vector<std::string> row = {
        module + ".gau",
        grouped(m.file),
        grouped(m.pictures),
        grouped(m.version),
        grouped(m.overhead()),
        m.overhead() <= kOverheadTarget ? "yes" : "NO",
        join(m.imports),
        imports_as_allowed(options, module, m) ? "yes" : "NO",
    };
    if (conventional) {
      const ModuleSize c = measure(module_path(options.conventional, module));
      total_conventional += c.file;
      row.push_back(grouped(c.file));
      row.push_back(grouped(c.overhead()));
      row.push_back(join(c.dlls));
    }
    sizes.row(row);
    measured.emplace(module, m);
  }
  std::vector<std::string> total_row = {"all", grouped(total)};
  // Pads the row with empty cells to the header's width, so that index 8, the first comparison
  // column, exists before it is written.
  total_row.resize(header.size());
  if (conventional) total_row[8] = grouped(total_conventional);
  sizes.row(total_row);
  sizes.print(out);

  if (conventional) {
    out << "\"C runtime\": the same objects linked the conventional way (`-DGAU_CONVENTIONAL=ON`: "
           "MinGW startup code and default libraries, no `-nostdlib` or `--entry`; stripped "
           "like the shipped modules). They could not be shipped as they are: they need "
           "the runtime DLLs listed beside them.\n\n";
  }

  // Where the overhead lies: headers and each section's bytes in the file.
  out << "Bytes of each part of the shipped files (headers, then each section's raw size "
         "in the file; .rsrc holds the resource directory and the resource data):\n\n";
  // The columns are the union of the section names of all modules, in the order first met while
  // walking the map by module name, so modules with different sections share one table.
  std::vector<std::string> section_names;
  for (const auto& [module, m] : measured)
    for (const pe::SectionHeader& s : m.image.sections)
      if (std::find(section_names.begin(), section_names.end(), s.name) == section_names.end())
        section_names.push_back(s.name);
  std::vector<std::string> parts = {"module", "headers"};
  parts.insert(parts.end(), section_names.begin(), section_names.end());
  Table layout(parts, " " + std::string(parts.size() - 1, 'r'));
  for (const std::string& module : module_names(options)) {
    const ModuleSize& m = measured.at(module);
    std::vector<std::string> row = {module + ".gau", grouped(m.image.size_of_headers)};
    for (const std::string& name : section_names) {
      auto it = std::find_if(m.image.sections.begin(), m.image.sections.end(),
                             [&](const pe::SectionHeader& s) { return s.name == name; });
      // A dash means the module has no such section; one that is present but takes no bytes in the
      // file shows 0.
      row.push_back(it == m.image.sections.end() ? "-" : grouped(it->raw_size));
    }
    layout.row(row);
  }
  layout.print(out);
}

}  // namespace bench
