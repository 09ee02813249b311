#!/usr/bin/env python3
"""Documentation files of the Debian package, written reproducibly (gzip -9n: no name, no time stamp).

  docs.py manpage BINARY CHANGELOG OUT.1.gz   tarnel-render's manual page, made from its --help text
  docs.py page IN.1 CHANGELOG OUT.1.gz        a hand-written page, @VERSION@ and @DATE@ filled in
  docs.py changelog CHANGELOG VERSION OUT.gz  the changelog, refused unless it starts with VERSION

The renderer's manual page is converted from what the built binary prints, so the page cannot say
anything the program's own --help does not.
"""

import email.utils
import gzip
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S.*?)(?:\s{2,}(\S.*))?$")
CONTINUATION = re.compile(r"^\s{8,}(\S.*)$")
HEADING = re.compile(r"^(\S.*):$")
LABELLED = re.compile(r"^([A-Z][a-z]+(?: [a-z]+)*): (\S.*)$")
CHANGELOG_TOP = re.compile(r"^(\S+) \(([^)]+)\)")


def write_gz(path, text):
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(text.encode("utf-8"))


def changelog_version_and_date(path):
    """Version of the newest entry and its date as YYYY-MM-DD."""
    version = date = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if version is None:
                m = CHANGELOG_TOP.match(line)
                if m:
                    version = m.group(2)
            elif line.startswith(" -- "):
                stamp = line.split(">", 1)[1].strip()
                date = email.utils.parsedate_to_datetime(stamp).strftime("%Y-%m-%d")
                break
    if version is None or date is None:
        sys.exit(f"{path}: no complete entry at the top")
    return version, date


def roff_text(text):
    """Escapes plain text for roff. A dash that starts a word is an option or a minus sign; one
    inside a word is a hyphen."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(^|[\s(\[|,/])-", lambda m: m.group(1) + "\\-", text)
    text = re.sub(r"(?<=\\-)-", "\\-", text)
    # The dashes inside a long option's name are part of what the user types.
    text = re.sub(r"\\-\\-[\w-]+", lambda m: m.group(0)[:4] + m.group(0)[4:].replace("-", "\\-"), text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def help_to_roff(usage, version_line, date):
    """Usage lines become the synopsis, the first paragraph the description, 'Heading:' lines
    subsections of OPTIONS with one tagged paragraph per option, and a closing 'Label: text'
    paragraph a section of its own."""
    name, version = version_line.split()[0], version_line.split()[-1]
    paragraphs, current = [], []
    for line in usage.rstrip("\n").split("\n"):
        if line.strip():
            current.append(line.rstrip())
        elif current:
            paragraphs.append(current)
            current = []
    if current:
        paragraphs.append(current)

    usage_lines = paragraphs.pop(0)
    if not usage_lines[0].startswith("Usage: "):
        sys.exit("the help text does not start with a Usage line")
    description = paragraphs.pop(0)
    summary = " ".join(description).split(". ")[0].rstrip(".")
    summary = summary[0].lower() + summary[1:]

    out = [
        f'.TH {name.upper()} 1 "{date}" "{name} {version}" "User Commands"',
        ".SH NAME",
        f"{roff_text(name)} \\- {roff_text(summary)}",
        ".SH SYNOPSIS",
    ]
    for i, line in enumerate(usage_lines):
        words = line.replace("Usage: ", "", 1).split()
        if i > 0:
            out.append(".br")
        out.append(f".B {roff_text(words[0])}")
        out.append(roff_text(" ".join(words[1:])))
    out += [".SH DESCRIPTION"] + [roff_text(line.strip()) for line in description]

    in_options = False
    for paragraph in paragraphs:
        labelled = LABELLED.match(paragraph[0])
        if labelled and not HEADING.match(paragraph[0]) and not paragraph[0].startswith(" "):
            out.append(f".SH {labelled.group(1).upper()}")
            out.append(roff_text(labelled.group(2)))
            out += [roff_text(line.strip()) for line in paragraph[1:]]
            continue
        for line in paragraph:
            heading = HEADING.match(line)
            option = OPTION.match(line)
            more = CONTINUATION.match(line)
            if heading:
                if not in_options:
                    out.append(".SH OPTIONS")
                    in_options = True
                out.append(f'.SS "{roff_text(heading.group(1))}"')
            elif option:
                out += [".TP", f".B {roff_text(option.group(1))}"]
                if option.group(2):
                    out.append(roff_text(option.group(2)))
            elif more:
                out.append(roff_text(more.group(1)))
            else:
                out += [".PP", roff_text(line.strip())]
    return "\n".join(out) + "\n"


def run(binary, flag):
    return subprocess.run([binary, flag], check=True, capture_output=True, text=True).stdout


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    command, first, second, output = argv[1:]
    if command == "manpage":
        _, date = changelog_version_and_date(second)
        write_gz(output, help_to_roff(run(first, "--help"), run(first, "--version").strip(), date))
    elif command == "page":
        version, date = changelog_version_and_date(second)
        with open(first, encoding="utf-8") as f:
            write_gz(output, f.read().replace("@VERSION@", version).replace("@DATE@", date))
    elif command == "changelog":
        version, _ = changelog_version_and_date(first)
        if version != second:
            sys.exit(f"{first} starts with {version}, but VERSION says {second}: add an entry for {second}")
        with open(first, encoding="utf-8") as f:
            write_gz(output, f.read())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
