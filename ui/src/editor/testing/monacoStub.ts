// A stand-in for the code editor component in the test environment: models
// hold text and report changes, editors show one model. Only what the views
// call is here.
type Listener = () => void;

class Emitter {
  private listeners = new Set<Listener>();
  on = (l: Listener) => {
    this.listeners.add(l);
    return { dispose: () => this.listeners.delete(l) };
  };
  fire() {
    for (const l of [...this.listeners]) l();
  }
}

export class Uri {
  constructor(readonly scheme: string, readonly path: string) {}
  static from(parts: { scheme: string; path: string }) {
    return new Uri(parts.scheme, parts.path);
  }
  toString() {
    return `${this.scheme}:${this.path}`;
  }
}

export class Range {
  constructor(
    readonly startLineNumber: number,
    readonly startColumn: number,
    readonly endLineNumber: number,
    readonly endColumn: number,
  ) {}
}
export class Selection extends Range {}

/** The one break a model writes, picked from a text as the real component picks it: CRLF when most breaks hold a CR. */
function pickEol(text: string): string {
  const breaks = text.match(/\r\n|\r|\n/g) ?? [];
  const withCr = breaks.filter((b) => b !== '\n').length;
  return breaks.length > 0 && withCr > breaks.length / 2 ? '\r\n' : '\n';
}

/** Every break of a text written as `eol`: a model never holds another. */
function withEol(text: string, eol: string): string {
  return text.replace(/\r\n|\r|\n/g, eol);
}

class Model {
  readonly changed = new Emitter();
  private disposed = false;
  private version = 1;
  /** How often the whole text was read: big files must not pay for it on every keystroke. */
  reads = 0;
  attached = 0;
  private value: string;
  private eol: string;
  constructor(
    value: string,
    private language: string,
    readonly uri: Uri | undefined,
  ) {
    this.madeWith = language;
    this.eol = pickEol(value);
    this.value = withEol(value, this.eol);
  }
  private readonly madeWith: string;
  getValue() {
    this.reads++;
    return this.value;
  }
  getAlternativeVersionId() {
    return this.version;
  }
  /** How often the whole text was replaced (the real component then puts every cursor on line 1). */
  flushes = 0;
  setValue(v: string) {
    this.flushes++;
    this.eol = pickEol(v);
    this.value = withEol(v, this.eol);
    this.version++;
    this.changed.fire();
  }
  getPositionAt(offset: number) {
    const before = this.value.slice(0, offset).split('\n');
    return { lineNumber: before.length, column: before[before.length - 1].length + 1 };
  }
  private offsetAt(line: number, column: number) {
    const lines = this.value.split('\n');
    let at = 0;
    for (let i = 0; i < line - 1; i++) at += lines[i].length + 1;
    return at + column - 1;
  }
  /** Edits of ranges of the text as it is before all of them, like the real component. */
  pushEditOperations(_before: unknown, edits: Array<{ range: Range; text: string }>) {
    const spans = edits
      .map((e) => ({ from: this.offsetAt(e.range.startLineNumber, e.range.startColumn), to: this.offsetAt(e.range.endLineNumber, e.range.endColumn), text: withEol(e.text, this.eol) }))
      .sort((x, y) => x.from - y.from);
    let out = '';
    let at = 0;
    for (const sp of spans) {
      out += this.value.slice(at, sp.from) + sp.text;
      at = sp.to;
    }
    this.value = out + this.value.slice(at);
    this.version++;
    this.changed.fire();
    return null;
  }
  pushStackElement() {}
  /** The line ending the model writes: the text's own, as the real component picks it. */
  getEOL() {
    return this.eol;
  }
  /** 0 is LF, 1 is CRLF, as in the real component. */
  pushEOL(eol: number) {
    this.eol = eol === 1 ? '\r\n' : '\n';
    this.value = withEol(this.value, this.eol);
    this.version++;
    this.changed.fire();
  }
  /** What a keystroke does in the real component. */
  type(v: string) {
    this.setValue(v);
  }
  /** The model's own options, merged. */
  options: Record<string, unknown> = {};
  updateOptions(o: Record<string, unknown>) {
    Object.assign(this.options, o);
  }
  getValueLength() {
    return this.value.length;
  }
  getLineCount() {
    return this.value.split('\n').length;
  }
  getLanguageId() {
    return this.language;
  }
  /** Every language the model had, from the one it was made with. */
  get languages(): string[] {
    return [this.madeWith, ...this.laterLanguages];
  }
  private readonly laterLanguages: string[] = [];
  setLanguage(l: string) {
    this.language = l;
    this.laterLanguages.push(l);
  }
  isDisposed() {
    return this.disposed;
  }
  isAttachedToEditor() {
    return this.attached > 0;
  }
  dispose() {
    this.disposed = true;
    models.delete(String(this.uri));
  }
}

const models = new Map<string, Model>();
export const createdEditors: StubEditor[] = [];

class StubEditor {
  private model: Model | null = null;
  private sub: { dispose(): void } | null = null;
  private content = new Emitter();
  private cursor = new Emitter();
  private modelChange = new Emitter();
  getModel() {
    return this.model;
  }
  setModel(m: Model | null) {
    if (this.model) this.model.attached--;
    this.sub?.dispose();
    this.model = m;
    if (m) {
      m.attached++;
      this.sub = m.changed.on(() => this.content.fire());
    }
    this.modelChange.fire();
  }
  getValue() {
    return this.model?.getValue() ?? '';
  }
  private position = { lineNumber: 1, column: 1 };
  getPosition() {
    return this.position;
  }
  /** The view state of the real component, here its cursor. */
  saveViewState() {
    return this.model ? { cursor: this.position } : null;
  }
  restoreViewState(state: { cursor: { lineNumber: number; column: number } } | null) {
    if (state) this.position = state.cursor;
  }
  onDidChangeModelContent = (l: Listener) => this.content.on(l);
  onDidChangeCursorPosition = (l: Listener) => this.cursor.on(l);
  onDidChangeModel = (l: Listener) => this.modelChange.on(l);
  onDidFocusEditorText = (l: Listener) => new Emitter().on(l);
  hasTextFocus() {
    return false;
  }
  addAction() {
    return { dispose() {} };
  }
  getId() {
    return 'stub:1';
  }
  getAction() {
    return null;
  }
  /** The options set so far, merged as the real component merges them. */
  options: Record<string, unknown> = {};
  updateOptions(o: Record<string, unknown>) {
    Object.assign(this.options, o);
  }
  /** The editor's own commands; "type" puts text in at the start, where a fresh editor's cursor is. */
  trigger(_source: string, id: string, args: { text: string }) {
    if (id === 'type' && this.model) this.model.type(args.text + this.model.getValue());
  }
  revealLineInCenter() {}
  setPosition(p: { lineNumber: number; column: number }) {
    this.position = p;
    this.cursor.fire();
  }
  setSelection() {}
  focus() {}
  dispose() {
    this.setModel(null);
  }
}

export const editor = {
  create: () => {
    const e = new StubEditor();
    createdEditors.push(e);
    return e;
  },
  createModel: (value: string, language: string, uri?: Uri) => {
    const m = new Model(value, language, uri);
    if (uri) models.set(String(uri), m);
    return m;
  },
  getModel: (uri: Uri) => models.get(String(uri)) ?? null,
  setModelLanguage: (m: Model, l: string) => m.setLanguage(l),
  defineTheme: () => {},
  registerCommand: () => ({ dispose() {} }),
  addKeybindingRules: () => ({ dispose() {} }),
  EditorOption: { readOnly: 0 },
};

export const languages = {
  register: () => {},
  setMonarchTokensProvider: () => ({ dispose() {} }),
  setLanguageConfiguration: () => ({ dispose() {} }),
  registerTokensProviderFactory: () => ({ dispose() {} }),
  onLanguageEncountered: () => ({ dispose() {} }),
};

export const KeyMod = { CtrlCmd: 2048, Shift: 1024, Alt: 512, WinCtrl: 256, chord: (a: number, b: number) => a | (b << 16) };
export const KeyCode = new Proxy({} as Record<string, number>, { get: () => 0 });
