// The reference side of the selector differential test: each page parsed by parse5 (the HTML
// tree builder browsers follow) and each selector matched by css-select over that tree, through
// an adapter in which a template's contents are not its children (as in the DOM).
//   node differential_select.mjs JOB.json
// JOB: {"pages": [file paths], "selectors": [texts]}. For every page and selector in order, a
// line "@ PAGE SELECTOR" (their indices), then one line per matched element in document order:
// its path (element indices from the document down, joined by ".") and its name.
// Run from the folder whose node_modules hold the pinned packages (package.json beside this).
// Pages are parsed with scripting off, as the tool builds its tree. Two pseudo-classes of the
// test's own: :element-empty is :empty as browsers match it (any text, even blanks, is content;
// css-select's own follows a later draft that ignores blank text), and :html-namespace takes the
// HTML elements only.
import fs from "node:fs";
import { parse } from "parse5";
import { selectAll } from "css-select";

const isTag = (node) => node.tagName !== undefined;
const children = (node) => node.childNodes ?? [];

// Attributes with a prefix (xlink:href, xml:lang) are named by no plain attribute selector.
function attribute(element, name) {
  for (const a of element.attrs) {
    if (!a.prefix && a.name === name) return a.value;
  }
  return undefined;
}

function text(node) {
  if (node.nodeName === "#text") return node.value;
  return children(node).map(text).join("");
}

const adapter = {
  isTag,
  getAttributeValue: attribute,
  getChildren: children,
  getName: (element) => element.tagName,
  getParent: (node) => node.parentNode ?? null,
  getSiblings: (node) => (node.parentNode ? children(node.parentNode) : [node]),
  prevElementSibling(node) {
    const siblings = node.parentNode ? children(node.parentNode) : [node];
    for (let i = siblings.indexOf(node) - 1; i >= 0; --i) {
      if (isTag(siblings[i])) return siblings[i];
    }
    return null;
  },
  getText: text,
  hasAttrib: (element, name) => attribute(element, name) !== undefined,
  removeSubsets(nodes) {
    return nodes.filter((node) => {
      for (let up = node.parentNode; up; up = up.parentNode) {
        if (nodes.includes(up)) return false;
      }
      return true;
    });
  },
  equals: (a, b) => a === b,
};

const pseudos = {
  "element-empty": (element) =>
    children(element).every(
      (child) => !isTag(child) && (child.nodeName !== "#text" || child.value === ""),
    ),
  "html-namespace": (element) => element.namespaceURI === "http://www.w3.org/1999/xhtml",
};

// Element indices from the document down, computed once per element.
function pathOf(element, paths) {
  let path = paths.get(element);
  if (path !== undefined) return path;
  const parent = element.parentNode;
  let index = 0;
  for (const sibling of children(parent)) {
    if (sibling === element) break;
    if (isTag(sibling)) ++index;
  }
  path = isTag(parent) ? `${pathOf(parent, paths)}.${index}` : `${index}`;
  paths.set(element, path);
  return path;
}

const job = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const out = [];
job.pages.forEach((page, p) => {
  const document = parse(fs.readFileSync(page, "utf8"), { scriptingEnabled: false });
  const paths = new Map();
  job.selectors.forEach((selector, s) => {
    out.push(`@ ${p} ${s}`);
    for (const element of selectAll(selector, document, { adapter, pseudos, xmlMode: false })) {
      out.push(`${pathOf(element, paths)} ${element.tagName}`);
    }
  });
});
process.stdout.write(out.join("\n") + "\n");
