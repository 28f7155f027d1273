#!/usr/bin/env python3
"""Checks that the folders of the native core depend on each other downwards only.

The layer order below is the one declaration of how the folders stack. A folder may use the folders
of lower layers; folders of one layer never use each other. The check reads two kinds of edges: the
project libraries each folder's CMakeLists.txt links (quenlight_library DEPS and
target_link_libraries), and every #include "..." and #include <...> of src/ and of the extension
module that reaches one of the project's own headers (an angle-bracket name reaches one through the
include path just as a quoted one does; a name found on neither is a system header). It fails, with
the file and line of each offending edge, on an edge that runs upwards or within a layer, on a cycle
among folders, on a folder with a library of its own that the order leaves out (or one the order
names that has none), on a public header of the bottom folder (core) that its description below
does not name (or a name there that is no header), and when the layer table of
docs/contributing.md is not the one this declaration writes.

Usage: check_layers.py            check, exit 1 on any failure
       check_layers.py --table    write the layer table into docs/contributing.md
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

# The bottom folder, which every other stands on, described header by header: (its public headers,
# what they hold, who shares them). Whatever sits there is below every layer, so each entry says why
# it belongs there and not in the folder of one of its users. Its row of the layer table joins the
# second column; the list under the table gives all three. A public header that no entry names, or
# a name that is no header, fails the check, so the description cannot fall behind the folder.
CORE = "core"
CORE_PARTS: list[tuple[tuple[str, ...], str, str]] = [
    (("error.h", "closed_union.h"), "the error value",
     "every operation of every layer that can fail returns it"),
    (("netlist_error.h",), "the netlist checks' error",
     "the error value holds one by value (its `Netlist` kind), so it must be complete where the "
     "error value is; `circuit` makes it"),
    (("result.h",), "`Result` and its propagation macros",
     "the return type of every operation that can fail"),
    (("overloaded.h",), "a visitor made of lambdas",
     "the variants of shapes, materials, sources and events are visited with it"),
    (("numbers.h", "json_digits.h"), "number texts and the layout of JSON numbers",
     "every number that reaches a message, an event or a file is written by them, whatever the "
     "locale"),
    (("text.h", "utf8.h"), "text helpers and UTF-8 decoding",
     "the messages of every layer and every reader of outside text use them"),
    (("assert.h",), "invariant checks that stay on in release builds",
     "every layer asserts its invariants with them"),
    (("constants.h",), "mathematical and physical constants",
     "written once for every layer that needs π or c"),
    (("parallel.h",), "the parallel layer over the shared pool (oneTBB)",
     "one pool serves the loops of every layer, nested ones included"),
    (("run_control.h",), "the run control (a shared stop flag and a deadline)",
     "the long loops of every solver and task test the same flag and deadline"),
    (("memory.h",), "memory estimates (what the process can still obtain)",
     "every estimate of a call, in whichever layer, is held against one budget"),
    (("pages.h",), "page advice (pages mapped ahead, huge pages)",
     "the large buffers of `json` and `sparse` are made ready by it"),
    (("cpu.h",), "CPU detection",
     "the four-wide kernels of `sparse`, `eigen` and `fdtd` choose their version by it"),
    (("complex_products.h",), "the complex column kernels",
     "the LU's supernodal solve (`sparse`) and the Krylov eigensolver's basis rotation (`eigen`) "
     "run on the same kernels"),
    (("descriptors.h",), "opening a file off descriptors 0-2",
     "every layer that opens a file keeps its files off standard input, output and error"),
    (("counting_sort.h",), "the counting pass of compressed layouts",
     "the compressed matrices of `sparse` and the row lists and Krylov storage of `eigen` are "
     "laid out by it"),
]

# The layers, lowest first: each a list of (folder, what it holds). Folders are those of src/ that
# build a library of their own; a sub-folder without one belongs to its parent. The extension module
# is the top.
MODULE = "python/src/lib"
LAYERS: list[list[tuple[str, str]]] = [
    [
        (CORE, ", ".join(what for _, what, _ in CORE_PARTS)),
    ],
    [
        ("json", "the JSON value, reader and writer"),
        ("expr", "the expression language; `expr/parse` uses only the lower part of `expr` "
                 "(errors, kinds, nodes, scopes, the vocabulary)"),
        ("material", "dispersion formulas and datasets"),
        ("geometry", "shapes, outlines, the shape index and cell areas"),
        ("sparse", "compressed matrices (by columns; by rows and columns with the symmetrizer), "
                   "orderings, the library LU (SuperLU with COLAMD) and the own multifrontal LU "
                   "(BLAS-3 fronts through OpenBLAS and LAPACK), and the one adapter of the dense "
                   "linear-algebra libraries"),
        ("compact", "S-matrices, spectra and Touchstone files"),
    ],
    [
        ("material/catalogue", "the catalogue of eleven materials"),
        ("raster", "rasters and their JSON form"),
        ("backend", "the direct-solver request, registry and automatic choice"),
        ("eigen", "dense Schur form, shift-invert Krylov-Schur and contour-integral eigensolvers "
                  "(Eigen, LAPACK)"),
        ("circuit", "the component interface, netlists, compiled circuits and their adjoint "
                    "(circuit systems solved with KLU, linked as a shared library)"),
    ],
    [
        ("stack", "layer stacks, structures and the scene"),
        ("mode", "slab and full-vector mode solvers, mode regions"),
        ("fdfd", "the 2-D frequency-domain solver: operator, solve, port modes, S-matrix"),
        ("fdtd", "the time-domain engine: grid, CPML, sampling, kernels, sources (dipoles, profile "
                 "sources, Gaussian beams, TF/SF plane waves), transforms, flux planes, harmonic "
                 "inversion, Bloch copy, pole media"),
        ("circuit/components", "the analytic components"),
        ("circuit/model", "fixed and measured components, spectra of components"),
    ],
    [
        ("run", "events, run folders, the sweep executor"),
        # The plane modes are built on the engine's grid, transforms and directions and solved with
        # eigen, and the engine never reaches them; above all of layer 4, they may use fdfd too.
        ("fdtd/modes", "the 3-D plane modes on the engine's grid, and the mode sources and "
                       "monitors that take them"),
    ],
    [
        ("job", "task records, the job-file readers (TOML through toml++, JSON through `json`, "
                "YAML through libyaml), values, parameter expansion, shared checks"),
    ],
    # Each task kind stands on the job record and readers below it; mode tasks take the structure
    # of their job, so the structure tasks sit below the other kinds.
    [
        ("job/structure", "structure tasks: the structure of a job, rastered"),
    ],
    [
        ("job/modes", "mode tasks"),
        ("job/fdfd", "frequency-domain tasks"),
        ("job/fdtd", "time-domain tasks"),
    ],
    [
        ("job/kinds", "the table of the four task kinds, and checking and running a job by it"),
    ],
    [
        ("facade", "the operations behind the module functions, among them the netlist text "
                   "pipeline of `circuit_spectrum` (`facade/circuit_text`)"),
    ],
    [
        ("facade/conformance", "the conformance cases"),
    ],
    [
        (MODULE, "the extension module: argument binding, results, errors, worker threads"),
    ],
]

# The page that holds the layer table, and the markers it is written between.
TABLE_PAGE = "docs/contributing.md"
TABLE_BEGIN = "<!-- layers: begin (written by scripts/check_layers.py --table) -->"
TABLE_END = "<!-- layers: end -->"

SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
CMAKE_CALL = re.compile(r"\b(quenlight_library|add_library|Python_add_library|"
                        r"target_link_libraries)\s*\(([^)]*)\)", re.IGNORECASE)
CMAKE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "SOURCES", "DEPS", "STATIC", "SHARED",
                  "MODULE", "OBJECT", "WITH_SOABI"}


@dataclass
class Edge:
    """One use of folder `target` by folder `source`, seen at `place` (file:line)."""
    source: str
    target: str
    place: str
    what: str


@dataclass
class Graph:
    """The folders with a library, their uses of each other, and what is amiss in the tree."""
    folders: set[str] = field(default_factory=set)  # every folder that builds a library
    target_folder: dict[str, str] = field(default_factory=dict)  # library -> folder
    edges: list[Edge] = field(default_factory=list)
    problems: list[str] = field(default_factory=list)


def layer_of() -> dict[str, int]:
    """Each declared folder's layer, 1 the lowest."""
    ranks: dict[str, int] = {}
    for rank, layer in enumerate(LAYERS, start=1):
        for folder, _ in layer:
            if folder in ranks:
                raise SystemExit(f"check_layers.py: {folder} is declared twice")
            ranks[folder] = rank
    return ranks


def tree_name(root: Path, path: Path) -> str:
    """A path as the order writes it: relative to src/, or from the root for the module."""
    relative = path.relative_to(root).as_posix()
    return relative[len("src/"):] if relative.startswith("src/") else relative


def strip_cmake_comments(text: str) -> str:
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def cmake_calls(path: Path):
    """(command, arguments with their line numbers) of each call the check reads."""
    text = strip_cmake_comments(path.read_text(encoding="utf-8"))
    for match in CMAKE_CALL.finditer(text):
        arguments = []
        for token in re.finditer(r"\S+", match.group(2)):
            line = text.count("\n", 0, match.start(2) + token.start()) + 1
            arguments.append((token.group(0), line))
        yield match.group(1).lower(), arguments


def read_cmake(root: Path, lists: list[Path], graph: Graph) -> None:
    links = []  # (folder, linked library, file:line)
    for path in lists:
        folder = tree_name(root, path.parent)
        for command, arguments in cmake_calls(path):
            if not arguments:
                continue
            name = arguments[0][0]
            if command in ("quenlight_library", "add_library", "python_add_library"):
                graph.target_folder[name] = folder
                graph.folders.add(folder)
            if command == "quenlight_library":
                in_deps = False
                for token, line in arguments[1:]:
                    if token in ("SOURCES", "DEPS"):
                        in_deps = token == "DEPS"
                    elif in_deps:
                        links.append((folder, token, f"{path.relative_to(root)}:{line}"))
            elif command == "target_link_libraries":
                for token, line in arguments[1:]:
                    links.append((folder, token, f"{path.relative_to(root)}:{line}"))
    for folder, dependency, place in links:
        if dependency in CMAKE_KEYWORDS or not dependency.startswith("ql_"):
            continue  # a library from outside the project
        target = graph.target_folder.get(dependency)
        if target is None:
            graph.problems.append(f"{place}: links {dependency}, which no folder builds")
        elif target != folder:
            graph.edges.append(Edge(folder, target, place, f"links {dependency}"))


def owner(folders: set[str], relative: str) -> str | None:
    """The folder a file (path relative to src/, or from the root for the module) belongs to."""
    best = None
    for folder in folders:
        if (relative == folder or relative.startswith(folder + "/")) and (
                best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(root: Path, including: Path, name: str, quoted: bool = True) -> Path | None:
    """The file an #include "name" reaches: beside the including file, then on the include path;
    an #include <name> searches the include path only."""
    bases = (root / "src", root / "python" / "src")
    for base in ((including.parent,) + bases if quoted else bases):
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve()
    return None


def read_includes(root: Path, graph: Graph) -> None:
    sources = []
    for top in (root / "src", root / MODULE):
        for directory, _, files in os.walk(top):
            sources += [Path(directory) / f for f in sorted(files) if f.endswith(SOURCE_SUFFIXES)]
    for path in sorted(sources):
        source = owner(graph.folders, tree_name(root, path))
        place_base = path.relative_to(root).as_posix()
        if source is None:
            graph.problems.append(f"{place_base}: belongs to no folder that builds a library")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted = match.group(1) is not None
            name = match.group(1) if quoted else match.group(2)
            spelled = f'"{name}"' if quoted else f"<{name}>"
            reached = resolve(root, path, name, quoted)
            if reached is None:
                if quoted:
                    graph.problems.append(f"{place_base}:{number}: includes {spelled}, "
                                          "which is not in the tree")
                continue
            try:
                target = owner(graph.folders, tree_name(root, reached))
            except ValueError:  # outside the tree
                continue
            if target is not None and target != source:
                graph.edges.append(Edge(source, target, f"{place_base}:{number}",
                                        f"includes {spelled}"))


def read_tree(root: Path) -> Graph:
    graph = Graph()
    lists = sorted((root / "src").rglob("CMakeLists.txt")) + [root / MODULE / "CMakeLists.txt"]
    read_cmake(root, lists, graph)
    read_includes(root, graph)
    return graph


def cycles(graph: Graph) -> list[list[str]]:
    """The strongly connected groups of more than one folder (Tarjan)."""
    following: dict[str, set[str]] = {f: set() for f in graph.folders}
    for edge in graph.edges:
        following.setdefault(edge.source, set()).add(edge.target)
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups: list[list[str]] = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(following.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(following):
        if node not in index:
            visit(node)
    return groups


def core_failures(root: Path) -> list[str]:
    """The public headers of the bottom folder that CORE_PARTS leaves out, and its names that are
    no header there."""
    folder = root / "src" / CORE
    headers = {path.name for path in folder.glob("*.h")}
    named = [name for names, _, _ in CORE_PARTS for name in names]
    found = [f"src/{CORE}/{name}: a header of {CORE} that CORE_PARTS in scripts/check_layers.py "
             "does not describe" for name in sorted(headers - set(named))]
    found += [f"{CORE}: CORE_PARTS in scripts/check_layers.py names {name}, which src/{CORE} "
              "does not hold" for name in named if name not in headers]
    return found


def failures(graph: Graph) -> list[str]:
    ranks = layer_of()
    found = list(graph.problems)
    for folder in sorted(graph.folders - ranks.keys()):
        found.append(f"{folder}: builds a library but has no layer in scripts/check_layers.py")
    for folder in sorted(ranks.keys() - graph.folders):
        found.append(f"{folder}: has a layer in scripts/check_layers.py but builds no library")
    group_of = {folder: i for i, group in enumerate(cycles(graph)) for folder in group}
    in_cycles: dict[int, list[Edge]] = {}
    for edge in graph.edges:
        group = group_of.get(edge.source)
        if group is not None and group == group_of.get(edge.target):
            in_cycles.setdefault(group, []).append(edge)
            continue
        low, high = ranks.get(edge.target), ranks.get(edge.source)
        if low is None or high is None:
            continue  # the folder without a layer is named above
        if low > high:
            why = f"upwards, from layer {high} to layer {low}"
        elif low == high:
            why = f"within layer {high}"
        else:
            continue
        found.append(f"{edge.place}: {edge.source} -> {edge.target} ({edge.what}): {why}")
    for group, edges in sorted(in_cycles.items()):
        members = sorted({e.source for e in edges} | {e.target for e in edges})
        found.append("cycle among " + ", ".join(members) + ":")
        found += [f"  {e.place}: {e.source} -> {e.target} ({e.what})" for e in edges]
    return found


def stands_on(graph: Graph) -> dict[str, list[str]]:
    """Each folder's linked project folders, in layer order."""
    ranks = layer_of()
    linked: dict[str, set[str]] = {}
    for edge in graph.edges:
        if edge.what.startswith("links "):
            linked.setdefault(edge.source, set()).add(edge.target)
    return {folder: sorted(targets, key=lambda f: (ranks.get(f, 0), f))
            for folder, targets in linked.items()}


def layer_table(graph: Graph) -> str:
    below = stands_on(graph)
    rows = ["| layer | folder | what it holds | links |", "|---|---|---|---|"]
    for rank, layer in enumerate(LAYERS, start=1):
        for folder, holds in layer:
            links = ", ".join(f"`{f}`" for f in below.get(folder, [])) or "—"
            rows.append(f"| {rank} | `{folder}` | {holds} | {links} |")
    rows += ["", f"What `{CORE}` holds, and why each part sits below every layer:", ""]
    for names, what, why in CORE_PARTS:
        rows.append(f"- {', '.join(f'`{n}`' for n in names)} — {what}: {why}.")
    return "\n".join(rows)


def page_with_table(page: str, table: str) -> str | None:
    begin, end = page.find(TABLE_BEGIN), page.find(TABLE_END)
    if begin < 0 or end < begin:
        return None
    return page[:begin + len(TABLE_BEGIN)] + "\n" + table + "\n" + page[end:]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", action="store_true",
                        help=f"write the layer table into {TABLE_PAGE}")
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent,
                        help="the repository (default: the one holding this script)")
    options = parser.parse_args()
    root = options.root.resolve()
    graph = read_tree(root)
    page_path = root / TABLE_PAGE
    page = page_path.read_text(encoding="utf-8")
    wanted = page_with_table(page, layer_table(graph))
    if wanted is None:
        print(f"{TABLE_PAGE}: no layer table between {TABLE_BEGIN} and {TABLE_END}",
              file=sys.stderr)
        return 1
    if options.table:
        page_path.write_text(wanted, encoding="utf-8")
        return 0
    found = failures(graph) + core_failures(root)
    if wanted != page:
        found.append(f"{TABLE_PAGE}: the layer table is not the declared order; "
                     "run scripts/check_layers.py --table")
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"check_layers.py: {len(found)} failures", file=sys.stderr)
        return 1
    print(f"check_layers.py: {len(graph.folders)} folders, {len(graph.edges)} edges, all downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
