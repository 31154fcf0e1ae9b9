"""The links of a page as an HTML5 tokenizer finds them, the tool's links read the same way,
and their comparison; shared by the corpus measurement and the differential test.

Both sides see the page as latin-1 text, one character per byte, so a byte the tool keeps is the
same character on either side whatever the page's real encoding.
"""
import collections
import subprocess

from html5lib._tokenizer import HTMLTokenizer
from html5lib.constants import tokenTypes

PAGE_LIMIT = 500000  # bytes of a page the tool reads

_START_TAG = tokenTypes["StartTag"]
_LINK_ATTRIBUTE = {"a": "href", "frame": "src", "iframe": "src"}
# The tokenizer state a tree builder switches to after each raw text start tag.
_RAW_TEXT_STATE = {
    "script": "scriptDataState",
    "style": "rawtextState",
    "xmp": "rawtextState",
    "iframe": "rawtextState",
    "noembed": "rawtextState",
    "noframes": "rawtextState",
    "textarea": "rcdataState",
    "title": "rcdataState",
}


def page_text(data):
    """The part of a page's bytes the tool reads, as text."""
    return data[:PAGE_LIMIT].decode("latin-1")


def _start_tags(text):
    """Yields (name, attributes, line) of every start tag, raw text switched on as a tree
    builder would; line is where the tag ends."""
    tokenizer = HTMLTokenizer(text)
    for token in tokenizer:
        if token["type"] != _START_TAG:
            continue
        state = _RAW_TEXT_STATE.get(token["name"])
        if state is not None:
            # The tag is the last token of its step, so the switch comes before the next byte.
            tokenizer.state = getattr(tokenizer, state)
        yield token["name"], token["data"], tokenizer.stream.position()[0]


def _printable(value):
    """A link as the tool prints it: without CR and LF; None when nothing is left."""
    value = value.replace("\r", "").replace("\n", "")
    return value or None


def reference_links(data):
    """The links of a page's bytes in document order, as (link, line) pairs."""
    links = []
    for name, attributes, line in _start_tags(page_text(data)):
        attribute = _LINK_ATTRIBUTE.get(name)
        if attribute is None:
            continue
        link = _printable(attributes.get(attribute, ""))
        if link is not None:
            links.append((link, line))
    return links


def decode_values(values):
    """Character references of attribute values decoded as HTML5 decodes them in a value (so
    "&copy=" stays as written): all values go through the tokenizer as one page of tags."""
    page = "".join('<a href="%s">' % value.replace('"', "&#34;") for value in values)
    decoded = [attributes["href"] for _, attributes, _ in _start_tags(page)]
    if len(decoded) != len(values):
        raise RuntimeError("decoding %d values gave %d" % (len(values), len(decoded)))
    return decoded


class ToolRun:
    """One run of the tool's -links on a page: exit status, standard error, decoded links."""

    def __init__(self, tool, path, timeout=60):
        try:
            result = subprocess.run([tool, "-in", path, "-links", "-silent"],
                                    capture_output=True, timeout=timeout, check=False)
        except subprocess.TimeoutExpired:  # the child is killed; a hang is one more failure
            result = subprocess.CompletedProcess(
                [], -1, b"", b"no exit within %d s" % timeout)
        self.status = result.returncode
        self.stderr = result.stderr.decode("latin-1")
        lines = result.stdout.split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        self.raw = [line.decode("latin-1") for line in lines]
        self.links = []
        self.written = {}  # each link's first line as the tool printed it, undecoded
        for raw, decoded in zip(self.raw, decode_values(self.raw)):
            link = _printable(decoded)
            if link is not None:
                self.links.append(link)
                self.written.setdefault(link, raw)


class Comparison:
    """Reference and tool links compared as multisets."""

    def __init__(self, reference, tool):
        self.reference = collections.Counter(reference)
        self.tool = collections.Counter(tool)
        self.missing = self.reference - self.tool
        self.invented = self.tool - self.reference
        self.reference_count = sum(self.reference.values())
        self.tool_count = sum(self.tool.values())
        self.common = self.reference_count - sum(self.missing.values())

    @property
    def found(self):
        """Percent of the reference's links the tool prints (all of none)."""
        return 100.0 * self.common / self.reference_count if self.reference_count else 100.0

    @property
    def precision(self):
        """Percent of the tool's links the reference holds (all of none)."""
        return 100.0 * self.common / self.tool_count if self.tool_count else 100.0

    @property
    def invented_count(self):
        return sum(self.invented.values())
