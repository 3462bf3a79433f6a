// The link between the page's terminal sessions and the back end's shells.
// One controller per terminal view: it owns the emulators, starts a shell for
// each session, routes "pty://output" and "pty://exit" by back-end id (the
// events go to every window, so only the ids this view started count), and
// writes gathered output once per animation frame. Output is acknowledged
// with `pty_ack` only once the emulator has processed it: the back end holds a
// shell's output back while too much is unacknowledged, so a flooding program
// waits in its terminal instead of piling up in the page, and what lies
// between the terminal and the screen stays small. That is what keeps an
// interrupt quick: the page never drops output, it only ever has little left
// to draw. (The terminal itself may drop what it still holds on an
// interrupt; that loss is the kernel's, as in any terminal.) The emulator is
// handed only a little more than it is working on, and refilled as each piece
// is done, so the page's events wait for one small piece at most.
// The exit comes when the shell itself ends, after all it wrote. Jobs it left
// running may still write to the terminal: that output comes after the exit
// and is shown under the exit note, below a note that says whose it is not.
import { errorText, invoke, listen, type Unlisten } from '../lib/ipc';
import { useTerminalStore } from './terminalStore';
import { commandTitle, trackLine } from './lineTracker';

/** What the controller needs of a terminal emulator; emulator.ts wraps the real one. */
export interface Emulator {
  readonly cols: number;
  readonly rows: number;
  open(container: HTMLElement): void;
  /** `done` runs once the emulator has processed `data`. */
  write(data: string, done?: () => void): void;
  clear(): void;
  fit(): void;
  focus(): void;
  onData(handler: (data: string) => void): void;
  /** Return false to keep a key from the emulator. */
  onKey(handler: (e: KeyboardEvent) => boolean): void;
  /** The selected text ("" when nothing is selected). */
  selection(): string;
  /** Types text as pasted (bracketed when the program asked for it). */
  paste(text: string): void;
  dispose(): void;
}

export interface ControllerDeps {
  createEmulator(): Emulator;
  requestFrame(cb: () => void): number;
  cancelFrame(handle: number): void;
  /** Runs `cb` in a task of its own once the page has drawn a frame. */
  afterPaint(cb: () => void): void;
  now(): number;
}

interface Entry {
  sessionId: string;
  term: Emulator;
  backendId: string | null;
  started: boolean;
  startedAt: number;
  cwd: string | null;
  /**
   * Output received and not yet handed to the emulator, as it arrived: joining
   * it into one string would copy the whole backlog for every piece taken.
   */
  pending: string[];
  /** Code units of pending[0] already handed to the emulator. */
  pendingAt: number;
  /** Code units of output in `pending` not yet handed to the emulator. */
  pendingUnits: number;
  /** Code units processed by the emulator and not yet acknowledged. */
  owed: number;
  /** Code units handed to the emulator and not yet processed. */
  inEmulator: number;
  frame: number | null;
  titleSet: boolean;
  line: string;
  /** The note before output that came after the shell exited is written. */
  lateNoted: boolean;
}

interface OutputPayload {
  id: string;
  data: string;
}

interface ExitPayload {
  id: string;
  code: number;
}

type HeldEvent = { output: OutputPayload } | { exit: ExitPayload };

/**
 * The emulator parses each write whole before it lets the page do anything
 * else, so output goes to it in pieces of at most this many code units.
 */
export const WRITE_PIECE = 16 * 1024;
/** The emulator is handed at most this many code units beyond what it has processed. */
export const EMULATOR_AHEAD = 2 * WRITE_PIECE;
/** Acknowledgements are gathered up to this many code units, or until the emulator runs dry. */
export const ACK_EVERY = 32 * 1024;
export const SHIFT_ENTER = '\x1b[13;2u';
const RED = '\x1b[31m';
const GREY = '\x1b[90m';
const PLAIN = '\x1b[0m';

/** How the exit note names the shell's status: its exit code, or the signal that ended it. */
export function exitStatusText(code: unknown): string {
  if (typeof code !== 'number' || !Number.isInteger(code)) return '';
  if (code < 0) return ` (signal ${-code})`;
  return ` (exit status ${code})`;
}

/**
 * Whether a terminal made late may take the keyboard: nothing else has it (a file opened and
 * clicked meanwhile keeps it) and its container shows.
 */
function keyboardFree(el: HTMLElement): boolean {
  const doc = el.ownerDocument;
  const active = doc.activeElement;
  if (active && active !== doc.body && !el.contains(active)) return false;
  return doc.defaultView?.getComputedStyle(el).visibility !== 'hidden';
}

export class TerminalController {
  private entries = new Map<string, Entry>();
  private byBackend = new Map<string, string>();
  // Output, and even the exit and output after it, can overtake the reply of
  // the spawn that started it; while spawns are answered, the events of ids
  // not yet known are held for them, in the order they came.
  private spawnsInFlight = 0;
  private early = new Map<string, HeldEvent[]>();
  private unlisteners: Unlisten[] = [];
  private disposed = false;
  private root: string | null = null;
  /**
   * Sessions whose emulator is still being made, by the container it will go
   * in. Making one costs the page over a hundred milliseconds (its creation,
   * its first layout, its first fit), and the first one is made as the
   * workspace screen comes up, so each step waits for a drawn frame: the
   * screen shows first and no frame waits for more than one step. The shell is
   * started only by the last step, with the fitted size, so none of its output
   * can come before its emulator is there to take it.
   */
  private opening = new Map<string, HTMLElement>();
  /** The session that asked for the keyboard while its emulator was still being made. */
  private focusOnOpen: string | null = null;

  constructor(private readonly deps: ControllerDeps) {}

  async listen(): Promise<void> {
    const add = (u: Unlisten) => (this.disposed ? u() : this.unlisteners.push(u));
    add(await listen<OutputPayload>('pty://output', (p) => this.onOutput(p)));
    add(await listen<ExitPayload>('pty://exit', (p) => this.onExit(p)));
  }

  /** The workspace the view serves: a first one gets a session, another one a fresh start. */
  setWorkspace(root: string): void {
    if (this.root === root) return;
    const first = this.root === null;
    this.root = root;
    const store = useTerminalStore.getState();
    if (first) {
      if (store.sessions.length === 0) store.addSession();
      return;
    }
    this.closeAll();
    store.reset();
  }

  /** Creates entries for sessions that have an element, closes those whose session is gone. */
  sync(containers: ReadonlyMap<string, HTMLElement>): void {
    if (this.disposed) return;
    const sessions = useTerminalStore.getState().sessions;
    const live = new Set(sessions.map((s) => s.id));
    for (const id of [...this.entries.keys(), ...this.opening.keys()]) if (!live.has(id)) this.close(id);
    if (this.root === null) return;
    for (const s of sessions) {
      const el = containers.get(s.id);
      if (el && !this.entries.has(s.id) && !this.opening.has(s.id)) this.create(s.id, el);
    }
  }

  /** Fits the active session's emulator and tells its shell the new size. */
  fitActive(focus = false): void {
    const id = useTerminalStore.getState().activeId;
    const entry = id ? this.entries.get(id) : undefined;
    if (!entry) {
      // Its own first fit comes when it is made.
      if (focus && id && this.opening.has(id)) this.focusOnOpen = id;
      return;
    }
    entry.term.fit();
    if (focus) entry.term.focus();
    if (entry.started && entry.backendId !== null) {
      invoke('pty_resize', { id: entry.backendId, cols: entry.term.cols, rows: entry.term.rows }).catch(() => {});
    }
  }

  /** A title typed by the user: commands no longer rename the tab. */
  markTitleSet(sessionId: string): void {
    const entry = this.entries.get(sessionId);
    if (entry) entry.titleSet = true;
  }

  hasEntry(sessionId: string): boolean {
    return this.entries.has(sessionId) || this.opening.has(sessionId);
  }

  dispose(): void {
    this.disposed = true;
    for (const u of this.unlisteners.splice(0)) u();
    this.closeAll();
  }

  /** Makes the session's emulator and starts its shell, one step per drawn frame. */
  private create(sessionId: string, el: HTMLElement): void {
    this.opening.set(sessionId, el);
    // A step runs only while its session is still the one being opened in
    // this container: a closed tab, another workspace or the view's removal
    // (each takes the session out of `opening`) make the rest a no-op.
    const current = () => !this.disposed && this.opening.get(sessionId) === el;
    this.deps.afterPaint(() => {
      if (!current()) return;
      const term = this.deps.createEmulator();
      this.deps.afterPaint(() => {
        if (!current()) return term.dispose();
        this.opening.delete(sessionId);
        const entry = this.openEntry(sessionId, term, el);
        const focus = this.focusOnOpen === sessionId;
        if (focus) this.focusOnOpen = null;
        this.deps.afterPaint(() => {
          if (this.entries.get(sessionId) !== entry) return;
          void this.start(entry);
          if (focus && useTerminalStore.getState().activeId === sessionId && keyboardFree(el)) entry.term.focus();
        });
      });
    });
  }

  private openEntry(sessionId: string, term: Emulator, el: HTMLElement): Entry {
    const entry: Entry = {
      sessionId,
      term,
      backendId: null,
      started: false,
      startedAt: 0,
      cwd: null,
      pending: [],
      pendingAt: 0,
      pendingUnits: 0,
      owed: 0,
      inEmulator: 0,
      frame: null,
      titleSet: false,
      line: '',
      lateNoted: false,
    };
    this.entries.set(sessionId, entry);
    term.open(el);
    term.onData((data) => this.onInput(entry, data));
    term.onKey((e) => this.onKey(entry, e));
    return entry;
  }

  private onKey(entry: Entry, e: KeyboardEvent): boolean {
    const plainShift = e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey;
    if (e.key === 'Enter' && plainShift) {
      if (e.type === 'keydown') {
        e.preventDefault();
        if (entry.backendId !== null) invoke('pty_write', { id: entry.backendId, data: SHIFT_ENTER }).catch(() => {});
      }
      return false;
    }
    // Ctrl+C and Ctrl+V belong to the shell, so copying and pasting take
    // Shift as well, as in the platform's terminals.
    const clip = e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey ? e.key.toLowerCase() : '';
    if (clip !== 'c' && clip !== 'v') return true;
    if (e.type === 'keydown') {
      e.preventDefault();
      if (clip === 'c') {
        const text = entry.term.selection();
        if (text !== '') invoke('plugin:clipboard-manager|write_text', { text }).catch(() => {});
      } else {
        invoke<string>('plugin:clipboard-manager|read_text')
          .then((text) => {
            if (typeof text === 'string' && text !== '' && this.entries.get(entry.sessionId) === entry) entry.term.paste(text);
          })
          .catch(() => {});
      }
    }
    return false;
  }

  private async start(entry: Entry): Promise<void> {
    const cwd = this.root;
    entry.started = true;
    entry.cwd = cwd;
    entry.startedAt = this.deps.now();
    useTerminalStore.getState().setStatus(entry.sessionId, 'idle');
    entry.term.clear();
    this.dropPending(entry);
    entry.owed = 0;
    entry.term.fit();
    const cols = entry.term.cols || 80;
    const rows = entry.term.rows || 24;
    this.spawnsInFlight += 1;
    try {
      const id = await invoke<string>('pty_spawn', { cwd, cols, rows });
      if (this.entries.get(entry.sessionId) !== entry) {
        invoke('pty_kill', { id }).catch(() => {});
        return;
      }
      entry.backendId = id;
      this.byBackend.set(id, entry.sessionId);
      useTerminalStore.getState().setStatus(entry.sessionId, 'running');
      // A shell that ends at once can be gone before its spawn is answered.
      const held = this.early.get(id) ?? [];
      this.early.delete(id);
      for (const ev of held) {
        if ('output' in ev) this.onOutput(ev.output);
        else this.onExit(ev.exit);
      }
    } catch (e) {
      if (this.entries.get(entry.sessionId) !== entry) return;
      entry.started = false;
      useTerminalStore.getState().setStatus(entry.sessionId, 'exited');
      entry.term.write(`\r\n${RED}[failed to spawn shell: ${errorText(e)}]${PLAIN}\r\n`);
    } finally {
      this.spawnsInFlight -= 1;
      if (this.spawnsInFlight === 0) this.early.clear();
    }
  }

  private onInput(entry: Entry, data: string): void {
    if (entry.backendId !== null) invoke('pty_write', { id: entry.backendId, data }).catch(() => {});
    if (entry.titleSet) return;
    const tracked = trackLine(data, entry.line);
    entry.line = tracked.line;
    if (tracked.command !== null) {
      entry.titleSet = true;
      useTerminalStore.getState().setTitle(entry.sessionId, commandTitle(tracked.command));
    }
  }

  private onOutput(p: OutputPayload): void {
    if (!p || typeof p.id !== 'string' || typeof p.data !== 'string') return;
    const sessionId = this.byBackend.get(p.id);
    const entry = sessionId ? this.entries.get(sessionId) : undefined;
    if (!entry) return this.hold(p.id, { output: p });
    if (!entry.started && !entry.lateNoted && p.data !== '') {
      // Not the shell's: it has exited, and this comes from what it left running.
      this.flush(entry);
      entry.lateNoted = true;
      entry.term.write(`${GREY}[output after the shell exited]${PLAIN}\r\n`);
    }
    this.queue(entry, p.data);
  }

  private hold(id: string, ev: HeldEvent): void {
    if (this.spawnsInFlight === 0) return;
    const held = this.early.get(id);
    if (held) held.push(ev);
    else this.early.set(id, [ev]);
  }

  /** Acknowledges what the emulator processed, in batches of ACK_EVERY or whenever it runs dry. */
  private settle(entry: Entry): void {
    if (this.entries.get(entry.sessionId) !== entry || entry.backendId === null) return;
    const due = entry.owed;
    if (due <= 0 || (due < ACK_EVERY && entry.inEmulator > 0)) return;
    invoke('pty_ack', { id: entry.backendId, written: due }).catch(() => {});
    entry.owed = 0;
  }

  private queue(entry: Entry, data: string): void {
    if (data === '') return;
    entry.pending.push(data);
    entry.pendingUnits += data.length;
    if (entry.frame !== null) return;
    entry.frame = this.deps.requestFrame(() => {
      entry.frame = null;
      this.flush(entry, false);
    });
  }

  /** Hands pending output to the emulator: all of it, or as much as it should be ahead. */
  private flush(entry: Entry, all = true): void {
    if (entry.frame !== null) {
      this.deps.cancelFrame(entry.frame);
      entry.frame = null;
    }
    while (entry.pendingUnits > 0 && (all || entry.inEmulator < EMULATOR_AHEAD)) {
      const piece = this.takePiece(entry);
      const length = piece.length;
      entry.inEmulator += length;
      entry.term.write(piece, () => this.processed(entry, length));
    }
  }

  /** Takes the next piece of at most WRITE_PIECE code units from the pending output. */
  private takePiece(entry: Entry): string {
    const parts: string[] = [];
    let length = 0;
    while (entry.pending.length > 0 && length < WRITE_PIECE) {
      const head = entry.pending[0];
      const at = entry.pendingAt;
      let end = Math.min(head.length, at + WRITE_PIECE - length);
      // A surrogate pair stays in one piece.
      if (end < head.length && end > at && /[\uD800-\uDBFF]/.test(head[end - 1])) end -= 1;
      if (end === at) break;
      parts.push(at === 0 && end === head.length ? head : head.slice(at, end));
      length += end - at;
      if (end === head.length) {
        entry.pending.shift();
        entry.pendingAt = 0;
      } else {
        entry.pendingAt = end;
      }
    }
    entry.pendingUnits -= length;
    return parts.length === 1 ? parts[0] : parts.join('');
  }

  /** The emulator has processed `length` code units: acknowledge what is due and hand it more. */
  private processed(entry: Entry, length: number): void {
    entry.inEmulator -= length;
    if (this.entries.get(entry.sessionId) !== entry || entry.backendId === null) return;
    entry.owed += length;
    this.settle(entry);
    // Refilled at once rather than on the next frame, so the emulator never waits for a frame.
    if (entry.pendingUnits > 0) this.flush(entry, false);
  }

  private dropPending(entry: Entry): void {
    if (entry.frame !== null) this.deps.cancelFrame(entry.frame);
    entry.frame = null;
    entry.pending = [];
    entry.pendingAt = 0;
    entry.pendingUnits = 0;
  }

  private onExit(p: ExitPayload): void {
    if (!p || typeof p.id !== 'string') return;
    const sessionId = this.byBackend.get(p.id);
    const entry = sessionId ? this.entries.get(sessionId) : undefined;
    if (!entry) return this.hold(p.id, { exit: p });
    if (!entry.started) return;
    // What the shell wrote last belongs before the exit note.
    this.flush(entry);
    entry.started = false;
    useTerminalStore.getState().setStatus(entry.sessionId, 'exited');
    entry.term.write(`\r\n${GREY}[process exited]${exitStatusText(p.code)}${PLAIN}\r\n`);
  }

  private close(sessionId: string): void {
    this.opening.delete(sessionId);
    if (this.focusOnOpen === sessionId) this.focusOnOpen = null;
    const entry = this.entries.get(sessionId);
    if (!entry) return;
    this.flush(entry);
    this.entries.delete(sessionId);
    if (entry.backendId !== null) {
      invoke('pty_kill', { id: entry.backendId }).catch(() => {});
      this.byBackend.delete(entry.backendId);
    }
    entry.term.dispose();
  }

  private closeAll(): void {
    for (const id of [...this.entries.keys(), ...this.opening.keys()]) this.close(id);
    this.byBackend.clear();
    this.early.clear();
  }
}
