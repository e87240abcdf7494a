#!/usr/bin/python3
"""The manual pages against the programs' own --help, so neither drifts.

For each page and its program's --help:
- every option the help names is in the page, and every option the page names
  is in the help (an option is a word such as -C or --tls-cert);
- every name the help gives (a word with a capital and a second capital or a
  digit: TLS, DescrambleKey, TrustedCertificates, F3, BITMAP) is in the page;
- every example line reads in a shell as it reads with "#" taken literally, so
  an unquoted #FF00FF cannot turn the rest of a line into a comment.

usage: check-man-pages.py MANDIR PAGE PROGRAM [PAGE PROGRAM]...
A PROGRAM ending in .py runs under this interpreter. Exit 0 when every page
agrees with its program, 1 otherwise.
"""

import re
import shlex
import subprocess
import sys

# After a blank, a bracket, a bar, a quote, "=" or ",": not "tilewright-cli" nor "<kind>-x".
OPTION = re.compile(r"(?<![^\s\[(|\"'=,])--?[A-Za-z][\w-]*")
NAME = re.compile(r"(?<![\w-])[A-Z][A-Za-z0-9_]*[A-Z0-9][A-Za-z0-9_]*")
FONT_MACROS = {".B", ".I", ".SM"}
ALTERNATING_MACROS = {".BR", ".RB", ".BI", ".IB", ".IR", ".RI"}


def macro_arguments(text):
    """The arguments of a roff macro line: blank-separated, "..." groups one."""
    return [quoted if quoted else plain for quoted, plain in re.findall(r'"([^"]*)"|(\S+)', text)]


def unescape(text):
    """roff text as a reader sees it."""
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\(aq", "'").replace("\\(dq", '"')
    text = re.sub(r"\\[(]..", "", text)
    text = text.replace("\\-", "-").replace("\\e", "\\").replace("\\c", "").replace("\\&", "")
    return text


def page_text(path):
    """The page as lines of plain text, and the lines of its EXAMPLES section."""
    lines, examples = [], []
    section = ""
    literal = False  # inside .nf ... .fi
    with open(path, encoding="utf-8") as f:
        for raw in f:
            raw = raw.rstrip("\n")
            if raw.startswith(".\\\""):
                continue
            words = raw.split(None, 1)
            macro = words[0] if words and raw.startswith(".") else None
            if macro in (".nf", ".fi"):
                literal = macro == ".nf"
                continue
            if macro == ".SH":
                section = words[1].strip('"') if len(words) > 1 else ""
                lines.append(section)
                continue
            if macro in FONT_MACROS or macro in ALTERNATING_MACROS:
                arguments = macro_arguments(words[1]) if len(words) > 1 else []
                joiner = " " if macro in FONT_MACROS else ""
                text = unescape(joiner.join(arguments))
            elif macro:
                continue  # .TP, .PP, .nf and their kind carry no words here
            else:
                text = unescape(raw)
            lines.append(text)
            if section == "EXAMPLES" and literal and not macro:
                examples.append(text)
    return lines, examples


def example_commands(lines):
    """The command lines among the examples, continuations joined."""
    commands, current = [], ""
    for line in lines:
        current += line
        if current.endswith("\\"):
            current = current[:-1]
            continue
        commands.append(current)
        current = ""
    return [command for command in commands if command.startswith("tilewright")]


def check(page, program):
    command = [sys.executable, program] if program.endswith(".py") else [program]
    problems = []
    help_text = subprocess.run(command + ["--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               check=True, timeout=60).stdout.decode()
    lines, examples = page_text(page)
    text = "\n".join(lines)
    help_options, page_options = set(OPTION.findall(help_text)), set(OPTION.findall(text))
    for option in sorted(help_options - page_options):
        problems.append("%s: the help's option %s is not in the page" % (page, option))
    for option in sorted(page_options - help_options):
        problems.append("%s: the page's option %s is not in the help" % (page, option))
    for name in sorted(set(NAME.findall(help_text)) - set(NAME.findall(text))):
        problems.append("%s: the help's name %s is not in the page" % (page, name))
    for example in example_commands(examples):
        if shlex.split(example, comments=True) != shlex.split(example):
            problems.append("%s: a shell reads part of this example as a comment: %s" % (page, example))
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    mandir, pairs = argv[0], argv[1:]
    if len(pairs) % 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = []
    for page, program in zip(pairs[::2], pairs[1::2]):
        problems += check("%s/%s" % (mandir, page), program)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
