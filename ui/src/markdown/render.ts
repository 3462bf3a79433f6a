// The interface's own small Markdown converter. It reads the source as plain text and builds a
// tree of nodes whose tag and attribute names come only from the constants below; the tree is
// written out by `serialize`, the one place where text becomes markup, which escapes every text
// and attribute value it writes. No rule ever runs over markup that another rule produced, so
// no nesting of constructs can make a tag or an attribute out of the source's characters.
// Every step is linear in the input: nothing rescans from each of many starting points.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** Links and images may only lead to web pages, mail, or a place in the same document. */
export function isAllowedUrl(url: string): boolean {
  const u = url.trim();
  return u.startsWith('#') || /^(https?|mailto):/i.test(u);
}

export interface RenderOptions {
  /**
   * Images as their alt text instead of img elements: text shown inside the interface never
   * makes the page fetch an address that the text chose.
   */
  imagesAsText?: boolean;
}

// --- the tree -----------------------------------------------------------------------------------

type Tag =
  | 'p' | 'br' | 'h1' | 'h2' | 'h3' | 'h4' | 'h5' | 'h6' | 'hr' | 'blockquote' | 'ul' | 'ol' | 'li'
  | 'pre' | 'code' | 'table' | 'thead' | 'tbody' | 'tr' | 'th' | 'td' | 'a' | 'img' | 'strong' | 'em' | 'del';
type AttrName = 'href' | 'target' | 'rel' | 'src' | 'alt' | 'class' | 'style';

interface Element {
  tag: Tag;
  attrs?: [AttrName, string][];
  children?: Node[];
}
type Node = string | Element;

const VOID = new Set<Tag>(['br', 'hr', 'img']);

const SPECIAL = /[&<>"]/;

/**
 * The output. Tags and attribute names come only from the types above; every text and
 * attribute value passes through `escapeHtml` here and nowhere else.
 */
class Html {
  out = '';
  text(t: string): void {
    this.out += SPECIAL.test(t) ? escapeHtml(t) : t;
  }
  open(tag: Tag, attrs?: [AttrName, string][]): void {
    this.out += '<' + tag;
    if (attrs) for (const [name, value] of attrs) this.out += ' ' + name + '="' + escapeHtml(value) + '"';
    this.out += '>';
  }
  close(tag: Tag): void {
    this.out += '</' + tag + '>';
  }
  node(n: Node): void {
    if (typeof n === 'string') return this.text(n);
    this.open(n.tag, n.attrs);
    if (VOID.has(n.tag)) return;
    if (n.children) this.nodes(n.children);
    this.close(n.tag);
  }
  nodes(list: Node[]): void {
    for (const n of list) this.node(n);
  }
}

// Without spreading: a line may hold more nodes than a call takes arguments.
function append(out: Node[], more: Node[]): void {
  for (const n of more) out.push(n);
}

const el = (tag: Tag, children: Node[] = [], attrs?: [AttrName, string][]): Element => ({ tag, attrs, children });

// --- inline conversion --------------------------------------------------------------------------

// Stands for an element inside the text that the emphasis patterns read. Which positions hold an
// element is kept aside, so the same character in the source stays ordinary text.
const SLOT = '\uFFFC';

/** Text and elements in order, read as one string with each element as one SLOT. */
class Run {
  text: string;
  private at: number[] = []; // positions of the elements, ascending
  private els: Element[] = [];
  constructor(nodes: Node[]) {
    const parts: string[] = [];
    let length = 0;
    for (const n of nodes) {
      if (typeof n === 'string') {
        parts.push(n);
        length += n.length;
      } else {
        this.at.push(length);
        this.els.push(n);
        parts.push(SLOT);
        length += 1;
      }
    }
    this.text = parts.join('');
  }
  /** The first element at or after `from`, as an index into the element list. */
  private first(from: number): number {
    let lo = 0;
    let hi = this.at.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.at[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  hasElement(from: number, to: number): boolean {
    const e = this.first(from);
    return e < this.at.length && this.at[e] < to;
  }
  /** The nodes of [from, to), appended to `out`. */
  nodes(from: number, to: number, out: Node[] = []): Node[] {
    let start = from;
    for (let e = this.first(from); e < this.at.length && this.at[e] < to; e++) {
      if (this.at[e] > start) out.push(this.text.slice(start, this.at[e]));
      out.push(this.els[e]);
      start = this.at[e] + 1;
    }
    if (to > start) out.push(this.text.slice(start, to));
    return out;
  }
}

/**
 * The first index at or after a position where a character of a class stands. Asked with
 * positions that never decrease, it reads each character of the text at most once.
 */
class Finder {
  private from = -1;
  private found = -1;
  constructor(
    private readonly text: string,
    private readonly pattern: RegExp, // global
  ) {}
  at(from: number): number {
    if (from > this.found || from < this.from) {
      this.pattern.lastIndex = from;
      const m = this.pattern.exec(this.text);
      this.found = m ? m.index : this.text.length;
    }
    this.from = from;
    return this.found;
  }
}

function imageNode(alt: string, url: string, options: RenderOptions): Node {
  if (!isAllowedUrl(url) || options.imagesAsText) return alt;
  return el('img', [], [
    ['src', url.trim()],
    ['alt', alt],
  ]);
}

// Images: "!", the alt text in brackets (no "]"), the url in parentheses (no ")" or blanks).
function images(text: string, options: RenderOptions): Node[] {
  let i = text.indexOf('![');
  if (i < 0) return [text];
  const out: Node[] = [];
  const close = new Finder(text, /]/g);
  const paren = new Finder(text, /\)/g);
  const blank = new Finder(text, /\s/g);
  let last = 0;
  while (i >= 0) {
    const j = close.at(i + 2);
    const k = j + 1 < text.length && text[j + 1] === '(' ? paren.at(j + 2) : text.length;
    if (k < text.length && k > j + 2 && blank.at(j + 2) >= k) {
      if (i > last) out.push(text.slice(last, i));
      out.push(imageNode(text.slice(i + 2, j), text.slice(j + 2, k), options));
      last = k + 1;
      i = text.indexOf('![', last);
    } else {
      i = text.indexOf('![', i + 1);
    }
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

// Links: the label in brackets (at least one character, no "]"), the url in parentheses (at least
// one character, no ")"). The label may hold images; the url is text only.
function links(nodes: Node[]): Node[] {
  if (!nodes.some((n) => typeof n === 'string' && n.includes('['))) return nodes;
  const run = new Run(nodes);
  const s = run.text;
  let i = s.indexOf('[');
  if (i < 0) return nodes;
  const close = new Finder(s, /]/g);
  const paren = new Finder(s, /\)/g);
  const out: Node[] = [];
  let last = 0;
  while (i >= 0) {
    const j = close.at(i + 1);
    const k = j + 1 < s.length && s[j + 1] === '(' ? paren.at(j + 2) : s.length;
    if (j > i + 1 && k < s.length && k > j + 2) {
      run.nodes(last, i, out);
      const label = run.nodes(i + 1, j);
      const url = s.slice(j + 2, k);
      // An address holding an element is not an address.
      if (!run.hasElement(j + 2, k) && isAllowedUrl(url)) {
        out.push(el('a', label, [
          ['href', url.trim()],
          ['target', '_blank'],
          ['rel', 'noreferrer noopener'],
        ]));
      } else {
        append(out, label);
      }
      last = k + 1;
      i = s.indexOf('[', last);
    } else {
      i = s.indexOf('[', i + 1);
    }
  }
  run.nodes(last, s.length, out);
  return out;
}

interface Emphasis {
  tag: Tag;
  delim: number; // length of the marks on either side
  mark: string; // the mark character, to skip text that cannot match
  into: ReadonlySet<Tag>; // elements the rule also applies inside
  /** Calls `hit` with each match's start and end, left to right, none overlapping. */
  scan: (s: string, hit: (start: number, end: number) => void) => void;
}

// Two marks, one or more characters other than the mark, two marks. Each start reads only up to
// the next mark, so the scan is linear.
function doubled(mark: string) {
  return (s: string, hit: (start: number, end: number) => void) => {
    const pair = mark + mark;
    const next = new Finder(s, new RegExp(mark === '*' ? '\\*' : mark, 'g'));
    for (let p = s.indexOf(pair); p >= 0; ) {
      const q = next.at(p + 2);
      if (q > p + 2 && s[q + 1] === mark) {
        hit(p, q + 2);
        p = s.indexOf(pair, q + 2);
      } else {
        p = s.indexOf(pair, p + 1);
      }
    }
  };
}

const ITALIC_PATTERN = /(^|[^*\p{L}\p{N}_])\*([^*\n]+)\*(?![\p{L}\p{N}_])/gu;

const BOLD: Emphasis = { tag: 'strong', delim: 2, mark: '*', into: new Set(['a']), scan: doubled('*') };
const ITALIC: Emphasis = {
  tag: 'em',
  delim: 1,
  mark: '*',
  into: new Set(['a', 'strong']),
  scan: (s, hit) => {
    // The character before the "*" is part of the match but stays outside the element.
    for (const m of s.matchAll(ITALIC_PATTERN)) hit(m.index + m[1].length, m.index + m[0].length);
  },
};
const STRIKE: Emphasis = { tag: 'del', delim: 2, mark: '~', into: new Set(['a', 'strong', 'em']), scan: doubled('~') };

/**
 * One emphasis rule over a list of nodes, and inside the elements it may nest in. Elements are
 * single characters to the rule, so a match either holds an element whole or not at all.
 */
function emphasis(nodes: Node[], rule: Emphasis): Node[] {
  let marked = false;
  for (const n of nodes) {
    if (typeof n === 'string') marked ||= n.includes(rule.mark);
    else if (n.children && rule.into.has(n.tag)) n.children = emphasis(n.children, rule); // the tree's own nodes
  }
  if (!marked) return nodes;
  const run = new Run(nodes);
  const out: Node[] = [];
  let last = 0;
  rule.scan(run.text, (start, end) => {
    run.nodes(last, start, out);
    out.push(el(rule.tag, run.nodes(start + rule.delim, end - rule.delim)));
    last = end;
  });
  run.nodes(last, run.text.length, out);
  return out;
}

function inlineRest(text: string, options: RenderOptions): Node[] {
  let nodes = links(images(text, options));
  if (text.includes('*')) nodes = emphasis(emphasis(nodes, BOLD), ITALIC);
  if (text.includes('~~')) nodes = emphasis(nodes, STRIKE);
  return nodes;
}

const INLINE_MARK = /[`![*~]/;

/** Inline conversion of one line: code spans (a backtick, one or more characters, a backtick) stay as they are. */
function inlineNodes(line: string, options: RenderOptions, out: Node[] = []): Node[] {
  if (!INLINE_MARK.test(line)) {
    if (line !== '') out.push(line);
    return out;
  }
  let last = 0;
  let i = line.indexOf('`');
  while (i >= 0) {
    const j = line.indexOf('`', i + 1);
    if (j < 0) break;
    if (j === i + 1) {
      i = j;
      continue;
    }
    append(out, inlineRest(line.slice(last, i), options));
    out.push(el('code', [line.slice(i + 1, j)]));
    last = j + 1;
    i = line.indexOf('`', last);
  }
  append(out, inlineRest(line.slice(last), options));
  return out;
}

function writeInline(html: Html, line: string, options: RenderOptions): void {
  if (INLINE_MARK.test(line)) html.nodes(inlineNodes(line, options));
  else html.text(line);
}

/** The inline conversion of one line, as HTML. */
export function inline(line: string, options: RenderOptions = {}): string {
  const html = new Html();
  html.nodes(inlineNodes(line, options));
  return html.out;
}

// --- blocks -------------------------------------------------------------------------------------

/** Table cells of one row: outer pipes dropped, "\|" kept as a literal pipe. */
export function splitCells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  return s.split(/(?<!\\)\|/).map((c) => c.trim().replace(/\\\|/g, '|'));
}

type Align = 'left' | 'right' | 'center' | null;

function alignments(line: string): Align[] | null {
  if (!line.includes('-')) return null;
  const cells = splitCells(line);
  if (cells.length === 0 || !cells.every((c) => /^:?-+:?$/.test(c))) return null;
  return cells.map((c) => {
    const l = c.startsWith(':');
    const r = c.endsWith(':');
    return l && r ? 'center' : l ? 'left' : r ? 'right' : null;
  });
}

function writeTable(html: Html, header: string, align: Align[], rows: string[], options: RenderOptions): void {
  const row = (line: string, tag: 'th' | 'td') => {
    const cells = splitCells(line);
    html.open('tr');
    for (let i = 0; i < align.length; i++) {
      const a = align[i];
      html.open(tag, a ? [['style', `text-align:${a}`]] : undefined);
      if (i < cells.length) writeInline(html, cells[i], options);
      html.close(tag);
    }
    html.close('tr');
  };
  html.open('table');
  html.open('thead');
  row(header, 'th');
  html.close('thead');
  html.open('tbody');
  for (const r of rows) row(r, 'td');
  html.close('tbody');
  html.close('table');
}

/** An element holding lines, each inline-converted, joined with line breaks. */
function writeLines(html: Html, tag: Tag, lines: string[], options: RenderOptions): void {
  html.open(tag);
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) html.open('br');
    writeInline(html, lines[i], options);
  }
  html.close(tag);
}

function writeFence(html: Html, lines: string[], lang: string): void {
  html.open('pre');
  html.open('code', lang !== '' ? [['class', `language-${lang}`]] : undefined);
  html.text(lines.join('\n'));
  html.close('code');
  html.close('pre');
}

export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  const lines = text.split('\n');
  const html = new Html();
  let para: string[] = [];
  let list: { ordered: boolean; items: string[] } | null = null;
  let quote: string[] | null = null;
  let fence: { lang: string; lines: string[] } | null = null;

  // Blocks are written as they close, one line apart.
  const block = () => {
    if (html.out !== '') html.out += '\n';
    return html;
  };
  const closePara = () => {
    if (para.length > 0) writeLines(block(), 'p', para, options);
    para = [];
  };
  const closeList = () => {
    if (list) {
      const tag = list.ordered ? 'ol' : 'ul';
      block().open(tag);
      for (const item of list.items) {
        html.open('li');
        writeInline(html, item, options);
        html.close('li');
      }
      html.close(tag);
    }
    list = null;
  };
  const closeQuote = () => {
    if (quote) writeLines(block(), 'blockquote', quote, options);
    quote = null;
  };
  const closeAll = () => {
    closePara();
    closeList();
    closeQuote();
  };
  const addItem = (ordered: boolean, item: string) => {
    closePara();
    closeQuote();
    if (!list || list.ordered !== ordered) {
      closeList();
      list = { ordered, items: [] };
    }
    list.items.push(item);
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.startsWith('```')) {
      if (fence) {
        writeFence(block(), fence.lines, fence.lang);
        fence = null;
      } else {
        closeAll();
        fence = { lang: line.slice(3).trim(), lines: [] };
      }
      continue;
    }
    if (fence) {
      fence.lines.push(line);
      continue;
    }
    const align = line.includes('|') && i + 1 < lines.length ? alignments(lines[i + 1]) : null;
    if (align) {
      closeAll();
      let j = i + 2;
      while (j < lines.length && lines[j].trim() !== '' && lines[j].includes('|')) j++;
      writeTable(block(), line, align, lines.slice(i + 2, j), options);
      i = j - 1;
      continue;
    }
    // The patterns are tried only where the line's first characters allow them.
    const c = line[0];
    const lead = c !== undefined && /\s/.test(c) ? line.search(/\S/) : 0;
    const f = lead < 0 ? undefined : line[lead];
    let m: RegExpMatchArray | null = null;
    if (c === '#' && (m = line.match(/^(#{1,6})[ \t]+(.*)$/))) {
      closeAll();
      block().node(el(`h${m[1].length}` as Tag, inlineNodes(m[2], options)));
    } else if ((f === '-' || f === '*' || f === '_') && isRule(line)) {
      closeAll();
      block().open('hr');
    } else if (c === '>') {
      closePara();
      closeList();
      (quote ??= []).push(line.slice(line[1] === ' ' ? 2 : 1));
    } else if ((f === '-' || f === '*' || f === '+') && (m = line.match(/^\s*[-*+][ \t]+(.*)$/))) {
      addItem(false, m[1]);
    } else if (f !== undefined && f >= '0' && f <= '9' && (m = line.match(/^\s*\d+[.)][ \t]+(.*)$/))) {
      addItem(true, m[1]);
    } else if (f === undefined) {
      closeAll();
    } else {
      // A plain line after a list or quote starts a paragraph below them, so
      // the blocks come out in the order they were written.
      closeList();
      closeQuote();
      para.push(line);
    }
  }
  if (fence) writeFence(block(), (fence as { lines: string[] }).lines, '');
  closeAll();
  return html.out;
}

/** Three or more of one of "-", "*", "_", with optional blanks around. */
function isRule(line: string): boolean {
  const t = line.trim();
  return t.length >= 3 && /^(-+|\*+|_+)$/.test(t);
}
