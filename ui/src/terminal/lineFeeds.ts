// Makes the emulator's line feed allocation-free in the common case.
//
// xterm.js allocates on every line feed once the scrollback is full: the line
// it recycles gets two fresh maps (combined characters and extended
// attributes) even when both stay empty, and every scroll fires an event whose
// listeners create an event object and a new scroll-bar state. Output made of
// short lines (`yes` writes millions of line feeds a second) turns that into
// hundreds of megabytes of garbage a second, which the web engine lets pile up
// by hundreds of megabytes before it collects. Here the recycled line keeps its
// empty maps, and the scroll event is given once per parsed chunk instead of
// once per line, with the rows it touched marked for drawing as they scroll,
// as the emulator itself does.
//
// This reaches into the emulator's internals; each piece checks what it needs
// and leaves the emulator as it is when something is missing.
import type { Terminal } from '@xterm/xterm';

interface Line {
  _data: Uint32Array;
  length: number;
  _combined: object;
  _extendedAttrs: object;
  isWrapped: boolean;
  copyFrom(line: Line): void;
}

interface Core {
  _bufferService?: {
    buffer: { scrollTop: number; scrollBottom: number; ydisp: number; lines: { length: number; get(i: number): unknown } };
    _onScroll?: { fire(ydisp: number): void };
  };
  _inputHandler?: {
    parse(data: string | Uint8Array, promiseResult?: boolean): void | Promise<boolean>;
    markRangeDirty(top: number, bottom: number): void;
  };
}

function isEmpty(o: object): boolean {
  for (const _ in o) return false;
  return true;
}

const lineKinds = new WeakSet<object>();

function keepEmptyMaps(line: unknown): boolean {
  const kind = (line ? Object.getPrototypeOf(line) : null) as Line | null;
  if (!kind || typeof kind.copyFrom !== 'function') return false;
  if (lineKinds.has(kind)) return true;
  const copyFrom = kind.copyFrom;
  kind.copyFrom = function (this: Line, from: Line) {
    if (this.length !== from.length || !isEmpty(from._combined) || !isEmpty(from._extendedAttrs)) {
      copyFrom.call(this, from);
      return;
    }
    this._data.set(from._data);
    if (!isEmpty(this._combined)) this._combined = {};
    if (!isEmpty(this._extendedAttrs)) this._extendedAttrs = {};
    this.isWrapped = from.isWrapped;
  };
  lineKinds.add(kind);
  return true;
}

function scrollOncePerChunk(core: Core): boolean {
  const buffers = core._bufferService;
  const input = core._inputHandler;
  const scrolled = buffers?._onScroll;
  if (!buffers || !input || !scrolled) return false;
  if (typeof scrolled.fire !== 'function' || typeof input.parse !== 'function' || typeof input.markRangeDirty !== 'function') {
    return false;
  }
  const fire = scrolled.fire.bind(scrolled);
  const parse = input.parse.bind(input);
  let parsing = false;
  let owed = false;
  scrolled.fire = (ydisp: number) => {
    if (!parsing) {
      fire(ydisp);
      return;
    }
    // What the listeners would do for drawing, done now: the chunk's own
    // refresh request is made from these marks when its parse ends.
    input.markRangeDirty(buffers.buffer.scrollTop, buffers.buffer.scrollBottom);
    owed = true;
  };
  input.parse = (data, promiseResult) => {
    parsing = true;
    try {
      return parse(data, promiseResult);
    } finally {
      parsing = false;
      if (owed) {
        owed = false;
        fire(buffers.buffer.ydisp);
      }
    }
  };
  return true;
}

/** Applies both changes to `term`; false when the emulator's internals are not the expected ones. */
export function lightenLineFeeds(term: Terminal): boolean {
  const core = (term as unknown as { _core?: Core })._core;
  if (!core) return false;
  const lines = core._bufferService?.buffer.lines;
  const maps = lines !== undefined && lines.length > 0 && keepEmptyMaps(lines.get(0));
  const scroll = scrollOncePerChunk(core);
  return maps && scroll;
}
