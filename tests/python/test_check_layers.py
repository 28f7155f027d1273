"""The layering check of scripts/check_layers.py on a small tree of its own."""

import importlib.util
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def layers(monkeypatch):
    spec = importlib.util.spec_from_file_location("check_layers", ROOT / "scripts/check_layers.py")
    module = importlib.util.module_from_spec(spec)
    monkeypatch.setitem(sys.modules, "check_layers", module)  # its dataclasses look it up
    spec.loader.exec_module(module)
    # Three layers: low; mid and side (never using each other); high. low is the bottom folder,
    # described header by header.
    monkeypatch.setattr(module, "LAYERS", [[("low", "L")], [("mid", "M"), ("side", "S")],
                                           [("high", "H")], [(module.MODULE, "P")]])
    monkeypatch.setattr(module, "CORE", "low")
    monkeypatch.setattr(module, "CORE_PARTS", [(("x.h",), "L", "all use it")])
    return module


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def library(root, folder, deps, includes):
    name = "ql_" + folder
    write(root / "src" / folder / "CMakeLists.txt",
          f"# {folder}\nquenlight_library({name}\n  SOURCES x.cpp\n  DEPS {' '.join(deps)})\n")
    write(root / "src" / folder / "x.h",
          "#pragma once\n" + "".join(f'#include "{i}"\n' for i in includes))


def tree(root, module):
    library(root, "low", ["fmt::fmt"], ["low/x.h"])
    library(root, "mid", ["ql_low"], ["low/x.h"])
    library(root, "side", ["ql_low"], ["low/x.h"])
    library(root, "high", ["ql_mid"], ["mid/x.h"])
    write(root / "python/src/lib/CMakeLists.txt",
          "add_library(ql_python STATIC a.cpp)\n"
          "target_link_libraries(ql_python PUBLIC ql_high ql_side Python::Module)\n")
    write(root / "python/src/lib/a.cpp", '#include "lib/a.h"\n#include "high/x.h"\n')
    write(root / "python/src/lib/a.h", "#pragma once\n")
    write(root / module.TABLE_PAGE, f"# t\n{module.TABLE_BEGIN}\nold\n{module.TABLE_END}\nend\n")


def check(module, root, monkeypatch, capsys, *arguments):
    monkeypatch.setattr("sys.argv", ["check_layers.py", "--root", str(root), *arguments])
    code = module.main()
    return code, capsys.readouterr().err


def append(path, text):
    path.write_text(path.read_text(encoding="utf-8") + text, encoding="utf-8")


# (what the tree gets, a line the check must print)
FAULTS = [
    (lambda r: append(r / "src/side/x.h", '#include "high/x.h"\n'),
     'src/side/x.h:3: side -> high (includes "high/x.h"): upwards, from layer 2 to layer 3'),
    (lambda r: append(r / "src/side/x.h", "#include <high/x.h>\n"),
     "src/side/x.h:3: side -> high (includes <high/x.h>): upwards, from layer 2 to layer 3"),
    (lambda r: append(r / "src/mid/x.h", "#include <vector>\n#  include  <low/x.h>  // low\n"),
     None),  # a system header, and a downward edge spelled with angle brackets
    (lambda r: append(r / "src/mid/x.h", '#include "side/x.h"\n'),
     'src/mid/x.h:3: mid -> side (includes "side/x.h"): within layer 2'),
    (lambda r: append(r / "src/low/CMakeLists.txt",
                      "target_link_libraries(ql_low PRIVATE ql_mid)\n"),
     "  src/low/CMakeLists.txt:5: low -> mid (links ql_mid)"),
    (lambda r: library(r, "extra", ["ql_low"], []),
     "extra: builds a library but has no layer in scripts/check_layers.py"),
    (lambda r: (r / "src/side/CMakeLists.txt").unlink(),
     "side: has a layer in scripts/check_layers.py but builds no library"),
    (lambda r: append(r / "src/high/CMakeLists.txt",
                      "target_link_libraries(ql_high PUBLIC ql_gone)\n"),
     "src/high/CMakeLists.txt:5: links ql_gone, which no folder builds"),
    (lambda r: append(r / "src/mid/x.h", '#include "mid/missing.h"\n'),
     'src/mid/x.h:3: includes "mid/missing.h", which is not in the tree'),
    (lambda r: write(r / "src/low/y.h", "#pragma once\n"),
     "src/low/y.h: a header of low that CORE_PARTS in scripts/check_layers.py does not describe"),
    (lambda r: write(r / "src/low/internal/y.h", "#pragma once\n"), None),  # for low's own use
    (lambda r: (r / "src/low/x.h").unlink(),
     "low: CORE_PARTS in scripts/check_layers.py names x.h, which src/low does not hold"),
    (lambda r: append(r / "docs/contributing.md", "\n"), None),  # outside the table: not a fault
    (lambda r: (r / "docs/contributing.md").write_text(
        (r / "docs/contributing.md").read_text().replace("| H |", "| h |")),
     "docs/contributing.md: the layer table is not the declared order; "
     "run scripts/check_layers.py --table"),
]


@pytest.mark.parametrize("fault, expected", FAULTS, ids=[
    "upward", "upward-angle-brackets", "system-header", "within-layer", "cmake-cycle", "undeclared", "declared-missing", "unknown-library",
    "missing-include", "core-header-undescribed", "core-internal-header", "core-header-gone",
    "page-outside-table", "page-table"])
def test_faults_are_named_with_their_place(layers, tmp_path, monkeypatch, capsys, fault, expected):
    tree(tmp_path, layers)
    assert check(layers, tmp_path, monkeypatch, capsys, "--table")[0] == 0
    assert check(layers, tmp_path, monkeypatch, capsys) == (0, "")
    fault(tmp_path)
    code, printed = check(layers, tmp_path, monkeypatch, capsys)
    if expected is None:
        assert (code, printed) == (0, "")
    else:
        assert code == 1
        assert expected in printed.splitlines()


def test_a_cycle_lists_each_of_its_edges(layers, tmp_path, monkeypatch, capsys):
    tree(tmp_path, layers)
    check(layers, tmp_path, monkeypatch, capsys, "--table")
    append(tmp_path / "src/low/x.h", '#include "high/x.h"\n')
    code, printed = check(layers, tmp_path, monkeypatch, capsys)
    assert code == 1
    lines = printed.splitlines()
    start = lines.index("cycle among high, low, mid:")
    assert sorted(lines[start + 1:start + 6]) == sorted([
        '  src/low/x.h:3: low -> high (includes "high/x.h")',
        "  src/mid/CMakeLists.txt:4: mid -> low (links ql_low)",
        '  src/mid/x.h:2: mid -> low (includes "low/x.h")',
        "  src/high/CMakeLists.txt:4: high -> mid (links ql_mid)",
        '  src/high/x.h:2: high -> mid (includes "mid/x.h")',
    ])
    assert not lines[start + 6].startswith("  ")


def test_the_table_comes_from_the_order_and_the_links(layers, tmp_path, monkeypatch, capsys):
    tree(tmp_path, layers)
    assert check(layers, tmp_path, monkeypatch, capsys, "--table")[0] == 0
    text = (tmp_path / layers.TABLE_PAGE).read_text()
    assert text.startswith(f"# t\n{layers.TABLE_BEGIN}\n| layer | folder |")
    assert text.endswith(f"{layers.TABLE_END}\nend\n")
    assert "| 1 | `low` | L | — |" in text
    assert "| 2 | `side` | S | `low` |" in text
    assert "| 4 | `python/src/lib` | P | `side`, `high` |" in text
    assert "\n- `x.h` — L: all use it.\n" in text
