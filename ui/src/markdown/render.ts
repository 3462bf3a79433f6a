// The interface's own small Markdown converter. It reads the source as plain text: images and
// links are found first and stand as single characters in the text that the emphasis rules read;
// those rules give nested ranges of that text, and the result is written out through `Html`, the
// one place where text becomes markup, which escapes every text and attribute value it writes and
// takes tag and attribute names only from the fixed types below. No rule ever runs over markup
// that another rule produced, so no nesting of constructs can make a tag or an attribute out of
// the source's characters. Every step is linear in the input: nothing rescans from each of many
// starting points, and no search runs past the stretch it serves more than once.

export function escapeHtml(text: string): string {
  let out = '';
  let last = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const entity = c === 38 ? '&amp;' : c === 60 ? '&lt;' : c === 62 ? '&gt;' : c === 34 ? '&quot;' : null;
    if (entity === null) continue;
    out += text.slice(last, i) + entity;
    last = i + 1;
  }
  return last === 0 ? text : out + text.slice(last);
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

// --- the output ---------------------------------------------------------------------------------

type Tag =
  | 'p' | 'br' | 'h1' | 'h2' | 'h3' | 'h4' | 'h5' | 'h6' | 'hr' | 'blockquote' | 'ul' | 'ol' | 'li'
  | 'pre' | 'code' | 'table' | 'thead' | 'tbody' | 'tr' | 'th' | 'td' | 'a' | 'img' | 'strong' | 'em' | 'del';
type AttrName = 'href' | 'target' | 'rel' | 'src' | 'alt' | 'class' | 'style';
type Attrs = readonly (readonly [AttrName, string])[];

const ATTRS: AttrName[] = ['href', 'target', 'rel', 'src', 'alt', 'class', 'style'];
const ATTR_START = Object.fromEntries(ATTRS.map((a) => [a, ` ${a}="`])) as Record<AttrName, string>;

function decoderFor(label: string): TextDecoder | null {
  try {
    return new TextDecoder(label);
  } catch {
    return null;
  }
}
const utf16 = decoderFor('utf-16le');
const utf8 = decoderFor('utf-8');

/**
 * Character codes as a string. The UTF-16 decoder would turn a lone surrogate into a replacement
 * character; text that may hold one is copied code unit by code unit instead.
 */
function charsToString(chars: Uint16Array, surrogates: boolean): string {
  if (!surrogates && utf16) return utf16.decode(chars);
  let s = '';
  for (let i = 0; i < chars.length; i += 4096) {
    s += String.fromCharCode.apply(null, chars.subarray(i, Math.min(i + 4096, chars.length)) as unknown as number[]);
  }
  return s;
}

// The markup is written into a small buffer that becomes a string each time it fills.
const CHUNK = 1 << 15;
// Room beyond a chunk for one piece of our own markup or one entity.
const SLACK = 256;

const sharedChars = new Uint16Array(CHUNK + SLACK);
const sharedBytes = new Uint8Array(CHUNK + SLACK);

// The fixed markup of a link after its address.
const LINK_END = '" target="_blank" rel="noreferrer noopener">';

/**
 * The output. Tags and attribute names come only from the types above; every text and
 * attribute value passes through `text` here and is escaped there, and nowhere else.
 *
 * The markup is written as character codes into one small buffer, turned into a string whenever
 * it fills, and the strings are joined once at the end: a hostile text makes hundreds of thousands
 * of small pieces, and joining that many strings (or keeping them as objects) costs far more than
 * copying their characters, while a buffer as large as the whole markup costs fresh memory for
 * every render.
 */
class Html {
  // Renders never overlap, so one pair of buffers serves them all.
  private readonly buf = sharedChars;
  private readonly bytes = sharedBytes;
  private n = 0;
  private wide = false; // the buffer holds a character beyond ASCII
  private surrogates = false;
  private readonly parts: string[] = [];
  private written = false;

  /** The buffer as a string, and the buffer emptied. */
  private flush(): void {
    const n = this.n;
    if (n === 0) return;
    const all = this.buf.subarray(0, n);
    // Markup is mostly ASCII, which reads fastest as bytes.
    if (!this.wide && utf8) {
      this.bytes.set(all);
      this.parts.push(utf8.decode(this.bytes.subarray(0, n)));
    } else {
      this.parts.push(charsToString(all, this.surrogates));
    }
    this.n = 0;
    this.wide = false;
    this.surrogates = false;
  }
  /** Markup of our own: only the fixed tag and attribute names reach here. */
  private markup(s: string): void {
    if (this.n + s.length > this.buf.length) this.flush();
    const buf = this.buf;
    let n = this.n;
    for (let i = 0; i < s.length; i++) buf[n++] = s.charCodeAt(i);
    this.n = n;
    this.written = true;
  }
  /** The characters of `s` from `from` to `to`, escaped. */
  text(s: string, from = 0, to = s.length): void {
    if (to <= from) return;
    this.written = true;
    const buf = this.buf;
    const full = buf.length - SLACK;
    let n = this.n;
    let wide = false;
    let surrogates = false;
    for (let i = from; i < to; i++) {
      if (n >= full) {
        this.n = n;
        if (wide) this.wide = true;
        if (surrogates) this.surrogates = true;
        this.flush();
        n = 0;
        wide = surrogates = false;
      }
      // The four characters that markup gives a meaning to are written as entities.
      const c = s.charCodeAt(i);
      if (c <= 62) {
        if (c === 38) {
          buf[n] = 38; buf[n + 1] = 97; buf[n + 2] = 109; buf[n + 3] = 112; buf[n + 4] = 59; // &amp;
          n += 5;
          continue;
        } else if (c === 60 || c === 62) {
          buf[n] = 38; buf[n + 1] = c === 60 ? 108 : 103; buf[n + 2] = 116; buf[n + 3] = 59; // &lt; &gt;
          n += 4;
          continue;
        } else if (c === 34) {
          buf[n] = 38; buf[n + 1] = 113; buf[n + 2] = 117; buf[n + 3] = 111; buf[n + 4] = 116; buf[n + 5] = 59; // &quot;
          n += 6;
          continue;
        }
      } else if (c >= 128) {
        wide = true;
        if (c >= 0xd800 && c <= 0xdfff) surrogates = true;
      }
      buf[n++] = c;
    }
    this.n = n;
    if (wide) this.wide = true;
    if (surrogates) this.surrogates = true;
  }
  open(tag: Tag, attrs?: Attrs): void {
    if (!attrs) return this.tag(60 /* < */, tag, 62 /* > */);
    this.tag(60, tag, 0);
    for (let i = 0; i < attrs.length; i++) {
      this.markup(ATTR_START[attrs[i][0]]);
      this.text(attrs[i][1]);
      this.markup('"');
    }
    this.markup('>');
  }
  /** A link's opening tag, leading to `href` in a new window without referrer. */
  openLink(href: string): void {
    this.markup('<a href="');
    this.text(href);
    this.markup(LINK_END);
  }
  image(src: string, alt: string): void {
    this.markup('<img src="');
    this.text(src);
    this.markup('" alt="');
    this.text(alt);
    this.markup('">');
  }
  close(tag: Tag): void {
    this.tag(47 /* / */, tag, 62);
  }
  /** "<" and `before` (unless 60), the tag's name, then `after` (unless 0). */
  private tag(before: number, tag: Tag, after: number): void {
    if (this.n + 16 > this.buf.length) this.flush();
    const buf = this.buf;
    let n = this.n;
    buf[n++] = 60;
    if (before !== 60) buf[n++] = before;
    for (let i = 0; i < tag.length; i++) buf[n++] = tag.charCodeAt(i);
    if (after !== 0) buf[n++] = after;
    this.n = n;
    this.written = true;
  }
  /** Between two blocks. */
  newline(): void {
    if (this.written) this.markup('\n');
  }
  html(): string {
    this.flush();
    const parts = this.parts;
    return parts.length === 0 ? '' : parts.length === 1 ? parts[0] : parts.join('');
  }
}

// --- inline conversion --------------------------------------------------------------------------

// Stands for an image or a link inside the text that the later rules read. Which positions hold
// one is kept aside, so the same character in the source stays ordinary text.
const SLOT = '\uFFFC';

interface Image {
  src: string;
  alt: string;
}
interface Link {
  href: string;
  // The label: the part [from, to) of a level, made into a level of its own only when written.
  of: Level;
  from: number;
  to: number;
}
type Item = Image | Link;

/** Text in which images and links stand as one SLOT each, with the positions of those. */
interface Level {
  text: string;
  at: Int32Array; // ascending
  items: Item[];
}

const NO_NUMBERS = new Int32Array(0);
const NO_ITEMS: never[] = [];
const plain = (text: string): Level => ({ text, at: NO_NUMBERS, items: NO_ITEMS });

/** The index of the first of the ascending positions at or after `from`. */
function firstAt(at: Int32Array, from: number): number {
  let lo = 0;
  let hi = at.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (at[mid] < from) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The part [from, to) of a level, with the images and links in it. */
function part(level: Level, from: number, to: number): Level {
  const text = level.text.slice(from, to);
  const first = firstAt(level.at, from);
  let end = first;
  while (end < level.at.length && level.at[end] < to) end++;
  if (first === end) return plain(text);
  const at = new Int32Array(end - first);
  for (let e = first; e < end; e++) at[e - first] = level.at[e] - from;
  return { text, at, items: level.items.slice(first, end) };
}

/** Where pieces of text and of Levels go, in order. */
interface Sink {
  text(t: string): void;
  item(item: Item): void;
  copy(level: Level, from: number, to: number): void;
}

/**
 * Writes the pieces straight out, for text that holds no emphasis marks: the Level they would
 * make is only ever written as it stands, and joining a Level of many small pieces costs more.
 */
class Direct implements Sink {
  constructor(private readonly html: Html) {}
  text(t: string): void {
    this.html.text(t);
  }
  item(item: Item): void {
    writeItem(this.html, item, false, false);
  }
  copy(level: Level, from: number, to: number): void {
    let start = from;
    for (let e = firstAt(level.at, from); e < level.at.length && level.at[e] < to; e++) {
      this.html.text(level.text, start, level.at[e]);
      this.item(level.items[e]);
      start = level.at[e] + 1;
    }
    this.html.text(level.text, start, to);
  }
}

const spare = new Uint16Array(1 << 12);
const NO_CHARS = new Uint16Array(0);
let spareTaken = false;

/**
 * Builds a Level from pieces of text and of other Levels. The characters are copied into one
 * buffer and become a string once: a long line makes hundreds of thousands of pieces.
 */
class LevelBuilder implements Sink {
  private buf = NO_CHARS;
  private length = 0;
  private surrogates = false;
  private at = NO_NUMBERS;
  private count = 0;
  private items: Item[] = [];
  // The only piece so far, when it is a whole level: a level that the rule left as it was is
  // given back without a copy.
  private whole: Level | null = null;
  /** `size`: about how long the level will be. */
  constructor(private readonly size: number) {}
  /** The buffer, made when the first characters are copied: a rule that matched nothing needs none. */
  private take(): void {
    // Lines are mostly short: one buffer serves them all, while no other builder has it.
    if (!spareTaken && this.size + 16 <= spare.length) {
      this.buf = spare;
      spareTaken = true;
    } else {
      this.buf = new Uint16Array(this.size + 16);
    }
  }
  text(t: string): void {
    if (this.isEmpty()) {
      this.whole = plain(t);
      return;
    }
    this.unwhole();
    this.chars(t, 0, t.length);
  }
  private isEmpty(): boolean {
    return this.length === 0 && this.count === 0 && this.whole === null;
  }
  private unwhole(): void {
    const whole = this.whole;
    if (!whole) return;
    this.whole = null;
    this.append(whole, 0, whole.text.length);
  }
  private chars(t: string, from: number, to: number): void {
    if (this.buf === NO_CHARS) this.take();
    if (this.length + (to - from) > this.buf.length) {
      const bigger = new Uint16Array(Math.max(this.buf.length * 2, this.length + (to - from)));
      bigger.set(this.buf.subarray(0, this.length));
      this.buf = bigger;
    }
    const buf = this.buf;
    let n = this.length;
    let surrogates = false;
    for (let i = from; i < to; i++) {
      const c = t.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdfff) surrogates = true;
      buf[n++] = c;
    }
    this.length = n;
    if (surrogates) this.surrogates = true;
  }
  private mark(position: number, item: Item): void {
    if (this.count === this.at.length) {
      const bigger = new Int32Array(Math.max(this.at.length * 2, 16));
      bigger.set(this.at);
      this.at = bigger;
    }
    this.at[this.count++] = position;
    this.items.push(item);
  }
  item(item: Item): void {
    this.unwhole();
    this.mark(this.length, item);
    this.text(SLOT);
  }
  /** The part [from, to) of a level. */
  copy(level: Level, from: number, to: number): void {
    if (to <= from) return;
    if (from === 0 && to === level.text.length && this.isEmpty()) {
      this.whole = level;
      return;
    }
    this.unwhole();
    this.append(level, from, to);
  }
  private append(level: Level, from: number, to: number): void {
    for (let e = firstAt(level.at, from); e < level.at.length && level.at[e] < to; e++) {
      this.mark(this.length + level.at[e] - from, level.items[e]);
    }
    this.chars(level.text, from, to);
  }
  done(): Level {
    if (this.whole) {
      if (this.buf === spare) spareTaken = false;
      return this.whole;
    }
    const text = charsToString(this.buf.subarray(0, this.length), this.surrogates);
    if (this.buf === spare) spareTaken = false;
    return { text, at: this.at.subarray(0, this.count), items: this.items };
  }
}

/**
 * The first index at or after a position where a character of a class stands (the text's length
 * when none does). Asked with positions that never decrease, it reads each character at most once.
 */
class Finder {
  private from = -1;
  private found = -1;
  constructor(private readonly find: (from: number) => number) {}
  at(from: number): number {
    if (from > this.found || from < this.from) this.found = this.find(from);
    this.from = from;
    return this.found;
  }
}

/** A Finder for one character. */
function finder(text: string, c: string): Finder {
  return new Finder((from) => {
    const i = text.indexOf(c, from);
    return i < 0 ? text.length : i;
  });
}

const BLANK = /\s/;

/** A Finder for blanks, as "\s" knows them. */
function blanks(text: string): Finder {
  return new Finder((from) => {
    for (let i = from; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 32 || (c >= 9 && c <= 13) || (c >= 0xa0 && BLANK.test(text[i]))) return i;
    }
    return text.length;
  });
}

// Images: "!", the alt text in brackets (no "]"), the url in parentheses (no ")" or blanks).
function images(text: string, options: RenderOptions): Level {
  let i = text.indexOf('![');
  if (i < 0) return plain(text);
  const out = new LevelBuilder(text.length);
  const close = finder(text, ']');
  const paren = finder(text, ')');
  const blank = blanks(text);
  let last = 0;
  while (i >= 0) {
    const j = close.at(i + 2);
    const k = j + 1 < text.length && text[j + 1] === '(' ? paren.at(j + 2) : text.length;
    if (k < text.length && k > j + 2 && blank.at(j + 2) >= k) {
      if (i > last) out.text(text.slice(last, i));
      const alt = text.slice(i + 2, j);
      const url = text.slice(j + 2, k);
      if (!isAllowedUrl(url) || options.imagesAsText) out.text(alt);
      else out.item({ src: url.trim(), alt });
      last = k + 1;
      i = text.indexOf('![', last);
    } else {
      i = text.indexOf('![', i + 1);
    }
  }
  if (last < text.length) out.text(text.slice(last));
  return out.done();
}

// Links: the label in brackets (at least one character, no "]"), the url in parentheses (at least
// one character, no ")"). The label may hold images; the url is text only.
function links(level: Level, out: Sink): void {
  const s = level.text;
  const close = finder(s, ']');
  const paren = finder(s, ')');
  let i = s.indexOf('[');
  let last = 0;
  while (i >= 0) {
    const j = close.at(i + 1);
    const k = j + 1 < s.length && s[j + 1] === '(' ? paren.at(j + 2) : s.length;
    if (j > i + 1 && k < s.length && k > j + 2) {
      out.copy(level, last, i);
      const url = s.slice(j + 2, k);
      // An address holding an image is not an address.
      const e = firstAt(level.at, j + 2);
      if (!(e < level.at.length && level.at[e] < k) && isAllowedUrl(url)) {
        out.item({ href: url.trim(), of: level, from: i + 1, to: j });
      } else {
        out.copy(level, i + 1, j);
      }
      last = k + 1;
      i = s.indexOf('[', last);
    } else {
      i = s.indexOf('[', i + 1);
    }
  }
  out.copy(level, last, s.length);
}

// The emphasis rules. Each runs over a level's text, in which the elements of the rules before it
// count as one character each; they give ranges of the text, and the ranges of all rules nest.
// `skip` holds ranges [start, end) in pairs, ascending, that the rule sees as one plain character.

/** Ranges [start, end) as pairs of numbers, kept in a typed array that grows. */
class Ranges {
  r = NO_NUMBERS; // made when the first range is added
  length = 0;
  add(start: number, end: number): void {
    if (this.length + 2 > this.r.length) {
      const bigger = new Int32Array(Math.max(this.r.length * 2, 16));
      bigger.set(this.r);
      this.r = bigger;
    }
    this.r[this.length++] = start;
    this.r[this.length++] = end;
  }
  /** Emptied for another level; a large array is let go rather than kept for later lines. */
  reset(): this {
    this.length = 0;
    if (this.r.length > 1 << 14) this.r = NO_NUMBERS;
    return this;
  }
  /** Pair `i` of `from` (an index into its numbers) added. */
  addFrom(from: Ranges, i: number): void {
    this.add(from.r[i], from.r[i + 1]);
  }
}
const NO_RANGES = new Ranges();

/**
 * Where a rule's reading resumes after a position: the end of the skipped range holding it, or the
 * position itself. Asked with positions that do not decrease, it walks the ranges once.
 */
class Skips {
  private k = 0; // the first range that does not end at or before the last position asked
  constructor(private readonly ranges: Ranges) {}
  end(x: number): number {
    const r = this.ranges.r;
    const count = this.ranges.length >> 1;
    if (this.k > 0 && x < r[2 * this.k - 1]) {
      // Asked further back: find the first range ending after x again.
      let lo = 0;
      let hi = this.k;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (r[2 * mid + 1] <= x) lo = mid + 1;
        else hi = mid;
      }
      this.k = lo;
    }
    while (this.k < count && r[2 * this.k + 1] <= x) this.k++;
    return this.k < count && r[2 * this.k] <= x ? r[2 * this.k + 1] : x;
  }
}

// Without ranges a Skips never changes, so one serves every rule.
const NO_SKIPS = new Skips(NO_RANGES);
const skips = (r: Ranges): Skips => (r.length === 0 ? NO_SKIPS : new Skips(r));

interface Marks {
  pairs: Finder;
  marks: Finder;
}
const marksOf = (s: string, mark: string): Marks => ({ pairs: finder(s, mark + mark), marks: finder(s, mark) });

/**
 * Two marks, one or more characters other than the mark, two marks, within [from, to). Each
 * start reads only up to the next mark, so the scan is linear.
 */
function doubled(
  s: string,
  mark: string,
  from: number,
  to: number,
  skip: Ranges,
  hit: Ranges,
  // Shared by calls over ranges that come in ascending order, so that no search reads past a
  // range's end more than once for all of them.
  find: Marks = marksOf(s, mark),
): void {
  const pairs = skips(skip);
  const after = skips(skip);
  const marks = skips(skip);
  const closing = skips(skip);
  const nextPair = (x: number): number => {
    for (;;) {
      const p = find.pairs.at(x);
      if (p + 1 >= to) return -1;
      const e = pairs.end(p);
      if (e === p && after.end(p + 1) === p + 1) return p;
      x = e === p ? p + 1 : e;
    }
  };
  const nextMark = (x: number): number => {
    for (;;) {
      const m = find.marks.at(x);
      if (m >= to) return to;
      const e = marks.end(m);
      if (e === m) return m;
      x = e;
    }
  };
  for (let p = nextPair(from); p >= 0; ) {
    const q = nextMark(p + 2);
    if (q > p + 2 && q + 1 < to && s[q + 1] === mark && closing.end(q + 1) === q + 1) {
      hit.add(p, q + 2);
      p = nextPair(q + 2);
    } else {
      p = nextPair(p + 1);
    }
  }
}

const WORD = /[\p{L}\p{N}_]/u;

/** Whether the code point at `x` is a letter, a digit or "_". */
function isWord(s: string, x: number): boolean {
  if (x < 0 || x >= s.length) return false;
  const c = s.charCodeAt(x);
  if (c < 128) return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
  return WORD.test(String.fromCodePoint(s.codePointAt(x)!));
}

/**
 * A "*" that does not follow a "*", a letter, a digit or "_" (or begins the text), one or more
 * characters other than "*" and line breaks, a "*" not followed by a letter, a digit or "_".
 * Ranges in `skip` are bold elements.
 */
function italics(s: string, skip: Ranges, hit: Ranges): void {
  const n = s.length;
  const starSkips = skips(skip);
  const stopSkips = skips(skip);
  const beforeSkips = skips(skip);
  const nextStar = (x: number): number => {
    for (;;) {
      const m = s.indexOf('*', x);
      if (m < 0) return n;
      const e = starSkips.end(m);
      if (e === m) return m;
      x = e;
    }
  };
  const stars = finder(s, '*');
  const breaks = finder(s, '\n');
  const nextStop = (x: number): number => {
    for (;;) {
      const m = Math.min(stars.at(x), breaks.at(x));
      if (m >= n) return n;
      const e = stopSkips.end(m);
      if (e === m) return m;
      x = e;
    }
  };
  const before = (o: number): number => {
    const c = s.charCodeAt(o - 1);
    return c >= 0xdc00 && c <= 0xdfff && o >= 2 && s.charCodeAt(o - 2) >= 0xd800 && s.charCodeAt(o - 2) <= 0xdbff ? o - 2 : o - 1;
  };
  for (let o = nextStar(0); o < n; ) {
    // What stands before: the start of the text, a bold element, or a character.
    const opens = o === 0 || beforeSkips.end(o - 1) !== o - 1 || (s.charCodeAt(o - 1) !== 42 && !isWord(s, before(o)));
    if (opens) {
      const c = nextStop(o + 1);
      if (c < n && c > o + 1 && s.charCodeAt(c) === 42 && !isWord(s, c + 1)) {
        hit.add(o, c + 1);
        o = nextStar(c + 1);
        continue;
      }
    }
    o = nextStar(o + 1);
  }
}

// What happens at a position of a level's text, written while walking it.
const OPEN_STRONG = 1;
const OPEN_EM = 2;
const OPEN_DEL = 3;
const CLOSE_STRONG = 4;
const CLOSE_EM = 5;
const CLOSE_DEL = 6;
const EVENT_TAG: Tag[] = ['p', 'strong', 'em', 'del', 'strong', 'em', 'del'];
const EVENT_MARKS = [0, 2, 1, 2, 2, 1, 2];

// The events of the levels being written, one stretch per level (a link's label is written
// while its line is).
let events = new Int32Array(1 << 12);
let eventsTop = 0;

/**
 * Renders run one at a time and call nothing outside this module, so when one starts, every
 * buffer shared between renders is free (even if an earlier render was cut short by an error).
 */
// What is left of the fill that one render may still write (see `writeTable`).
const FILL_PER_RENDER = 1 << 20;
let fillLeft = FILL_PER_RENDER;

function startRender(): void {
  eventsTop = 0;
  fillLeft = FILL_PER_RENDER;
  spareTaken = false;
}

function writeItem(html: Html, item: Item, star: boolean, tilde: boolean): void {
  if ('src' in item) return html.image(item.src, item.alt);
  html.openLink(item.href);
  writeLevel(html, part(item.of, item.from, item.to), star, tilde);
  html.close('a');
}

const BOLD = new Ranges();
const ITALIC = new Ranges();
const DEL = new Ranges();
const TOP = new Ranges();
const INNER = new Ranges();

/** Bold, italic and strikethrough over a level, and the level written out. */
function writeLevel(html: Html, level: Level, star: boolean, tilde: boolean): void {
  const s = level.text;
  const n = s.length;
  // The flags say whether the whole segment holds the marks; labels are read with the same flags.
  const stars = star && s.includes('*');
  const tildes = tilde && s.includes('~~');
  if (!stars && !tildes && level.at.length === 0) {
    html.text(s);
    return;
  }
  // The ranges are read into the events below before anything is written, so one set serves every level.
  const bold = BOLD.reset();
  const italic = ITALIC.reset();
  if (stars) {
    if (s.includes('**')) doubled(s, '*', 0, n, NO_RANGES, bold);
    italics(s, bold, italic);
  }
  const del = DEL.reset();
  if (tildes) {
    // Strikethrough reads the level with bold and italic elements as one character, and inside each.
    // Without italic elements the bold ones are the level's only elements.
    let top = bold;
    if (italic.length > 0) {
      top = TOP.reset();
      const inner = INNER.reset();
      const b = bold.r;
      let k = 0;
      const inItalic = marksOf(s, '~');
      for (let i = 0; i < italic.length; i += 2) {
        const p = italic.r[i];
        const q = italic.r[i + 1];
        for (; k < bold.length && b[k] < p; k += 2) top.addFrom(bold, k);
        inner.length = 0;
        for (; k < bold.length && b[k] < q; k += 2) inner.addFrom(bold, k);
        if (inItalic.pairs.at(p + 1) + 1 < q - 1) doubled(s, '~', p + 1, q - 1, inner, del, inItalic);
        top.add(p, q);
      }
      for (; k < bold.length; k += 2) top.addFrom(bold, k);
    }
    const inBold = bold.length > 0 ? marksOf(s, '~') : null;
    for (let i = 0; inBold && i < bold.length; i += 2) {
      const p = bold.r[i] + 2;
      const q = bold.r[i + 1] - 2;
      if (inBold.pairs.at(p) + 1 < q) doubled(s, '~', p, q, NO_RANGES, del, inBold);
    }
    doubled(s, '~', 0, n, top, del);
  }
  if (bold.length === 0 && italic.length === 0 && del.length === 0 && level.at.length === 0) {
    html.text(s);
    return;
  }
  const base = eventsTop;
  if (base + n > events.length) {
    const bigger = new Int32Array(Math.max(events.length * 2, base + n));
    bigger.set(events.subarray(0, base));
    events = bigger;
  }
  eventsTop = base + n;
  events.fill(0, base, base + n);
  const mark = (list: Ranges, open: number, close: number, marks: number) => {
    const r = list.r;
    for (let i = 0; i < list.length; i += 2) {
      events[base + r[i]] = open;
      events[base + r[i + 1] - marks] = close;
    }
  };
  mark(bold, OPEN_STRONG, CLOSE_STRONG, 2);
  mark(italic, OPEN_EM, CLOSE_EM, 1);
  mark(del, OPEN_DEL, CLOSE_DEL, 2);
  for (let e = 0; e < level.at.length; e++) events[base + level.at[e]] = -(e + 1);
  let last = 0;
  for (let x = 0; x < n; x++) {
    const ev = events[base + x];
    if (ev === 0) continue;
    html.text(s, last, x);
    if (ev < 0) {
      writeItem(html, level.items[-ev - 1], star, tilde);
      last = x + 1;
    } else {
      if (ev <= OPEN_DEL) html.open(EVENT_TAG[ev]);
      else html.close(EVENT_TAG[ev]);
      last = x + EVENT_MARKS[ev];
    }
  }
  html.text(s, last, n);
  eventsTop = base;
}

function writeRest(html: Html, text: string, options: RenderOptions): void {
  const star = text.includes('*');
  const tilde = text.includes('~~');
  if (!text.includes('[')) return writeLevel(html, plain(text), star, tilde);
  const withImages = images(text, options);
  if (!star && !tilde) return links(withImages, new Direct(html));
  const level = new LevelBuilder(withImages.text.length);
  links(withImages, level);
  writeLevel(html, level.done(), star, tilde);
}

/** Whether `s` holds, from `from` to `to`, a character that starts an inline construct: "`", "!", "[", "*" or "~". */
function hasInlineMark(s: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) {
    const c = s.charCodeAt(i);
    if (c === 96 || c === 33 || c === 91 || c === 42 || c === 126) return true;
  }
  return false;
}

/** Inline conversion of one line: code spans (a backtick, one or more characters, a backtick) stay as they are. */
function writeInline(html: Html, line: string, options: RenderOptions): void {
  writeInlineOf(html, line, 0, line.length, options);
}

/** Inline conversion of the line that `s` holds from `from` to `to`; a line without marks is written in place. */
function writeInlineOf(html: Html, s: string, from: number, to: number, options: RenderOptions): void {
  if (!hasInlineMark(s, from, to)) return html.text(s, from, to);
  const line = from === 0 && to === s.length ? s : s.slice(from, to);
  let last = 0;
  let i = line.indexOf('`');
  while (i >= 0) {
    const j = line.indexOf('`', i + 1);
    if (j < 0) break;
    if (j === i + 1) {
      i = j;
      continue;
    }
    writeRest(html, line.slice(last, i), options);
    html.open('code');
    html.text(line, i + 1, j);
    html.close('code');
    last = j + 1;
    i = line.indexOf('`', last);
  }
  writeRest(html, line.slice(last), options);
}

/** The inline conversion of one line, as HTML. */
export function inline(line: string, options: RenderOptions = {}): string {
  startRender();
  const html = new Html();
  writeInline(html, line, options);
  return html.html();
}

// --- blocks -------------------------------------------------------------------------------------

type Align = 'left' | 'right' | 'center' | null;

/**
 * The alignment of each column if `line` is a table's alignment row: cells between pipes (the
 * outer ones dropped) each made of dashes with an optional colon at either end. Read in place: a
 * long row makes no string per cell.
 */
function alignments(line: string): Align[] | null {
  // A backslash can only stand in a cell that is not dashes and colons.
  if (!line.includes('-') || line.includes('\\')) return null;
  let a = 0;
  let b = line.length;
  while (a < b && isBlank(line.charCodeAt(a))) a++;
  while (b > a && isBlank(line.charCodeAt(b - 1))) b--;
  if (a < b && line.charCodeAt(a) === 124 /* | */) a++;
  if (b > a && line.charCodeAt(b - 1) === 124) b--;
  const out: Align[] = [];
  for (let i = a; ; ) {
    let j = line.indexOf('|', i);
    if (j < 0 || j > b) j = b;
    let s = i;
    let e = j;
    while (s < e && isBlank(line.charCodeAt(s))) s++;
    while (e > s && isBlank(line.charCodeAt(e - 1))) e--;
    const left = s < e && line.charCodeAt(s) === 58; /* : */
    if (left) s++;
    const right = e > s && line.charCodeAt(e - 1) === 58;
    if (right) e--;
    if (e <= s) return null;
    for (let k = s; k < e; k++) if (line.charCodeAt(k) !== 45 /* - */) return null;
    out.push(left && right ? 'center' : left ? 'left' : right ? 'right' : null);
    if (j >= b) return out;
    i = j + 1;
  }
}

/** Whether a character is one that `trim` removes. */
function isBlank(c: number): boolean {
  return c === 32 || (c >= 9 && c <= 13) || (c >= 0xa0 && BLANK.test(String.fromCharCode(c)));
}

// Cells are read in place (outer pipes dropped, "\\|" a literal pipe), so that a long table makes
// no string per cell: a cell is copied out only when it holds inline marks or an escaped pipe.
function writeCell(html: Html, line: string, from: number, to: number, options: RenderOptions): void {
  while (from < to && isBlank(line.charCodeAt(from))) from++;
  while (to > from && isBlank(line.charCodeAt(to - 1))) to--;
  if (to <= from) return;
  let plain = true;
  for (let i = from; i < to && plain; i++) {
    const c = line.charCodeAt(i);
    plain = !(c === 96 || c === 33 || c === 91 || c === 42 || c === 126 || c === 92);
  }
  if (plain) return html.text(line, from, to);
  const cell = line.slice(from, to);
  writeInline(html, cell.includes('\\|') ? cell.replaceAll('\\|', '|') : cell, options);
}

/**
 * One table row, the line of `text` from `from` to `to`, cut or filled to the number of columns.
 * Filling is paid from `budget`, in characters of markup, and stops when it runs out; what is
 * left is returned.
 */
function writeRow(html: Html, text: string, from: number, to: number, tag: 'th' | 'td', style: (Attrs | undefined)[], options: RenderOptions, budget: number): number {
  let a = from;
  let b = to;
  while (a < b && isBlank(text.charCodeAt(a))) a++;
  while (b > a && isBlank(text.charCodeAt(b - 1))) b--;
  if (a < b && text.charCodeAt(a) === 124 /* | */) a++;
  if (b > a && text.charCodeAt(b - 1) === 124 && !(b - 2 >= a && text.charCodeAt(b - 2) === 92 /* \ */)) b--;
  html.open('tr');
  let col = 0;
  for (let start = a, i = a; col < style.length; i++) {
    if (i < b && (text.charCodeAt(i) !== 124 || (i > a && text.charCodeAt(i - 1) === 92))) continue;
    html.open(tag, style[col++]);
    writeCell(html, text, start, i, options);
    html.close(tag);
    if (i >= b) break;
    start = i + 1;
  }
  for (; col < style.length; col++) {
    const cost = 9 + (style[col] ? 26 : 0);
    if (cost > budget) break;
    budget -= cost;
    html.open(tag, style[col]);
    html.close(tag);
  }
  html.close('tr');
  return budget;
}

/** The lines of a text, read one after another without cutting the text into strings. */
class Lines {
  /** The current line is text[start, end); `end` is the text's length for the last line. */
  start = 0;
  end = -1;
  private pipe = -1; // the first "|" at or after `start`, or the text's length
  constructor(readonly text: string) {}
  /** Moves to the next line; false after the last. */
  next(): boolean {
    if (this.end >= this.text.length) return false;
    this.start = this.end + 1;
    const e = this.text.indexOf('\n', this.start);
    this.end = e < 0 ? this.text.length : e;
    return true;
  }
  get last(): boolean {
    return this.end >= this.text.length;
  }
  /** Moves back to the earlier line `text[start, end)`. */
  back(start: number, end: number): void {
    this.start = start;
    this.end = end;
    this.pipe = -1;
  }
  /** Whether the current line holds a "|". */
  hasPipe(): boolean {
    if (this.pipe < this.start) {
      const p = this.text.indexOf('|', this.start);
      this.pipe = p < 0 ? this.text.length : p;
    }
    return this.pipe < this.end;
  }
  /** The line after the current one (the current line must not be the last). */
  following(): string {
    const e = this.text.indexOf('\n', this.end + 1);
    return this.text.slice(this.end + 1, e < 0 ? this.text.length : e);
  }
}

/**
 * A table whose header is the current line, over the alignment row and the rows holding a "|"
 * that follow; the lines are left at the table's last row.
 *
 * Short rows are filled with empty cells to the number of columns, but a few characters of source
 * could otherwise ask for any number of them (a long alignment row over many one-character rows
 * makes output that grows with the product of the two): the fill of a table is limited to sixteen
 * characters of markup for each character of its source, which ordinary tables never reach, and
 * all the tables of one text together fill with at most 1 Mi characters (about 116,000 empty
 * cells): so many empty cells would only stall the page that shows them.
 */
function writeTable(html: Html, align: Align[], lines: Lines, options: RenderOptions): void {
  const style = align.map((a): Attrs | undefined => (a ? [['style', `text-align:${a}`]] : undefined));
  const text = lines.text;
  const headFrom = lines.start;
  const headTo = lines.end;
  lines.next(); // the alignment row
  // Every line of the table pays in; the rows are read before they are written.
  let budget = 16 * (headTo - headFrom + 1) + 16 * (lines.end - lines.start + 1);
  const rowsFrom = lines.end + 1;
  let rowsTo = rowsFrom - 1; // the end of the last row
  while (!lines.last) {
    const { start, end } = lines;
    lines.next();
    if (!lines.hasPipe()) {
      lines.back(start, end); // not a row: the table ends on the line before it
      break;
    }
    budget += 16 * (lines.end - lines.start + 1);
    rowsTo = lines.end;
  }
  budget = Math.min(budget, fillLeft);
  const paid = budget;
  html.open('table');
  html.open('thead');
  budget = writeRow(html, text, headFrom, headTo, 'th', style, options, budget);
  html.close('thead');
  html.open('tbody');
  for (let r = rowsFrom; r < rowsTo; ) {
    const e = text.indexOf('\n', r);
    const end = e < 0 || e > rowsTo ? rowsTo : e;
    budget = writeRow(html, text, r, end, 'td', style, options, budget);
    r = end + 1;
  }
  html.close('tbody');
  html.close('table');
  fillLeft -= paid - budget;
}

export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  startRender();
  const html = new Html();
  // The paragraph, list or quote being written, if any: a line that continues another kind of
  // block closes it first, so at most one is open and its lines can be written as they come.
  let open: 'p' | 'ul' | 'ol' | 'blockquote' | null = null;
  // An open fence: its language and where its first line starts.
  let fence: { lang: string; from: number } | null = null;

  // Blocks are written one line apart.
  const block = () => {
    html.newline();
    return html;
  };
  const closeAll = () => {
    if (open) html.close(open);
    open = null;
  };
  // A paragraph or quote line: lines of one block are joined with line breaks.
  const addLine = (tag: 'p' | 'blockquote', from: number, to: number) => {
    if (open === tag) {
      html.open('br');
    } else {
      closeAll();
      block().open(tag);
      open = tag;
    }
    writeInlineOf(html, text, from, to, options);
  };
  const addItem = (tag: 'ul' | 'ol', from: number, to: number) => {
    if (open !== tag) {
      closeAll();
      block().open(tag);
      open = tag;
    }
    html.open('li');
    writeInlineOf(html, text, from, to, options);
    html.close('li');
  };
  // The fence's lines, as they stand, up to `to`.
  const writeFence = (from: number, to: number, lang: string) => {
    block().open('pre');
    html.open('code', lang !== '' ? [['class', `language-${lang}`]] : undefined);
    html.text(text, from, to);
    html.close('code');
    html.close('pre');
  };

  const lines = new Lines(text);
  while (lines.next()) {
    const { start, end } = lines;
    if (text.startsWith('```', start)) {
      if (fence) {
        writeFence(fence.from, start - 1, fence.lang);
        fence = null;
      } else {
        closeAll();
        fence = { lang: text.slice(start + 3, end).trim(), from: end + 1 };
      }
      continue;
    }
    if (fence) continue;
    const align = !lines.last && lines.hasPipe() ? alignments(lines.following()) : null;
    if (align) {
      closeAll();
      writeTable(block(), align, lines, options);
      continue;
    }
    // The patterns are tried only where the line's first characters allow them.
    const c = text.charCodeAt(start); // NaN for an empty line
    let lead = start;
    while (lead < end && isBlank(text.charCodeAt(lead))) lead++;
    const f = lead < end ? text.charCodeAt(lead) : NaN; // NaN: a blank line
    let h = 0;
    while (h < 7 && start + h < end && text.charCodeAt(start + h) === 35 /* # */) h++;
    let r = h >= 1 && h <= 6 ? afterBlanks(text, start + h, end) : -1;
    if (r >= 0) {
      closeAll();
      const tag = `h${h}` as Tag;
      block().open(tag);
      writeInlineOf(html, text, r, end, options);
      html.close(tag);
    } else if ((f === 45 /* - */ || f === 42 /* * */ || f === 95 /* _ */) && isRule(text, lead, end)) {
      closeAll();
      block().open('hr');
    } else if (c === 62 /* > */) {
      addLine('blockquote', start + 1 < end && text.charCodeAt(start + 1) === 32 ? start + 2 : start + 1, end);
    } else if ((f === 45 || f === 42 || f === 43 /* + */) && (r = afterBlanks(text, lead + 1, end)) >= 0) {
      addItem('ul', r, end);
    } else if (f >= 48 && f <= 57 && (r = afterNumber(text, lead, end)) >= 0) {
      addItem('ol', r, end);
    } else if (Number.isNaN(f)) {
      closeAll();
    } else {
      // A plain line after a list or quote starts a paragraph below them, so
      // the blocks come out in the order they were written.
      addLine('p', start, end);
    }
  }
  if (fence) writeFence(fence.from, text.length, '');
  closeAll();
  return html.html();
}

/**
 * Where an item's or a heading's text begins: after one or more blanks or tabs at `at`, in the
 * line that ends at `end`; -1 when there are none, or when the text holds a character that ends a
 * line ("." in a pattern does not match those, so such lines never were headings or items).
 */
function afterBlanks(s: string, at: number, end: number): number {
  let r = at;
  while (r < end && (s.charCodeAt(r) === 32 || s.charCodeAt(r) === 9)) r++;
  if (r === at) return -1;
  for (let i = r; i < end; i++) {
    const c = s.charCodeAt(i);
    if (c === 13 || c === 0x2028 || c === 0x2029) return -1;
  }
  return r;
}

/** Digits at `at`, then "." or ")", then the text after blanks as `afterBlanks` finds it. */
function afterNumber(s: string, at: number, end: number): number {
  let k = at;
  while (k < end && s.charCodeAt(k) >= 48 && s.charCodeAt(k) <= 57) k++;
  if (k === at || k >= end || (s.charCodeAt(k) !== 46 /* . */ && s.charCodeAt(k) !== 41 /* ) */)) return -1;
  return afterBlanks(s, k + 1, end);
}

/** Three or more of one of "-", "*", "_", with optional blanks around: the line's first other character is at `at`. */
function isRule(s: string, at: number, end: number): boolean {
  while (end > at && isBlank(s.charCodeAt(end - 1))) end--;
  if (end - at < 3) return false;
  const c = s.charCodeAt(at);
  for (let i = at + 1; i < end; i++) if (s.charCodeAt(i) !== c) return false;
  return true;
}
