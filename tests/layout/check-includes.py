#!/usr/bin/env python3
"""Checks the layering of src against the Layout table of the README.

The table's "may use" column names, for each folder of src, the folders and Qt
modules its code may include ("everything above": every folder of the rows
above and any Qt module; "-": the standard library only). Every
#include "folder/Header.h" or <folder/Header.h> and every Qt header a file of
src includes (<QWidget>, <QtWidgets/QWidget> or the lower-case <qwidget.h>),
and every library its CMakeLists.txt links, must be allowed by that column.

Usage: check-includes.py REPOSITORY QT_INCLUDE_DIRS
QT_INCLUDE_DIRS is the include path of Qt6::Core (a ;-separated list); the
folder that holds QtCore is where every Qt module's headers lie.
"""
import os
import re
import sys

EVERYTHING = "everything above"


def read_table(readme):
    """[(folder, allowed folders, allowed Qt modules or None for any)] in table order."""
    rows = []
    in_layout = False
    for line in open(readme, encoding="utf-8"):
        if line.startswith("## "):
            in_layout = line.strip() == "## Layout"
            continue
        if not in_layout or not line.startswith("| `src/"):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3:
            sys.exit(f"README: the Layout row {cells[0]} has no 'may use' column")
        folders = re.findall(r"`src/(\w+)`", cells[0])
        above = [folder for row in rows for folder in row[0]]
        libraries, modules = set(), set()
        for word in (w.strip() for w in cells[2].split(",")):
            if word in ("-", "–", ""):
                continue
            if word == EVERYTHING:
                libraries.update(above)
                modules = None
            elif word.startswith("Qt"):
                if modules is not None:
                    modules.add(word)
            elif word in above:
                libraries.add(word)
            else:
                sys.exit(f"README: {', '.join(folders)} may use '{word}', which is no folder above it nor a Qt module")
        rows.append((folders, libraries, modules))
    return {folder: (libraries, modules) for folders, libraries, modules in rows for folder in folders}


def qt_module_of(header, qt_root, cache={}):
    """The Qt module that holds <header> ('QtCore/QString' or 'QString'), or None when Qt has no such header."""
    if "/" in header:
        module = header.split("/")[0]
        return module if os.path.isdir(os.path.join(qt_root, module)) else None
    if header not in cache:
        cache[header] = next((module for module in sorted(os.listdir(qt_root))
                              if os.path.isfile(os.path.join(qt_root, module, header))), None)
    return cache[header]


def main():
    repository, qt_dirs = sys.argv[1], sys.argv[2].split(";")
    qt_root = next((os.path.dirname(d.rstrip("/")) for d in qt_dirs if d.rstrip("/").endswith("/QtCore")), None)
    if qt_root is None:
        sys.exit(f"no QtCore folder among {qt_dirs}")
    table = read_table(os.path.join(repository, "README.md"))
    src = os.path.join(repository, "src")
    faults = []
    folders = {f for f in os.listdir(src) if os.path.isdir(os.path.join(src, f))}
    for folder in sorted(folders):
        if folder not in table:
            faults.append(f"src/{folder} has no row in the README's Layout table")
            continue
        libraries, modules = table[folder]

        def allowed_module(module):
            # Every Qt module brings QtCore with it.
            return modules is None or module in modules or (module == "QtCore" and modules)

        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                path = os.path.join(root, name)
                relative = os.path.relpath(path, repository)
                if name == "CMakeLists.txt":
                    text = open(path, encoding="utf-8").read()
                    for links in re.findall(r"target_link_libraries\(([^)]*)\)", text):
                        # The first word is the target itself.
                        for library in re.findall(r"\btw_(\w+)", " ".join(links.split()[1:])):
                            if library != folder and library not in libraries:
                                faults.append(f"{relative} links tw_{library}")
                        for module in re.findall(r"\bQt6::(\w+)", links):
                            if not allowed_module("Qt" + module):
                                faults.append(f"{relative} links Qt6::{module}")
                    continue
                if not name.endswith((".h", ".cpp")):
                    continue
                for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                    match = re.match(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', line)
                    if not match:
                        continue
                    target = match.group(1) or match.group(2)
                    shown = f'"{target}"' if match.group(1) else f"<{target}>"
                    parts = target.split("/")
                    if match.group(1) and ".." in parts:
                        faults.append(f"{relative}:{number} includes {shown} by a relative path")
                    elif len(parts) > 1 and parts[0] in folders:
                        # One of src's folders, whichever quotes name it.
                        if parts[0] != folder and parts[0] not in libraries:
                            faults.append(f"{relative}:{number} includes {shown}")
                    elif match.group(2) and target[:1] in ("Q", "q"):
                        # <QWidget>, <QtWidgets/QWidget> or Qt's lower-case <qwidget.h>;
                        # <queue> and the like are in no Qt module.
                        module = qt_module_of(target, qt_root)
                        if module is not None and not allowed_module(module):
                            faults.append(f"{relative}:{number} includes {shown} of {module}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or link(s) against the README's Layout table")
        return 1
    print(f"src follows the README's Layout table ({len(table)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
