#!/usr/bin/python3
"""Random small pages built from the constructs that trip a tokeniser, through the tool's -links;
each page's links must equal, in order, those an HTML5 tokenizer finds.

  differential_links.py TOOL [--pages 500] [--first-seed 0] [--show 5]

Exit status 0 when every page agrees, 1 when one differs, 77 (skipped) without html5lib.
The generator leaves out what the tool reads differently from HTML5 on purpose: NUL bytes (read
as blanks), "/" as a separator before an attribute name (`<a/href=x>`), white space before "=",
"--!>" as a comment's end, quotes in "<!", "<?" and "</ " markup, and "<script" inside a script
(HTML5's double-escaped script text).
"""
import argparse
import os
import random
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import links_reference
except ModuleNotFoundError as error:
    if error.name != "html5lib":
        raise
    print("SKIP: %s cannot import html5lib (scripts/setup.sh installs python3-html5lib)"
          % sys.executable)
    sys.exit(77)

WHITE = [" ", "\t", "\n", "\x0c", "\r", "\r\n"]
RAW_TEXT = ["script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"]
# Values written quoted: any of them may hold white space, ">" or the other quote.
VALUES = ["/x", "/a b", "it's", "O'Brien", "use href=/x", ">", "a>b", "/q?a=1&amp;b=2",
          "&copy=3", "/p&#x2F;q", "", "/two\r\nlines", "/lf\nonly", "&#10;", "<!--", "-->",
          "</script>", "http://127.0.0.1/page", "/caf\xc3\xa9", "  /padded  ", "&quot;"]
# Values that may stand unquoted: no white space, no ">", no quote first.
BARE = ["/x", "it's", "O'Brien", "/q?a=1&amp;b=2", "&copy=3", "/p&#x2F;q", "a\"b", "/y/",
        "x=y", "<b", "/caf\xc3\xa9", "&lt;"]
DECOYS = ["hreflang", "data-href", "xhref", "title", "alt", "src", "hrefx", "HREF-x"]
RAW_CONTENT = ["if (a<b) x=1;", "s='<a href=/in-raw>';", "\"unpaired", "'", "<![CDATA[",
               "]]>", "<!--", "-->", "<!-- <a href=/in-raw-comment> -->", "a </b> c",
               "<title>", "</titlex>", "< /x>", "x", "\n", "<a href=\"/in-raw\">"]


def cased(rng, name):
    return rng.choice([name, name.upper(), name[0].upper() + name[1:]])


def white(rng):
    return "".join(rng.choice(WHITE) for _ in range(rng.randint(1, 2)))


def attribute(rng, name):
    """name=value with any quoting, or name alone; the text may need white space after it."""
    kind = rng.randrange(6)
    if kind == 0:
        return name, True
    after = rng.choice(["", "", " ", "\t", "\n"])
    if kind == 1:
        return name + "=" + after, True
    if kind == 2:
        return name + "=" + after + rng.choice(BARE), True
    value = rng.choice(VALUES)
    if '"' in value:
        quote = "'"
    elif "'" in value:
        quote = '"'
    else:
        quote = rng.choice(['"', "'"])
    return name + "=" + after + quote + value + quote, False


def start_tag(rng, name, names):
    """A start tag with attributes of the given names, each joined by white space or, after a
    quoted value, by nothing."""
    text = "<" + name
    needs_space = True
    for attribute_name in names:
        if needs_space or rng.random() < 0.7:
            text += white(rng)
        piece, needs_space = attribute(rng, attribute_name)
        text += piece
    if rng.random() < 0.3:
        text += white(rng)
    return text + ">"


def link(rng):
    name = rng.choice(["a", "A", "a", "frame", "FRAME", "iframe", "abbr", "area", "img"])
    wanted = "src" if name.lower() in ("frame", "iframe", "img") else cased(rng, "href")
    names = [rng.choice(DECOYS + [wanted]) for _ in range(rng.randint(0, 3))]
    names.insert(rng.randint(0, len(names)), wanted if rng.random() < 0.8 else "title")
    tag = start_tag(rng, name, names)
    if name.lower() == "iframe":
        tag += rng.choice(["</iframe>", "</IFRAME >", ""])
    return tag


def comment(rng):
    body = rng.choice(["", "-", " ", "x", "<a href=/in-comment>", "--", "a--b", " -- ",
                       "<!--", "<script>", "-"])
    end = "-->" if rng.random() < 0.8 else rng.choice(["->", "- ->", ""])  # these stay open
    return "<!--" + body + end if rng.random() < 0.85 else rng.choice(["<!-->", "<!--->"])


def raw_text(rng, last):
    """A raw text element; only the page's last piece may leave a script open, as text after it
    would be the script's, where HTML5 reads "<!--" then "<script" differently."""
    name = rng.choice(RAW_TEXT + ["script", "script"])  # the common one, more often
    names = [rng.choice(["type", "src", "class"]) for _ in range(rng.randint(0, 2))]
    text = start_tag(rng, cased(rng, name), names) if names else "<" + cased(rng, name) + ">"
    near = ["</" + name + "x>", "</" + name + "-", "</" + name[:-1] + ">", "</ " + name + ">",
            "<" + name + ">" if name != "script" else "<scrip>", "</" + name + "1>"]
    for _ in range(rng.randint(0, 4)):
        text += rng.choice(RAW_CONTENT + near)
    ends = ["</%s>", "</%s >", "</%s\t>", "</%s\n>", "</%s\x0c>", "</%s\r>", "</%s/>", "</%s/ x>"]
    if last or name != "script":
        ends += ["</%s", ""]
    end = rng.choice(ends)
    return text + (end % cased(rng, name) if "%s" in end else end)


def stray(rng):
    return rng.choice(["<3", "< b", "a < b ", "<=", "<<", "<1a href=/no>", "< a href=/no>",
                       "x<", "<.a href=/no>", "<-->"])


def other(rng):
    return rng.choice(["text ", "<p>", "</a>", "<div class=x>", "<!DOCTYPE html>",
                       "<img src=/i>", "<b>bold</b>", "\n", "<link href=/css>",
                       "<p title=\"a>b\">", "<br/>", "<scriptx>", "<titles>",
                       "<a title=\"open href=/open>", "<a title='open href=/open>"])


PIECES = [link, link, link, comment, raw_text, raw_text, stray, other]


def page(rng):
    count = rng.randint(1, 10)
    text = ""
    for index in range(count):
        piece = rng.choice(PIECES)
        text += piece(rng, index == count - 1) if piece is raw_text else piece(rng)
    if rng.random() < 0.1:  # a tag cut by the page's end
        text += rng.choice(['<a href="/cut', "<a href=/cut", "<a href", "<a title='x"])
    # Bytes as written: the pages hold UTF-8 text, read by both sides one byte at a time.
    return text.encode("latin-1")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tool")
    parser.add_argument("--pages", type=int, default=500)
    parser.add_argument("--first-seed", type=int, default=0)
    parser.add_argument("--show", type=int, default=5, help="differing pages printed in full")
    options = parser.parse_args()

    differing = 0
    with tempfile.TemporaryDirectory(prefix="html5-pages-") as folder:
        for seed in range(options.first_seed, options.first_seed + options.pages):
            data = page(random.Random(seed))
            path = os.path.join(folder, "page-%d.html" % seed)
            with open(path, "wb") as file:
                file.write(data)
            reference = [link for link, _ in links_reference.reference_links(data)]
            run = links_reference.ToolRun(options.tool, path, timeout=10)
            if run.status == 0 and run.links == reference:
                continue
            differing += 1
            if differing <= options.show:
                print("seed %d: page %r" % (seed, data.decode("latin-1")))
                print("  html5:   %r" % reference)
                print("  tool:    %r (exit %d)%s" % (run.links, run.status,
                                                     " " + run.stderr.strip() if run.stderr
                                                     else ""))
    print("%d of %d pages differ" % (differing, options.pages))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
