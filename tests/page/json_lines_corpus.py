#!/usr/bin/env python3
"""-json on every corpus page and every output kind, read back with Python's json and compared
with the plain output: every line one JSON object in valid UTF-8, the values equal to what the
plain output prints (ill-formed UTF-8 read as U+FFFD), as many of them as it prints.

Usage: json_lines_corpus.py TOOL CORPUS_DIR
"""
import json
import pathlib
import subprocess
import sys

# (arguments, kind, how the plain output is built from the values, attr field expected)
KINDS = [
    (["-links"], "link", "lines", {"href", "src"}),
    (["-images"], "image", "lines", {"src", "background"}),
    (["-text"], "text", "pieces", None),
    (["-tag", "a,href"], "tag", "lines", {"href"}),
    (["-tag", "img,*"], "tag", "lines", {"*"}),
    (["-tag", "p"], "tag", "lines", None),
    (["-tag", "title"], "tag", "lines", None),
]


def run(tool, args):
    r = subprocess.run([tool] + args, capture_output=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def check(tool, page, args, kind, joined, attrs):
    name = f"{page.name} {' '.join(args)}"
    status, plain, err = run(tool, ["-silent", "-in", str(page)] + args)
    assert status == 0 and err == b"", f"{name}: plain run failed: {err!r}"
    status, out, err = run(tool, ["-in", str(page), "-json"] + args)
    assert status == 0 and err == b"", f"{name}: -json run failed: {err!r}"
    assert out == b"" or out.endswith(b"\n"), f"{name}: last line has no line end"

    values = []
    for number, raw in enumerate(out.split(b"\n")[:-1], 1):
        text = raw.decode("utf-8")  # strict: the output is valid UTF-8
        obj = json.loads(text)
        where = f"{name}: line {number}"
        assert isinstance(obj, dict), where
        assert obj["kind"] == kind, where
        assert isinstance(obj["tag"], str) and isinstance(obj["value"], str), where
        assert "url" not in obj, where
        if attrs is None:
            assert "attr" not in obj, where
        else:
            assert obj["attr"] in attrs, where
        values.append(obj["value"])

    expected = plain.decode("utf-8", errors="replace")
    if joined == "lines":
        got = "".join(v + "\n" for v in values)
    else:
        got = "".join(values)
    assert got == expected, f"{name}: values differ from the plain output"
    if kind in ("link", "image"):
        assert len(values) == plain.count(b"\n"), f"{name}: count differs"
    return len(values)


def main():
    tool, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    pages = sorted(corpus.glob("*.html"))
    assert pages, f"no pages in {corpus}"
    total = 0
    for page in pages:
        for args, kind, joined, attrs in KINDS:
            total += check(tool, page, args, kind, joined, attrs)
    print(f"{len(pages)} pages, {len(KINDS)} kinds, {total} JSON lines match the plain output")


if __name__ == "__main__":
    main()
