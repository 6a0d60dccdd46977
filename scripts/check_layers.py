#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own layer.

The layers, lowest first, and what each may include (besides itself):
    base      system, OpenSSL, zlib
    net       base
    update    net, base
    launcher  update, net, base            (portable: no Win32 header)
    support   launcher, base
    ui        launcher, support, base
    app       everything above
Inside update the subfolders are layers of their own, lowest first:
    format < cdc < local < source < remote < run
and a file of one of them includes only its own subfolder and those below it. Inside
tools/publish likewise: platform < tree < make < command (main.cpp above all). The
publisher reaches the engine only through update/format and update/cdc; orv-update runs
the engine and may include all of it.
Test code (`*_test.cpp`, `*fixture*.h`, `test_*.h`, src/testing, tests/, bench/, fuzz/)
may include anything, `testing/` included; nothing else may include `testing/`.
A source file directly in a folder that has sublayers, or in a subfolder that is not one
of them, has no layer and fails too.
"""
import pathlib
import re
import sys

ALLOWED = {
    "base": {"base"},
    "net": {"net", "base"},
    "update": {"update", "net", "base"},
    "launcher": {"launcher", "update", "net", "base"},
    "support": {"support", "launcher", "base"},
    "ui": {"ui", "launcher", "support", "base"},
    "app": {"app", "ui", "support", "launcher", "update", "net", "base"},
}
# Subfolders that are layers, lowest first.
SUBLAYERS = {
    ("src", "update"): ["format", "cdc", "local", "source", "remote", "run"],
    ("tools", "publish"): ["platform", "tree", "make", "command"],
}
# What a tool may include of the engine, by subfolder of update/ (None: all of it).
TOOL_ALLOWED = {"update", "net", "base"}
TOOL_ENGINE = {"publish": {"format", "cdc"}, "update_cli": None}
# Files of a folder with sublayers that stand above all of them (the program's entry).
TOP_FILES = {("tools", "publish"): {"main.cpp"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/([^"]+)"')
WIN32_HEADER = re.compile(r'^\s*#\s*include\s+[<"]([^>"]*_win32\.h|windows\.h|winhttp\.h|gdiplus\.h)[>"]', re.I)


def is_test_code(path: pathlib.Path) -> bool:
    name = path.name
    return name.endswith("_test.cpp") or "fixture" in name or name.startswith("test_")


def sublayer_of(parts, key):
    """The sublayer index of a file below `key` (a (top, folder) pair), -1 for a file
    directly in the folder, None for a subfolder that is not a layer."""
    layers = SUBLAYERS[key]
    if len(parts) == 3:
        return -1
    return layers.index(parts[2]) if parts[2] in layers else None


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = []
    checked = 0
    files = sorted(p for p in list(root.glob("src/**/*")) + list(root.glob("tools/**/*")) if p.is_file())
    for path in files:
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root)
        parts = rel.parts
        top, folder = parts[:2]
        if top == "src" and folder == "testing":
            continue
        test_code = is_test_code(path)
        key = (top, folder)
        own_sublayer = None
        if key in SUBLAYERS:
            own_sublayer = sublayer_of(parts, key)
            if own_sublayer is None:
                problems.append(f"{rel}: {top}/{folder}/{parts[2]} is not one of its layers {SUBLAYERS[key]}")
                continue
            if own_sublayer == -1:
                if path.name in TOP_FILES.get(key, set()):
                    own_sublayer = len(SUBLAYERS[key])
                elif not test_code:
                    problems.append(f"{rel}: a file directly in {top}/{folder} has no layer; put it in one of {SUBLAYERS[key]}")
                    continue
                else:
                    own_sublayer = len(SUBLAYERS[key])
        if top == "src":
            if folder not in ALLOWED:
                problems.append(f"{rel}: folder src/{folder} has no layer")
                continue
            allowed = ALLOWED[folder]
        else:
            allowed = TOOL_ALLOWED | {folder}
        checked += 1
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{rel}:{number}"
            match = INCLUDE.match(line)
            if match:
                target, rest = match.group(1), match.group(2)
                sub = rest.split("/")[0] if "/" in rest else None
                if target == "testing":
                    if not test_code:
                        problems.append(f"{where}: only tests may include testing/")
                elif target not in allowed:
                    problems.append(f"{where}: {folder} may not include {target}/ ({line.strip()})")
                elif not test_code:
                    problems.extend(check_sublayer(where, line, top, folder, own_sublayer, target, sub))
            if top == "src" and folder == "launcher" and WIN32_HEADER.match(line):
                problems.append(f"{where}: launcher code is portable ({line.strip()})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} include(s) against the layers")
        return 1
    print(f"layer check: {checked} files, every include points downward")
    return 0


def check_sublayer(where, line, top, folder, own_sublayer, target, sub):
    """Problems of one include into a folder with sublayers (empty when it points down)."""
    text = line.strip()
    include_root = ("src", target) if ("src", target) in SUBLAYERS else None
    if top == "tools" and target == folder:
        include_root = ("tools", folder)
    if include_root is None:
        return []
    layers = SUBLAYERS[include_root]
    if sub not in layers:
        return [f"{where}: {target}/ is reached through one of its layers {layers} ({text})"]
    target_layer = layers.index(sub)
    if (top, folder) == include_root:
        if target_layer > own_sublayer:
            own = layers[own_sublayer] if own_sublayer < len(layers) else "its top"
            return [f"{where}: {target}/{own} may not include {target}/{sub}/ ({text})"]
        return []
    if top == "tools" and target == "update":
        engine = TOOL_ENGINE.get(folder, set())
        if engine is not None and sub not in engine:
            return [f"{where}: tools/{folder} reaches the engine only through update/{sorted(engine)} ({text})"]
    return []


if __name__ == "__main__":
    sys.exit(main())
