#!/usr/bin/python3
"""Per-page table of the links the tool prints against those an HTML5 tokenizer finds in the
same first 500000 bytes; exit status 1 when a page falls below the threshold on either measure.

  bench/html5-links.py [--tool build/quorvel] [--verbose] [--no-fail] [PAGE...]

With no pages, every page of tests/fixtures/corpus is measured.
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "html5"))

try:
    import links_reference
except ModuleNotFoundError as error:
    if error.name != "html5lib":
        raise
    sys.exit("Error: %s cannot import html5lib (Debian's python3-html5lib serves /usr/bin/python3)"
             % sys.executable)

EXAMPLES = 5  # differences of each kind shown per page with --verbose


def line_of(text, value):
    """The line of value's first occurrence in text, or 0 when it is not there as written."""
    at = text.find(value)
    return text.count("\n", 0, at) + 1 if at >= 0 else 0


def show(kind, counter, where):
    for link, times in counter.most_common(EXAMPLES):
        line = where(link)
        place = "line %d" % line if line else "line ?"
        print("    %-8s %3dx %-10s %r" % (kind, times, place, link[:120]))
    rest = len(counter) - EXAMPLES
    if rest > 0:
        print("    %-8s      (%d more distinct)" % (kind, rest))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pages", nargs="*", help="pages to measure (default: the corpus)")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "quorvel"))
    parser.add_argument("--threshold", type=float, default=99.5,
                        help="lowest passing percent of found and of precision (default 99.5)")
    parser.add_argument("--verbose", action="store_true",
                        help="show a few missing and invented links per page")
    parser.add_argument("--no-fail", action="store_true",
                        help="exit 0 even when a page is below the threshold")
    options = parser.parse_args()

    pages = options.pages
    if not pages:
        corpus = os.path.join(ROOT, "tests", "fixtures", "corpus")
        pages = sorted(os.path.join(corpus, name) for name in os.listdir(corpus)
                       if name.endswith(".html"))
    if not os.access(options.tool, os.X_OK):
        sys.exit("Error: no tool at %s (build it first, or pass --tool)" % options.tool)

    print("| page | reference links | tool links | found % | invented | precision % |")
    print("|---|---:|---:|---:|---:|---:|")
    below = []
    totals = [0, 0, 0, 0]
    for path in pages:
        with open(path, "rb") as page:
            data = page.read()
        reference = links_reference.reference_links(data)
        run = links_reference.ToolRun(options.tool, path)
        if run.status != 0:
            print("Error: %s exited with %d: %s" % (path, run.status, run.stderr.strip()),
                  file=sys.stderr)
        result = links_reference.Comparison([link for link, _ in reference], run.links)
        name = os.path.splitext(os.path.basename(path))[0]
        print("| %s | %d | %d | %.1f | %d | %.1f |" % (
            name, result.reference_count, result.tool_count, result.found,
            result.invented_count, result.precision))
        totals = [a + b for a, b in zip(totals, (result.reference_count, result.tool_count,
                                                 result.common, result.invented_count))]
        if min(result.found, result.precision) < options.threshold or run.status != 0:
            below.append(name)
        if options.verbose and (result.missing or result.invented):
            text = links_reference.page_text(data)
            lines = {}
            for link, line in reference:
                lines.setdefault(link, line)
            show("missing", result.missing, lambda link: lines.get(link, 0))
            show("invented", result.invented,
                 lambda link: line_of(text, run.written.get(link, link)))
    reference_total, tool_total, common, invented = totals
    print("| all pages | %d | %d | %.1f | %d | %.1f |" % (
        reference_total, tool_total, 100.0 * common / max(reference_total, 1), invented,
        100.0 * common / max(tool_total, 1)))
    if below:
        print("Below %.1f%% (or failed): %s" % (options.threshold, ", ".join(below)),
              file=sys.stderr)
        return 0 if options.no_fail else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
