#!/usr/bin/env python3
"""The layering check against planted faults.

Copies README.md and src into a temporary folder, checks that the copy passes
as it is, then plants one forbidden include at a time (the copy restored in
between) and checks that each fails the check with a line that names it.

Usage: check-includes-test.py REPOSITORY QT_INCLUDE_DIRS
"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes.py")

# (file of src, include line planted at its end, what the check must say, or
# None when the include is allowed there)
CASES = [
    ("common/Paths.cpp", '#include "ui/TSlotBrowser.h"', 'includes "ui/TSlotBrowser.h"'),
    ("common/Paths.cpp", "#include <ui/TSlotBrowser.h>", "includes <ui/TSlotBrowser.h>"),
    ("imaging/Picture.cpp", "#include <service/EncodeJob.h>", "includes <service/EncodeJob.h>"),
    ("common/Paths.cpp", "#include <QString>", "includes <QString> of QtCore"),
    ("common/Paths.cpp", "#include <qstring.h>", "includes <qstring.h> of QtCore"),
    ("imaging/Picture.cpp", "#include <QtWidgets/QWidget>", "includes <QtWidgets/QWidget> of QtWidgets"),
    ("imaging/Picture.cpp", "#include <qwidget.h>", "includes <qwidget.h> of QtWidgets"),
    ("service/EncodeJob.cpp", "  #  include <qwidget.h>", "includes <qwidget.h> of QtWidgets"),
    ("common/Paths.cpp", '#include "../ui/TSlotBrowser.h"', "by a relative path"),
    # Allowed: the standard library's <queue>, a folder's own header, a
    # library that merely starts with "qt", Qt where the folder may use it.
    ("common/Paths.cpp", "#include <queue>", None),
    ("common/Paths.cpp", "#include <common/Error.h>", None),
    ("shell/Startup.cpp", "#include <qt6keychain/keychain.h>", None),
    ("imaging/Picture.cpp", "#include <qimage.h>", None),
    ("ui/TForm1.cpp", "#include <qwidget.h>", None),
]


def check(copy, qt_dirs):
    run = subprocess.run([sys.executable, CHECK, copy, qt_dirs], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    repository, qt_dirs = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as copy:
        shutil.copy(os.path.join(repository, "README.md"), copy)
        shutil.copytree(os.path.join(repository, "src"), os.path.join(copy, "src"))
        status, output = check(copy, qt_dirs)
        if status != 0:
            failures.append(f"the untouched copy fails:\n{output}")
        for name, line, said in CASES:
            path = os.path.join(copy, "src", name)
            if not os.path.isfile(path):
                failures.append(f"src/{name} is gone: choose another file to plant {line} in")
                continue
            original = open(path, encoding="utf-8").read()
            with open(path, "a", encoding="utf-8") as planted:
                planted.write("\n" + line + "\n")
            status, output = check(copy, qt_dirs)
            with open(path, "w", encoding="utf-8") as restored:
                restored.write(original)
            if said is None and status != 0:
                failures.append(f"{line} in src/{name} is allowed, yet the check failed:\n{output}")
            elif said is not None and (status != 1 or f"src/{name}:" not in output or said not in output):
                failures.append(f"{line} in src/{name}: expected a failure saying '{said}', got {status}:\n{output}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"the check passes the untouched copy and judges {len(CASES)} planted includes rightly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
