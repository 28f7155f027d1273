// The conformance cases, computed one after the other through the façade.
#include "facade/conformance/cases.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <complex>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/descriptors.h"
#include "core/run_control.h"
#include "core/utf8.h"
#include "facade/circuit_text/spectrum.h"
#include "facade/conformance/internal/fixtures.h"
#include "facade/jobs.h"
#include "facade/materials.h"
#include "facade/modes.h"
#include "facade/touchstone.h"

namespace facade::conformance {
namespace {

using Cases = std::vector<Case>;

// Computes the conformance cases by calling the façade with fixed inputs and recording each call's
// arguments next to its result as JSON. Each group function appends to one shared vector, so the
// order of the calls in cases() is the order of the output. A façade call that fails makes its
// group return the error at once, which cases() passes on in place of the vector. The job group
// and the circuit group also write below the scratch folder, and the circuit group reads its own
// Touchstone files back, so there each write must come before the read.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file as text; a file that can't be opened or read, or that is not UTF-8, fails with
// the path and the system's description.
core::Result<std::string> read_text(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any program started by exec while the file is open.
  const int fd = descriptors::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(path, std::generic_category().message(errno));
  // On success the stream owns the descriptor, and FileCloser's fclose closes both. On failure
  // ownership stays here, which is why the branch below closes the descriptor itself.
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
  if (!file) {
    // close may overwrite errno, so the reason fdopen failed is saved first.
    const int failure = errno;
    ::close(fd);
    return io_error(path, std::generic_category().message(failure));
  }
  std::string text;
  std::array<char, 1 << 16> chunk{};
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    text.append(chunk.data(), got);
    // fread returns less than a full chunk only at the end of the file or on an error, and the
    // ferror test below tells the two apart. A file of exactly 65536 bytes takes a second read
    // that returns 0.
    if (got < chunk.size()) break;
  }
  // The stream's error flag does not say which error occurred, so a failed read is reported as EIO
  // whatever its cause.
  if (std::ferror(file.get()) != 0) {
    return io_error(path, std::generic_category().message(EIO));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Steps from one encoded character to the next. A length of 0 marks an invalid sequence and has
  // to be tested before the step, because adding it would leave the loop at the same byte for
  // ever. An empty file never enters the loop and is accepted.
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8::decode(bytes + at, text.size() - at, code);
    if (length == 0) return io_error(path, "stream did not contain valid UTF-8");
    at += length;
  }
  return text;
}

// Gives a braced member list the explicit type json::Object, so that it can be passed where
// Case::make takes a json::Value.
json::Object object_of(std::initializer_list<json::Member> members) {
  return json::Object(members);
}

// The catalogue call takes no arguments, so the case records an empty object for them. Unlike the
// other groups this one has no error to pass on and returns void.
void material_cases(Cases& out) {
  json::Array catalogue;
  for (const auto& material : facade::materials()) catalogue.push_back(material_json(material));
  out.push_back(Case::make("materials/catalogue", "materials", json::Object{}, catalogue));
}

// Five cases: silicon as a list and as a single wavelength, one with an axis, one with a
// composition, and a group index. An option is recorded among the arguments only where the case
// sets it.
core::Result<void> index_cases(Cases& out) {
  const IndexOptions none;
  {
    const std::vector<double> wavelengths = {1.31, 1.55, 2.0};
    QL_ASSIGN_OR_RETURN(auto values, facade::refractive_index("si", wavelengths, none));
    out.push_back(Case::make(
        "refractive_index/si", "refractive_index",
        object_of({{"material", "si"}, {"wavelength_um", number_list_json(wavelengths)}}),
        index_list_json(values)));
  }
  {
    // The façade takes a list even for one wavelength. The case records the bare number 1.55 as
    // its argument and the bare first value as its result, so it describes the scalar form of the
    // call.
    const std::vector<double> wavelengths = {1.55};
    QL_ASSIGN_OR_RETURN(auto values, facade::refractive_index("si", wavelengths, none));
    out.push_back(Case::make("refractive_index/si-one", "refractive_index",
                             object_of({{"material", "si"}, {"wavelength_um", number(1.55)}}),
                             complex_json(values.at(0))));
  }
  {
    const std::vector<double> wavelengths = {1.064, 1.55};
    // Only the axis is set; the other options keep the defaults of IndexOptions.
    const IndexOptions axis{.axis = "extraordinary"};
    QL_ASSIGN_OR_RETURN(auto values, facade::refractive_index("linbo3", wavelengths, axis));
    out.push_back(Case::make("refractive_index/linbo3-extraordinary", "refractive_index",
                             object_of({{"axis", "extraordinary"},
                                        {"material", "linbo3"},
                                        {"wavelength_um", number_list_json(wavelengths)}}),
                             index_list_json(values)));
  }
  {
    const std::vector<double> wavelengths = {1.55};
    const IndexOptions composition{.composition = 0.3};
    QL_ASSIGN_OR_RETURN(auto values, facade::refractive_index("algaas", wavelengths, composition));
    out.push_back(Case::make("refractive_index/algaas-0.3", "refractive_index",
                             object_of({{"composition", number(0.3)},
                                        {"material", "algaas"},
                                        {"wavelength_um", number_list_json(wavelengths)}}),
                             index_list_json(values)));
  }
  {
    const std::vector<double> wavelengths = {1.55};
    QL_ASSIGN_OR_RETURN(auto values, facade::group_index("sio2", wavelengths, none));
    // The group index is recorded as one plain number, where a refractive index is recorded as a
    // pair of real and imaginary part.
    out.push_back(Case::make("group_index/sio2", "group_index",
                             object_of({{"material", "sio2"}, {"wavelength_um", number(1.55)}}),
                             number(values.at(0))));
  }
  return {};
}

// One case per row of the table. The rows differ in polarization and thickness only; the indices,
// the wavelength and the sample positions are common to all three.
core::Result<void> slab_cases(Cases& out) {
  struct Row {
    const char* suffix;
    const char* polarization;
    double thickness_um;
  };
  constexpr Row kRows[] = {
      {"book-te", "te", 0.22}, {"book-tm", "tm", 0.22}, {"thick-te", "te", 1.0}};
  // The same six positions serve each thickness, so the samples of the 1.0 µm row also end at 0.3.
  const std::vector<double> x_um = {-0.1, 0.0, 0.05, 0.11, 0.22, 0.3};
  constexpr double kBelow = 1.444;
  constexpr double kCore = 3.473;
  constexpr double kAbove = 1.444;
  constexpr double kWavelength = 1.55;
  for (const Row& row : kRows) {
    QL_ASSIGN_OR_RETURN(auto modes, facade::slab_modes(kBelow, kCore, kAbove, row.thickness_um,
                                                       row.polarization, kWavelength, x_um));
    // A slab can have several modes, so the result is a list in the order the façade returned
    // them, and an empty list if it found none.
    json::Array result;
    for (const auto& mode : modes) result.push_back(slab_mode_json(mode));
    out.push_back(Case::make(std::string("slab_modes/") + row.suffix, "slab_modes",
                             object_of({{"above", number(kAbove)},
                                        {"below", number(kBelow)},
                                        {"core", number(kCore)},
                                        {"polarization", row.polarization},
                                        {"thickness_um", number(row.thickness_um)},
                                        {"wavelength_um", number(kWavelength)},
                                        {"x_um", number_list_json(x_um)}}),
                             result));
  }
  return {};
}

core::Result<void> vector_mode_case(Cases& out) {
  const StripQuarter strip = strip_quarter();
  // The request takes the cells as one flat list, while the case records them as nested rows. Both
  // are filled in the same loop so that they can't drift apart.
  std::vector<std::complex<double>> permittivity;
  json::Array rows;
  for (const std::vector<double>& row : strip.permittivity) {
    // Rows follow one another, x running fastest: cell i = 4 of row j = 1 lands at 1 × 20 + 4 =
    // 24. The real values get a zero imaginary part.
    for (double value : row) permittivity.emplace_back(value, 0.0);
    rows.push_back(number_list_json(row));
  }
  VectorModesRequest request =
      VectorModesRequest::make(strip.x_um, strip.y_um, std::move(permittivity));
  const std::array<std::string, 4> boundaries = {"electric", "zero", "magnetic", "zero"};
  request.boundaries = boundaries;
  constexpr double kWavelength = 1.55;
  constexpr std::uint64_t kCount = 2;
  // A control of the case's own: no deadline, and nothing ever sets its flag.
  const run::RunControl control = run::RunControl::make();
  QL_ASSIGN_OR_RETURN(VectorModesOutcome found,
                      facade::vector_modes(request, kWavelength, kCount, std::nullopt, control));
  json::Array result;
  // The outcome is tested before it is dereferenced; if it holds no modes, the recorded result
  // stays an empty list.
  if (found) {
    for (const auto& mode : *found) result.push_back(vector_mode_json(mode));
  }
  out.push_back(Case::make("vector_modes/strip-quarter", "vector_modes",
                           object_of({{"boundaries", text_list_json(boundaries)},
                                      {"count", kCount},
                                      {"permittivity", std::move(rows)},
                                      {"wavelength_um", number(kWavelength)},
                                      {"x_um", number_list_json(strip.x_um)},
                                      {"y_um", number_list_json(strip.y_um)}}),
                           result));
  return {};
}

core::Result<void> job_cases(Cases& out, const std::filesystem::path& scratch) {
  const json::Value job = modes_job();
  // A successful check yields no value, so the case below records null as its result.
  QL_TRY(facade::check_job(json_job_text(job)));
  out.push_back(
      Case::make("check_job/modes", "check_job", object_of({{"job", job}}), json::Value()));

  const std::filesystem::path runs_dir = scratch / "runs";
  const run::RunControl control = run::RunControl::make();
  QL_ASSIGN_OR_RETURN(RunResult run, facade::run_job(json_job_text(job), runs_dir, control));
  // The events arrive as JSON texts and are parsed here, so they are recorded as nested values and
  // not as quoted strings.
  QL_ASSIGN_OR_RETURN(json::Array events, event_values(run.events));
  json::Object result{{"dir", display_text(run.dir)},
                      {"events", std::move(events)},
                      {"stopped", run.stopped ? json::Value(*run.stopped) : json::Value()}};
  // The names in the last argument go into the case's ignore list. The run folder is new on every
  // call, so the text of "dir" does not repeat from one call to the next.
  out.push_back(Case::make("run_job/modes", "run_job",
                           object_of({{"job", job}, {"runs_dir", display_text(runs_dir)}}), result,
                           {"dir", "seconds"}));
  return {};
}

core::Result<void> fdfd_case(Cases& out) {
  const json::Value job = fdfd_job();
  // Two wavelengths and the job's two ports give an S array of 2 × 2 × 2 entries. The list is
  // passed beside the job, whose own wavelength_um is 1.55.
  const std::vector<double> wavelengths = {1.5, 1.55};
  QL_ASSIGN_OR_RETURN(FdfdSParameters solved,
                      facade::fdfd_s_parameters(json_job_text(job), wavelengths));
  out.push_back(
      Case::make("fdfd_s_parameters/straight", "fdfd_s_parameters",
                 object_of({{"job", job}, {"wavelength_um", number_list_json(wavelengths)}}),
                 s_parameters_json(solved)));
  return {};
}

// The circuit case and the two Touchstone cases that write its spectrum.
core::Result<void> circuit_cases(Cases& out, const std::filesystem::path& scratch) {
  const json::Object netlist = mzi_netlist();
  // Eleven points, i = 0 to 10, from 1.54 to 1.56 µm.
  const std::vector<double> wavelengths = mzi_wavelengths(0, 11);
  QL_ASSIGN_OR_RETURN(SParameters circuit,
                      circuit::text::spectrum(json::to_text(netlist), wavelengths));
  // Encoded once and used twice: as the result of the circuit case and as an argument of the
  // write_touchstone case.
  const json::Value spectrum = spectrum_json(circuit);
  json::Object args{{"wavelength_um", number_list_json(wavelengths)}};
  // Lifts the netlist's members to the top level of the arguments, beside the wavelengths. The
  // pointer from find is dereferenced unchecked, which holds because mzi_netlist sets these three
  // names; a name added here must exist there too.
  for (const char* member : {"connections", "instances", "ports"}) {
    args.set(member, *netlist.find(member));
  }
  out.push_back(Case::make("circuit_spectrum/mzi", "circuit_spectrum", args, spectrum));

  const std::filesystem::path mzi = scratch / "mzi.s4p";
  QL_TRY(facade::write_touchstone(mzi, circuit, "engineering", std::nullopt));
  // Reads the file written just above, with the same convention word it was written with, so the
  // result shows the spectrum after a round trip through the file.
  QL_ASSIGN_OR_RETURN(SParameters read_back, facade::read_touchstone(mzi, "engineering"));
  out.push_back(Case::make("read_touchstone/mzi", "read_touchstone",
                           object_of({{"convention", "engineering"}, {"path", display_text(mzi)}}),
                           spectrum_json(read_back)));

  constexpr std::uint64_t kDigits = 12;
  const std::filesystem::path written = scratch / "written-by-core.s4p";
  QL_TRY(facade::write_touchstone(written, circuit, "physics", kDigits));
  // The result of this case is the text of the written file, so the write has to have finished
  // before this line.
  QL_ASSIGN_OR_RETURN(std::string text, read_text(written));
  // The recorded path names another file than the one written here, so repeating the call with the
  // recorded arguments leaves written-by-core.s4p as it is.
  out.push_back(Case::make("write_touchstone/mzi", "write_touchstone",
                           object_of({{"convention", "physics"},
                                      {"path", display_text(scratch / "written-by-binding.s4p")},
                                      {"significant_digits", kDigits},
                                      {"spectrum", spectrum}}),
                           json::Value(std::move(text))));
  return {};
}

}  // namespace

core::Result<std::vector<Case>> cases(const std::filesystem::path& scratch) {
  Cases out;
  // 1 catalogue, 5 index, 3 slab, 1 vector mode, 2 job, 1 FDFD and 3 circuit cases make 16. A
  // different count would still work, at the cost of a reallocation or unused room.
  out.reserve(16);
  material_cases(out);
  QL_TRY(index_cases(out));
  QL_TRY(slab_cases(out));
  QL_TRY(vector_mode_case(out));
  QL_TRY(job_cases(out, scratch));
  QL_TRY(fdfd_case(out));
  QL_TRY(circuit_cases(out, scratch));
  return out;
}

}  // namespace facade::conformance
