// A test-only extension module that drives the binding layer's error paths: every error variant
// through the exception mapping, and an invariant failure through the entry guard. It is built with
// the test suites and never installed.
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/assert.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "core/run_control.h"
#include "eigen/krylov_schur.h"
#include "facade/jobs.h"
#include "fdfd/ports.h"
#include "fdfd/problem.h"
#include "job/fdtd/checks.h"
#include "job/job_file.h"
#include "lib/binding.h"
#include "lib/conformance_function.h"
#include "lib/errors.h"
#include "lib/function.h"
#include "lib/job_functions.h"
#include "lib/mode_functions.h"
#include "lib/numpy.h"
#include "lib/py.h"
#include "lib/results.h"
#include "lib/worker.h"
#include "run/event.h"

namespace {

// One sample error of each variant, in variant order.
std::vector<error::Error> samples() {
  using circuit::netlist::PortRef;
  namespace nl = circuit::netlist::errors;
  std::vector<error::Error> out;
  out.emplace_back(error::InvalidValue{"wavelength", "must be positive and finite, got -1 um"});
  out.emplace_back(error::OutsideValidity{"sio2", 5.0, 0.21, 3.71});
  out.emplace_back(error::Io{"/no/such/job.toml", "No such file or directory (os error 2)"});
  out.emplace_back(error::Parse{"job.toml, line 3", "expected a value"});
  out.emplace_back(error::Netlist{nl::Dangling{PortRef{"wg1", "o2"}}});
  out.emplace_back(error::Gpu{"no device"});
  out.emplace_back(error::Farm{"no workers"});
  out.emplace_back(error::OutOfMemory{"sparse LU", "couldn't get 1.5 GB more for its factors"});
  return out;
}

// raise_error(index): raises the sample error of variant `index` through the exception mapping.
PyObject* raise_error(PyObject*, PyObject* arg) {
  return python::guarded([&]() -> PyObject* {
    const long index = PyLong_AsLong(arg);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    std::vector<error::Error> errors = samples();
    if (index < 0 || index >= static_cast<long>(errors.size())) {
      PyErr_SetString(PyExc_IndexError, "no sample error with that index");
      return nullptr;
    }
    return python::set_core_error(std::move(errors[static_cast<std::size_t>(index)]));
  });
}

// fail_invariant(sentence): an invariant failure inside a guarded entry.
PyObject* fail_invariant(PyObject*, PyObject* arg) {
  return python::guarded([&]() -> PyObject* {
    const char* sentence = PyUnicode_AsUTF8(arg);
    if (sentence == nullptr) return nullptr;
    QL_ASSERT(false, sentence);
    Py_RETURN_NONE;
  });
}

// fail_detached(sentence): an invariant failure while the thread is detached from the interpreter.
PyObject* fail_detached(PyObject*, PyObject* arg) {
  return python::guarded([&]() -> PyObject* {
    const char* sentence = PyUnicode_AsUTF8(arg);
    if (sentence == nullptr) return nullptr;
    std::string copy = sentence;
    python::Detached detached;
    QL_ASSERT(false, copy);
    Py_RETURN_NONE;
  });
}

using python::field;
using python::Presence;
using python::Ref;

// One parameter of every conversion kind, the last two accepting None.
struct Kinds {
  double number;
  std::uint64_t count;
  std::string text;
  std::filesystem::path path;
  std::vector<double> real;
  python::ComplexArray<2> matrix;
  python::ComplexArray<3> cube;
  std::array<std::string, 4> words;
  std::array<double, 4> widths;
  std::vector<std::string> names;
  std::optional<double> maybe_number;
  std::optional<std::uint64_t> maybe_count;
};
constexpr std::tuple kKindFields{
    field("number", &Kinds::number),
    field("count", &Kinds::count),
    field("text", &Kinds::text),
    field("path", &Kinds::path),
    field("real", &Kinds::real),
    field("matrix", &Kinds::matrix),
    field("cube", &Kinds::cube),
    field("words", &Kinds::words),
    field("widths", &Kinds::widths),
    field("names", &Kinds::names),
    field("maybe_number", &Kinds::maybe_number, Presence::kRequiredOrNone),
    field("maybe_count", &Kinds::maybe_count, Presence::kNoneByDefault),
};
constexpr auto kKindParams = python::params_of(kKindFields);

// probe_kinds(...): the converted values, handed back as Python objects.
PyObject* probe_kinds(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return python::guarded([&]() -> PyObject* {
    auto bound = python::bind_record<Kinds>(python::Signature{"probe_kinds", kKindParams},
                                            kKindFields, args, nargs, kwnames);
    if (!bound) return nullptr;
    Kinds& k = *bound;
    Ref items[] = {
        python::float_object(k.number),
        python::count_object(k.count),
        python::text(k.text),
        python::path_object(k.path),
        python::real_array(std::move(k.real)),
        python::complex_array(std::move(k.matrix.values), k.matrix.shape),
        python::complex_array(std::move(k.cube.values), k.cube.shape),
        python::text_list(k.words),
        Ref(Py_BuildValue("(dddd)", k.widths[0], k.widths[1], k.widths[2], k.widths[3])),
        python::text_list(k.names),
        python::optional_float(k.maybe_number),
        k.maybe_count ? python::count_object(*k.maybe_count) : Ref::borrow(Py_None),
    };
    Ref tuple(PyTuple_New(std::size(items)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < std::size(items); ++i) {
      if (!items[i]) return nullptr;
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release());
    }
    return tuple.release();
  });
}

// The binding of a module function alone, to compare its messages with CPython's.
template <python::FunctionDescriptor D>
PyObject* probe_binding(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return python::guarded([&]() -> PyObject* {
    auto bound = python::bind_record<python::RecordOf<D>>(
        python::Signature{D::kName, python::kParamsOf<D>}, D::kFields, args, nargs, kwnames);
    if (!bound) return nullptr;
    Py_RETURN_NONE;
  });
}

struct JobProbe {
  python::JobArguments job;
  std::optional<double> timeout_s;
};
constexpr std::tuple kJobFields{
    field("path", &JobProbe::job, &python::JobArguments::path, Presence::kRequiredOrNone),
    field("text", &JobProbe::job, &python::JobArguments::text, Presence::kRequiredOrNone),
    field("format", &JobProbe::job, &python::JobArguments::format),
    field("timeout_s", &JobProbe::timeout_s, Presence::kRequiredOrNone),
};
constexpr auto kJobParams = python::params_of(kJobFields);

// probe_job(path, text, format, timeout_s): the job source as ("path", p) or ("text", t, f), and
// the timeout as (seconds, nanoseconds) or None.
PyObject* probe_job(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return python::guarded([&]() -> PyObject* {
    auto bound = python::bind_record<JobProbe>(python::Signature{"run_job", kJobParams}, kJobFields,
                                               args, nargs, kwnames);
    if (!bound) return nullptr;
    auto source = python::job_source(std::move(bound->job));
    if (!source) return nullptr;
    const std::optional<double> timeout_s = bound->timeout_s;
    auto control = python::run_control(timeout_s);
    if (!control) return nullptr;
    Ref job;
    if (const auto* path = std::get_if<facade::JobPath>(&*source)) {
      job = Ref(Py_BuildValue("(sN)", "path", python::path_object(path->path).release()));
    } else {
      const auto& text = std::get<facade::JobText>(*source);
      job = Ref(Py_BuildValue("(ss#s#)", "text", text.text.data(),
                              static_cast<Py_ssize_t>(text.text.size()), text.format.data(),
                              static_cast<Py_ssize_t>(text.format.size())));
    }
    if (!job) return nullptr;
    Ref timeout = Ref::borrow(Py_None);
    if (timeout_s) {
      const run::Timeout t = python::timeout_from_seconds(*timeout_s);
      timeout = Ref(Py_BuildValue("(KI)", static_cast<unsigned long long>(t.seconds),
                                  static_cast<unsigned>(t.nanoseconds)));
      if (!timeout) return nullptr;
    }
    return Py_BuildValue("(NNO)", job.release(), timeout.release(),
                         control->deadline() ? Py_True : Py_False);
  });
}

// A test-only module function written the way every module function is: a descriptor and a row
// in a function table. scaled(wavelength_um, factor=None): each value times factor (default 2).
struct Scaled {
  static constexpr const char* kName = "scaled";
  static constexpr const char* kSummary = "Each wavelength times factor (2 when None).";
  static constexpr python::Execution kExecution = python::Execution::kDetached;

  struct Request {
    std::vector<double> values;
    std::optional<double> factor;
  };
  static constexpr std::tuple kFields{
      field("wavelength_um", &Request::values),
      field("factor", &Request::factor, Presence::kNoneByDefault),
  };
  using Response = std::vector<double>;
  static core::Result<Response> call(Request&& request) {
    const double factor = request.factor.value_or(2.0);
    if (!(factor > 0)) return error::Error{error::InvalidValue{"factor", "must be positive"}};
    for (double& value : request.values) value *= factor;
    return std::move(request.values);
  }
  static Ref convert(Response&& values) { return python::real_array(std::move(values)); }
};

// A value of a task table as a Python value; a date-time as ("datetime", its TOML text).
Ref task_value(const job::Value& value) {
  switch (value.kind()) {
    case job::Value::Kind::kString:
      return python::text(*value.if_string());
    case job::Value::Kind::kInteger:
      return Ref(PyLong_FromLongLong(*value.if_integer()));
    case job::Value::Kind::kFloat:
      return python::float_object(*value.if_float());
    case job::Value::Kind::kBool:
      return Ref::borrow(*value.if_bool() ? Py_True : Py_False);
    case job::Value::Kind::kDateTime:
      return Ref(
          Py_BuildValue("(sN)", "datetime", python::text(value.if_date_time()->text).release()));
    case job::Value::Kind::kArray: {
      Ref list(PyList_New(0));
      if (!list) return list;
      for (const job::Value& element : *value.if_array()) {
        Ref item = task_value(element);
        if (!item || PyList_Append(list.get(), item.get()) != 0) return Ref(nullptr);
      }
      return list;
    }
    case job::Value::Kind::kTable: {
      Ref dict(PyDict_New());
      if (!dict) return dict;
      for (const job::Entry& entry : *value.if_table()) {
        Ref item = task_value(entry.value);
        if (!item || PyDict_SetItemString(dict.get(), entry.key.c_str(), item.get()) != 0) {
          return Ref(nullptr);
        }
      }
      return dict;
    }
  }
  return Ref::borrow(Py_None);
}

// read_toml_job(text): the job read from a TOML text, as {name, timeout_minutes, solver, task}
// with solver {direct} or None; the reader's failures raise as the module's errors do.
struct ReadTomlJob {
  static constexpr const char* kName = "read_toml_job";
  static constexpr const char* kSummary = "The job read from a TOML text.";
  static constexpr python::Execution kExecution = python::Execution::kDetached;

  struct Request {
    std::string text;
  };
  static constexpr std::tuple kFields{field("text", &Request::text)};
  using Response = job::Job;
  static core::Result<Response> call(Request&& request) {
    return job::parse_job(request.text, job::JobFormat::kToml);
  }
  static Ref convert(Response&& job) {
    Ref solver = Ref::borrow(Py_None);
    if (job.solver) {
      const std::optional<std::string>& direct = job.solver->direct;
      solver = Ref(Py_BuildValue("{sN}", "direct",
                                 direct ? python::text(*direct).release() : Py_NewRef(Py_None)));
      if (!solver) return solver;
    }
    Ref task = task_value(job::Value(std::move(job.task)));
    if (!task) return task;
    return Ref(Py_BuildValue("{sNsNsNsN}", "name", python::text(job.name).release(),
                             "timeout_minutes",
                             python::optional_float(job.timeout_minutes).release(), "solver",
                             solver.release(), "task", task.release()));
  }
};

// krylov_schur(n, rows, cols, values, sigma_re, sigma_im, wanted, tolerance): the eigenvalues that
// the shift-invert Krylov-Schur eigensolver finds for the n × n matrix of the triplets, nearest
// the shift first, for comparison with SciPy's eigs. `values` is a (1, nnz) complex array.
struct KrylovSchurHook {
  static constexpr const char* kName = "krylov_schur";
  static constexpr const char* kSummary = "Eigenvalues nearest a shift by Krylov-Schur.";
  static constexpr python::Execution kExecution = python::Execution::kDetached;

  struct Request {
    std::size_t n;
    std::vector<eigen::Triplet> triplets;
    std::complex<double> sigma;
    std::size_t wanted;
    double tolerance;
  };
  struct Arguments {
    std::uint64_t n;
    std::vector<double> rows, cols;
    python::ComplexArray<2> values;
    double sigma_re, sigma_im;
    std::uint64_t wanted;
    double tolerance;
  };
  static constexpr std::tuple kFields{
      field("n", &Arguments::n),
      field("rows", &Arguments::rows),
      field("cols", &Arguments::cols),
      field("values", &Arguments::values),
      field("sigma_re", &Arguments::sigma_re),
      field("sigma_im", &Arguments::sigma_im),
      field("wanted", &Arguments::wanted),
      field("tolerance", &Arguments::tolerance),
  };
  using Response = std::vector<std::complex<double>>;
  static std::optional<Request> request(Arguments&& arguments) {
    const std::vector<double>& rows = arguments.rows;
    const std::vector<double>& cols = arguments.cols;
    const python::ComplexArray<2>& values = arguments.values;
    const std::size_t n = arguments.n;
    if (rows.size() != values.values.size() || cols.size() != values.values.size()) {
      PyErr_SetString(PyExc_ValueError, "rows, cols and values differ in length");
      return std::nullopt;
    }
    Request request{n, {}, {}, 0, 0.0};
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (!(rows[k] >= 0 && rows[k] < static_cast<double>(n) && cols[k] >= 0)) {
        PyErr_SetString(PyExc_ValueError, "a row or column is outside the matrix");
        return std::nullopt;
      }
      request.triplets.push_back(
          {static_cast<std::size_t>(rows[k]), static_cast<std::size_t>(cols[k]), values.values[k]});
    }
    request.sigma = {arguments.sigma_re, arguments.sigma_im};
    request.wanted = arguments.wanted;
    request.tolerance = arguments.tolerance;
    return request;
  }
  static core::Result<Response> call(Request&& r) {
    QL_ASSIGN_OR_RETURN(const std::vector<eigen::Eigenpair> pairs,
                        eigen::krylov_schur_entry(r.n, r.triplets, r.sigma, r.wanted, r.tolerance));
    Response values;
    for (const eigen::Eigenpair& pair : pairs) values.push_back(pair.value);
    return values;
  }
  static Ref convert(Response&& values) { return python::complex_array(std::move(values)); }
};

// fdfd_two_port(eps, nx, ny, dx, dy, pml_cells, wavelength_um, left_column, right_column,
// first_row, end_row): the 2 × 2 S-matrix (row by row) of a grid of cell permittivities (E along
// z, PMLs of pml_cells on every side, the own direct solver) between a left and a right port,
// for comparison with an FDFD built with SciPy.
struct FdfdTwoPortHook {
  static constexpr const char* kName = "fdfd_two_port";
  static constexpr const char* kSummary = "The two-port S-matrix of a 2-D FDFD problem.";
  static constexpr python::Execution kExecution = python::Execution::kDetached;

  struct Arguments {
    std::vector<double> eps;
    fdfd::Grid2d grid;
    std::uint64_t pml_cells, left, right, first_row, end_row;
    double wavelength_um;
  };
  static constexpr std::tuple kFields{
      field("eps", &Arguments::eps),
      field("nx", &Arguments::grid, &fdfd::Grid2d::nx),
      field("ny", &Arguments::grid, &fdfd::Grid2d::ny),
      field("dx", &Arguments::grid, &fdfd::Grid2d::dx),
      field("dy", &Arguments::grid, &fdfd::Grid2d::dy),
      field("pml_cells", &Arguments::pml_cells),
      field("wavelength_um", &Arguments::wavelength_um),
      field("left_column", &Arguments::left),
      field("right_column", &Arguments::right),
      field("first_row", &Arguments::first_row),
      field("end_row", &Arguments::end_row),
  };
  using Request = Arguments;
  using Response = std::vector<std::complex<double>>;
  static std::optional<Request> request(Arguments&& r) {
    if (r.eps.size() != r.grid.nx * r.grid.ny) {
      PyErr_SetString(PyExc_ValueError, "eps needs nx * ny values");
      return std::nullopt;
    }
    return std::move(r);
  }
  static core::Result<Response> call(Request&& r) {
    const fdfd::Grid2d grid = r.grid;
    const std::vector<double>& eps = r.eps;
    // Every sub-point of a cell lies inside it, so the sampled cells are these values exactly.
    const fdfd::PermittivityFunction cell_value = [&](double x, double y) {
      const auto ix = static_cast<std::uint64_t>(std::floor(x / grid.dx));
      const auto iy = static_cast<std::uint64_t>(std::floor(y / grid.dy));
      return eps[ix + grid.nx * iy];
    };
    const fdfd::Boundaries boundaries{.x = fdfd::Pml{r.pml_cells, r.pml_cells},
                                      .y = fdfd::Pml{r.pml_cells, r.pml_cells}};
    QL_ASSIGN_OR_RETURN(const fdfd::Problem problem,
                        fdfd::Problem::with_backend_choice(
                            grid, fdfd::Polarization::kEAlongZ, r.wavelength_um, cell_value,
                            boundaries, backend::Backend{backend::Backend::Own{}}));
    std::vector<fdfd::ports::Port> ports;
    for (const auto& [column, side] : {std::pair{r.left, fdfd::ports::PortSide::kLeft},
                                       std::pair{r.right, fdfd::ports::PortSide::kRight}}) {
      QL_ASSIGN_OR_RETURN(std::vector<fdfd::ports::PortMode> modes,
                          fdfd::ports::port_mode(problem, column, r.first_row, r.end_row, 1));
      if (modes.empty()) return error::Error{error::InvalidValue{"fdfd port", "no mode found"}};
      ports.push_back({std::move(modes.front()), side});
    }
    QL_ASSIGN_OR_RETURN(const auto s, fdfd::ports::s_matrix(problem, ports));
    Response flat;
    for (const auto& row : s) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
  }
  static Ref convert(Response&& values) { return python::complex_array(std::move(values)); }
};

// run_job_interrupted(path, text, format, runs_dir, timeout_s): run_job, with Ctrl+C pressed from
// inside the run. Its worker raises SIGINT before the job begins and goes on once the waiting
// thread has run the handler and stopped the run (a minute at most, for a handler that never
// raises), so the stop has come before the job's first look at it, on any machine.
struct RunJobInterrupted : python::RunJob {
  static constexpr const char* kName = "run_job_interrupted";
  static constexpr const char* kSummary = "run_job with SIGINT raised by its worker first.";

  static core::Result<Response> call(Request&& request) {
    python::KeptException kept;
    const run::RunControl& control = request.control;
    core::Result<facade::RunResult> result = python::wait_for_worker(
        [&] {
          std::raise(SIGINT);
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          while (control.check() != run::StopReason::kRequested &&
                 std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          return facade::run_job(request.source, request.runs_dir, control);
        },
        kept, control);
    return Response{.result = std::move(result), .kept = std::move(kept)};
  }
};

// fdtd_memory_estimate(text): the resident estimate of a TOML fdtd job against what this process
// can get now, in bytes: {total, fields, cpml, monitors, mode_planes, plane_solve, plane_held,
// plane_solves, planes_at_once, obtainable}; the job's refusal raises as check_job's does. For the
// memory benchmark, which sets it beside the resident peak of the run.
struct FdtdMemoryEstimate {
  static constexpr const char* kName = "fdtd_memory_estimate";
  static constexpr const char* kSummary = "The memory estimate of an fdtd job.";
  static constexpr python::Execution kExecution = python::Execution::kDetached;

  struct Request {
    std::string text;
  };
  static constexpr std::tuple kFields{field("text", &Request::text)};
  struct Response {
    job::fdtd::MemoryEstimate estimate;
    double obtainable = 0;
  };
  static core::Result<Response> call(Request&& request) {
    QL_ASSIGN_OR_RETURN(const job::Job job, job::parse_job(request.text, job::JobFormat::kToml));
    QL_ASSIGN_OR_RETURN(const job::fdtd::Plan plan, job::fdtd::prepare(job));
    const double obtainable = memory::obtainable_bytes();
    return Response{job::fdtd::memory_estimate(plan, obtainable), obtainable};
  }
  static Ref convert(Response&& r) {
    const job::fdtd::MemoryEstimate& e = r.estimate;
    return Ref(Py_BuildValue(
        "{sdsdsdsdsdsdsdsnsnsd}", "total", e.total(), "fields", e.fields, "cpml", e.cpml,
        "monitors", e.monitors, "mode_planes", e.mode_planes(), "plane_solve", e.plane_solve,
        "plane_held", e.plane_held, "plane_solves", static_cast<Py_ssize_t>(e.plane_solves),
        "planes_at_once", static_cast<Py_ssize_t>(e.planes_at_once), "obtainable", r.obtainable));
  }
};

python::FunctionTable& hook_functions() {
  static python::FunctionTable table(
      {python::function_row<Scaled>(), python::function_row<ReadTomlJob>(),
       python::function_row<KrylovSchurHook>(), python::function_row<FdfdTwoPortHook>(),
       python::function_row<RunJobInterrupted>(), python::function_row<FdtdMemoryEstimate>()});
  return table;
}

// sample_event_lines(): event lines with texts and numbers that need care (escapes, µ, non-finite
// values, exponents, single-precision cells), as the event log writes them.
PyObject* sample_event_lines(PyObject*, PyObject*) {
  return python::guarded([]() -> PyObject* {
    namespace ev = run::events;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const run::Event events[] = {
        ev::Started{"ring-1.x", "fdtd"},
        ev::Field{"\"|E|²\"\tat z = 0.11 µm \\ \x01", 1e-7, -inf,
                  raster::Raster{.values = {0.1f, 3.4028235e38f, std::nanf(""), -1.0e-20f},
                                 .nx = 2,
                                 .ny = 2,
                                 .x0 = -1.5,
                                 .x1 = 1.5,
                                 .y0 = 0,
                                 .y1 = 2}},
        ev::SweepPoint{"w", 1.5e16, nan, {{2.4, -1e-9}, {nan, inf}}, {0.99, nan}},
        ev::SolveError{std::nullopt, 5e-324, "residual", 1.7976931348623157e308},
        ev::Finished{std::nullopt, 0.125},
    };
    Ref lines(PyList_New(0));
    if (!lines) return nullptr;
    for (const run::Event& event : events) {
      std::string line;
      event.serialize(line);
      Ref item = python::text(line);
      if (!item || PyList_Append(lines.get(), item.get()) != 0) return nullptr;
    }
    return lines.release();
  });
}

// allocate_on_worker(bytes): what run_job does with a call whose estimate let it through and whose
// allocation then fails: the budget taken on the calling thread, a worker thread that notes its
// need ("a test allocation of {} bytes") and allocates `bytes` bytes; None when that succeeds.
PyObject* allocate_on_worker(PyObject*, PyObject* arg) {
  return python::guarded("allocate_on_worker", [&]() -> PyObject* {
    const double bytes = PyFloat_AsDouble(arg);
    if (bytes == -1.0 && PyErr_Occurred()) return nullptr;
    python::KeptException kept;
    const run::RunControl control = run::RunControl::make();
    const memory::Limits limits = memory::budget_limits();
    memory::with_budget(limits, [&] {
      python::Detached detached;
      return python::wait_for_worker(
          [&] {
            memory::note_need("a test allocation of " + numbers::plain(bytes) + " bytes", bytes,
                              memory::obtainable_bytes());
            std::vector<char> block(static_cast<std::size_t>(bytes));
            return block.size();
          },
          kept, control);
    });
    Py_RETURN_NONE;
  });
}

PyMethodDef hook_methods[] = {
    {"sample_event_lines", sample_event_lines, METH_NOARGS, nullptr},
    {"allocate_on_worker", allocate_on_worker, METH_O, nullptr},
    {"probe_kinds", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_kinds)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_conformance",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(probe_binding<python::Conformance>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"slab_modes",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_binding<python::SlabModes>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"probe_job", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_job)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"raise_error", raise_error, METH_O, nullptr},
    {"fail_invariant", fail_invariant, METH_O, nullptr},
    {"fail_detached", fail_detached, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int hook_exec(PyObject* module) {
  if (python::import_numpy() != 0) return -1;
  Ref name(PyModule_GetNameObject(module));
  if (!name) return -1;
  for (PyMethodDef& def : hook_functions().methods()) {
    Ref function(PyCMethod_New(&def, module, name.get(), nullptr));
    if (!function || PyObject_SetAttrString(module, def.ml_name, function.get()) != 0) return -1;
  }
  return 0;
}

PyModuleDef_Slot hook_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(hook_exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef hook_definition = {
    PyModuleDef_HEAD_INIT,
    "_quenlight_test_hooks",
    "",
    0,
    hook_methods,
    hook_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__quenlight_test_hooks() { return PyModuleDef_Init(&hook_definition); }
