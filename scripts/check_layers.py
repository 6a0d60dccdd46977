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
Tools sit on update, net and base. Test code (`*_test.cpp`, `*fixture*.h`, src/testing,
tests/, bench/, fuzz/) may include anything, `testing/` included; nothing else may
include `testing/`.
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
TOOL_ALLOWED = {"update", "net", "base"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"')
WIN32_HEADER = re.compile(r'^\s*#\s*include\s+[<"]([^>"]*_win32\.h|windows\.h|winhttp\.h|gdiplus\.h)[>"]', re.I)


def is_test_code(path: pathlib.Path) -> bool:
    return path.name.endswith("_test.cpp") or "fixture" in path.name


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = []
    checked = 0
    for path in sorted(list(root.glob("src/*/*")) + list(root.glob("tools/*/*"))):
        if path.suffix not in (".cpp", ".h"):
            continue
        top, folder = path.relative_to(root).parts[:2]
        if top == "src" and folder == "testing":
            continue
        if top == "src":
            if folder not in ALLOWED:
                problems.append(f"{path.relative_to(root)}: folder src/{folder} has no layer")
                continue
            allowed = ALLOWED[folder]
        else:
            allowed = TOOL_ALLOWED | {folder}
        test_code = is_test_code(path)
        checked += 1
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path.relative_to(root)}:{number}"
            match = INCLUDE.match(line)
            if match:
                target = match.group(1)
                if target == "testing":
                    if not test_code:
                        problems.append(f"{where}: only tests may include testing/")
                elif target not in allowed:
                    problems.append(f"{where}: {folder} may not include {target}/ ({line.strip()})")
            if top == "src" and folder == "launcher" and WIN32_HEADER.match(line):
                problems.append(f"{where}: launcher code is portable ({line.strip()})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} include(s) against the layers")
        return 1
    print(f"layer check: {checked} files, every include points downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
