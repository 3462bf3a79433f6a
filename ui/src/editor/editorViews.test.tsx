import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import * as monacoStub from './testing/monacoStub';
import { installFakeBridge } from '../testing/fakeBridge';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { bufferText, initialFileState, openUntitledTab, resetFilePageState, useFileStore } from '../stores/fileStore';
import { FileTabBody, ImageTabBody, PreviewTabBody, UntitledTabBody } from './EditorViews';
import { focusEditorOf } from './liveEditors';
import { FileChangedDialog } from './FileChangedDialog';
import { htmlPreviewDocument, PREVIEW_POLICY } from './previewDocument';
import { loadCodeEditor } from './warm';
import { LARGE_MODEL_LENGTH, modelOptions } from './largeModels';

let disk: Record<string, string>;
let written: Record<string, string>;
const files = () => useFileStore.getState();
const lastEditor = () => monacoStub.createdEditors[monacoStub.createdEditors.length - 1];
type StubModel = { getValue(): string; type(v: string): void };
const shownModel = () => lastEditor().getModel() as unknown as StubModel;
let editorsBefore = 0;
// The lazy editor is made in an effect that may run some time after its host is in the page:
// waits for this test's own editor showing a model, never an earlier test's.
async function editorShown() {
  await screen.findByTestId('code-editor');
  await waitFor(() => expect(monacoStub.createdEditors.length > editorsBefore && lastEditor().getModel() !== null).toBe(true));
}

beforeEach(() => {
  editorsBefore = monacoStub.createdEditors.length;
  resetFilePageState();
  useFileStore.setState(initialFileState());
  useUiStore.setState({ ...initialUiState(), workspacePath: '/w' });
  written = {};
  disk = {
    'a.ts': 'alpha',
    'b.ts': 'beta',
    'page.html': '<script>document.title="ran"</script><p>hi</p>',
    'notes.md': '# Notes\n<script>alert(1)</script>\n[x](javascript:alert(1))',
  };
  installFakeBridge((cmd, args) => {
    if (cmd === 'read_file') {
      const text = disk[String(args.path)];
      if (text === undefined) throw 'No such file or directory (os error 2)';
      return text;
    }
    if (cmd === 'write_file') {
      written[String(args.path)] = String(args.content);
      return null;
    }
    if (cmd === 'read_file_binary') return btoa('not a png');
    throw `Command ${cmd} not found`;
  });
});
afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

describe('file tab body', () => {
  it('shows a loaded file in the editor in the same render once the editor bundle is loaded', async () => {
    // Suspending on the bundle again would show nothing, and the page holds the view back for a while.
    await loadCodeEditor();
    useFileStore.setState({ fileContents: new Map([['a.ts', 'alpha']]) });
    render(<FileTabBody path="a.ts" />);
    expect(screen.queryByTestId('code-editor')).not.toBeNull();
    expect(shownModel().getValue()).toBe('alpha');
  });

  it('only the user typing marks a buffer dirty; text from the store is no edit', async () => {
    render(<FileTabBody path="a.ts" />);
    await editorShown();
    expect(shownModel().getValue()).toBe('alpha');
    act(() => shownModel().type('alpha!'));
    expect(files().dirtyPaths.has('a.ts')).toBe(true);
    await act(() => files().revertFile('/w', 'a.ts'));
    expect(shownModel().getValue()).toBe('alpha');
    expect(files().dirtyPaths.has('a.ts')).toBe(false);
  });

  it('a text changed on disk goes into the shown model as edits, never as a whole new text', async () => {
    disk['a.ts'] = 'one\ntwo\nthree\n';
    render(<FileTabBody path="a.ts" />);
    await editorShown();
    const model = shownModel() as unknown as StubModel & { flushes: number };
    const flushes = model.flushes;
    disk['a.ts'] = 'one\nTWO\nthree\nfour\n';
    await act(() => files().refreshFiles('/w', ['a.ts']));
    expect(model.getValue()).toBe(disk['a.ts']);
    expect(model.flushes).toBe(flushes);
    // Text from the store is no edit: the buffer is clean.
    expect(files().dirtyPaths.has('a.ts')).toBe(false);
    expect(files().fileContents.get('a.ts')).toBe(disk['a.ts']);
  });

  // The model holds one break throughout; the file on disk may mix them.
  const mixedFiles: Array<[string, string]> = [
    ['3 CRLF lines then LF', 'h1\r\nh2\r\nh3\r\n' + Array.from({ length: 117 }, (_, i) => `line ${i + 4}\n`).join('')],
    ['lone CR', 'r1\rr2\rr3\r'],
    ['CRLF with no final break', 'x\r\ny\r\nz'],
    ['LF with one CRLF line', 'a\nb\r\nc\nd\n'],
  ];
  it.each(mixedFiles)('%s: one key typed saves that line alone, every other keeps its own break', async (_name, text) => {
    disk['m.txt'] = text;
    render(<FileTabBody path="m.txt" />);
    await editorShown();
    const model = shownModel() as unknown as StubModel & { getEOL(): string };
    const eol = model.getEOL();
    const lines = model.getValue().split(eol);
    act(() => model.type([lines[0], lines[1] + 'K', ...lines.slice(2)].join(eol)));
    await act(() => files().saveFile('/w', 'm.txt'));
    const oldLines = text.split(/(?<=\r\n|\r(?!\n)|\n)/);
    const want = oldLines.map((line, i) => (i === 1 ? line.replace(/^([^\r\n]*)/, '$1K') : line)).join('');
    expect(written['m.txt']).toBe(want);
    // Undone to the text as read, the buffer is the file again, byte for byte.
    act(() => model.type(lines.join(eol)));
    expect(bufferText('m.txt')).toBe(text);
  });

  it.each(mixedFiles)('%s: an outside change goes in as edits (no whole new text), and the buffer is the disk text', async (_name, text) => {
    disk['m.txt'] = text;
    render(<FileTabBody path="m.txt" />);
    await editorShown();
    const model = shownModel() as unknown as StubModel & { flushes: number };
    const flushes = model.flushes;
    disk['m.txt'] = text.replace(/^([^\r\n]*)/, 'changed $1') + 'tail\r';
    await act(() => files().refreshFiles('/w', ['m.txt']));
    expect(model.flushes).toBe(flushes);
    expect(files().dirtyPaths.has('m.txt')).toBe(false);
    expect(bufferText('m.txt')).toBe(disk['m.txt']);
  });

  it('each file keeps its own model across a switch, so undo never crosses files', async () => {
    const { rerender } = render(<FileTabBody path="a.ts" />);
    await editorShown();
    const modelA = shownModel();
    act(() => modelA.type('edited a'));
    rerender(<FileTabBody path="b.ts" />);
    await act(async () => {});
    expect(shownModel()).not.toBe(modelA);
    expect(shownModel().getValue()).toBe('beta');
    rerender(<FileTabBody path="a.ts" />);
    await act(async () => {});
    expect(shownModel()).toBe(modelA);
    expect(files().fileContents.get('b.ts')).toBe('beta');
  });

  it('a file tab switched away from and back to keeps its cursor, in a new editor as in the same one', async () => {
    const { rerender, unmount } = render(<FileTabBody path="a.ts" />);
    await editorShown();
    act(() => lastEditor().setPosition({ lineNumber: 1, column: 4 }));
    rerender(<FileTabBody path="b.ts" />);
    await act(async () => {});
    expect(lastEditor().getPosition()).toEqual({ lineNumber: 1, column: 1 });
    rerender(<FileTabBody path="a.ts" />);
    await act(async () => {});
    expect(lastEditor().getPosition()).toEqual({ lineNumber: 1, column: 4 });
    // The tab area makes a new body (and editor) for each tab it shows.
    unmount();
    editorsBefore = monacoStub.createdEditors.length;
    render(<FileTabBody path="a.ts" />);
    await editorShown();
    expect(lastEditor().getPosition()).toEqual({ lineNumber: 1, column: 4 });
  });

  it('keys typed while a new tab\'s editor is being made go into it when it takes the keyboard, none lost', async () => {
    // The keyboard was in a terminal: it leaves it as the new tab opens.
    const terminal = document.body.appendChild(document.createElement('textarea'));
    terminal.focus();
    const key = openUntitledTab();
    focusEditorOf(key);
    expect(document.activeElement).toBe(document.body);
    terminal.remove();
    const typed = ['c', 'o', 'X', 'Backspace', 'm', 'Enter', 'Tab', 'é'];
    const caught = typed.map((k) => !fireEvent.keyDown(document.body, { key: k }));
    // Shortcuts and keys aimed at a field are left to their owners.
    expect(fireEvent.keyDown(document.body, { key: 'p', ctrlKey: true })).toBe(true);
    const field = document.body.appendChild(document.createElement('input'));
    field.focus();
    expect(fireEvent.keyDown(field, { key: 'q' })).toBe(true);
    field.remove();
    expect(caught).toEqual(typed.map(() => true));
    render(<UntitledTabBody bufferKey={key} />);
    await editorShown();
    expect(shownModel().getValue()).toBe('com\n\té');
    expect(files().dirtyPaths.has(key)).toBe(true);
    // Once taken, the request and its keys are gone: later keys on the page are the page's.
    expect(fireEvent.keyDown(document.body, { key: 'z' })).toBe(true);
  });

  it('a click elsewhere while the editor is being made drops the request and the keys typed', async () => {
    const key = openUntitledTab();
    focusEditorOf(key);
    fireEvent.keyDown(document.body, { key: 'a' });
    fireEvent.mouseDown(document.body);
    expect(fireEvent.keyDown(document.body, { key: 'b' })).toBe(true);
    render(<UntitledTabBody bufferKey={key} />);
    await editorShown();
    expect(shownModel().getValue()).toBe('');
  });

  it('a field given the keyboard while the editor is being made keeps it', async () => {
    const key = openUntitledTab();
    focusEditorOf(key);
    fireEvent.keyDown(document.body, { key: 'a' });
    const field = document.body.appendChild(document.createElement('input'));
    field.focus();
    render(<UntitledTabBody bufferKey={key} />);
    await editorShown();
    // The editor neither takes the keyboard nor types what was held for it.
    expect(shownModel().getValue()).toBe('');
    expect(document.activeElement).toBe(field);
    field.remove();
  });

  it('a large file keeps its colours without the language service; whole-text features go for it only', async () => {
    const big = 'let x = 1;\n'.repeat(Math.ceil(LARGE_MODEL_LENGTH / 11));
    Object.assign(disk, { 'big.ts': big, 'big.js': big, 'big.py': big });
    const cases: Array<[string, string, boolean]> = [
      ['big.ts', 'typescript-large-file', true],
      ['a.ts', 'typescript', false],
      ['big.js', 'javascript-large-file', true],
      ['big.py', 'python', true],
      ['b.ts', 'typescript', false],
    ];
    const { rerender } = render(<FileTabBody path="a.ts" />);
    await editorShown();
    for (const [path, language, large] of cases) {
      rerender(<FileTabBody path={path} />);
      await waitFor(() => expect(shownModel().getValue()).toBe(disk[path]));
      const model = lastEditor().getModel() as unknown as { getLanguageId(): string; languages: string[]; options: Record<string, unknown> };
      expect(model.getLanguageId(), path).toBe(language);
      // Made with it: a large model is never handed to the language service first.
      expect(model.languages, path).toEqual([language]);
      expect(lastEditor().options, path).toMatchObject(modelOptions(large));
      expect(model.options, path).toEqual(large ? { bracketColorizationOptions: { enabled: false, independentColorPoolPerBracketType: false } } : {});
    }
    expect(modelOptions(true)).toMatchObject({ folding: false, occurrencesHighlight: 'off', quickSuggestions: false });
  });

  it('shows the disk-change bar for a flagged file, and Keep mine removes it', async () => {
    render(<FileTabBody path="a.ts" />);
    await editorShown();
    act(() => shownModel().type('mine'));
    act(() => useFileStore.setState({ conflicts: new Map([['a.ts', 'deleted']]) }));
    expect(screen.getByTestId('conflict-bar').textContent).toContain(
      'This file was deleted on disk. Keeping it will recreate it on save.',
    );
    fireEvent.click(screen.getByText('Keep mine'));
    expect(screen.queryByTestId('conflict-bar')).toBeNull();
    expect(files().dirtyPaths.has('a.ts')).toBe(true);
    // A file still there but no longer readable says why, and offers no reload that would fail.
    act(() =>
      useFileStore.setState({
        conflicts: new Map([['a.ts', 'modified']]),
        fileErrors: new Map([['a.ts', 'file too large (3000000 bytes)']]),
      }),
    );
    expect(screen.getByTestId('conflict-bar').textContent).toContain(
      'This file changed on disk and can no longer be shown here (file too large (3000000 bytes)).',
    );
    expect(screen.queryByTestId('conflict-reload')).toBeNull();
  });
});

describe('image view', () => {
  it('an image the engine cannot decode says so instead of showing a broken picture', async () => {
    const made = URL.createObjectURL;
    const revoked = URL.revokeObjectURL;
    URL.createObjectURL = () => 'blob:image-1';
    URL.revokeObjectURL = () => {};
    try {
      render(<ImageTabBody path="icon.png" />);
      const img = await screen.findByTestId('image-view');
      expect(screen.queryByTestId('file-load-error')).toBeNull();
      fireEvent.error(img);
      expect(screen.getByTestId('file-load-error').textContent).toContain(
        'This image cannot be shown: its data is damaged or not in the format its name says.',
      );
      expect(screen.queryByTestId('image-view')).toBeNull();
    } finally {
      URL.createObjectURL = made;
      URL.revokeObjectURL = revoked;
    }
  });

  // A sound header over damaged data: the engine loads it (its size is known) but cannot decode it.
  it.each([
    ['damaged data', false],
    ['a whole picture', true],
  ])('an image that loads with %s: message %s', async (_case, fine) => {
    const made = URL.createObjectURL;
    const revoked = URL.revokeObjectURL;
    const proto = HTMLImageElement.prototype as { decode?: () => Promise<void> };
    const decode = proto.decode;
    URL.createObjectURL = () => 'blob:image-2';
    URL.revokeObjectURL = () => {};
    proto.decode = () => (fine ? Promise.resolve() : Promise.reject(new DOMException('bad', 'EncodingError')));
    try {
      render(<ImageTabBody path="badidat.png" />);
      fireEvent.load(await screen.findByTestId('image-view'));
      await act(async () => {});
      expect(screen.queryByTestId('file-load-error') !== null).toBe(!fine);
      expect(screen.queryByTestId('image-view') !== null).toBe(fine);
    } finally {
      proto.decode = decode;
      URL.createObjectURL = made;
      URL.revokeObjectURL = revoked;
    }
  });
});

describe('previews', () => {
  it('an HTML file runs in a frame without any permission', async () => {
    render(<PreviewTabBody path="page.html" />);
    const frame = (await screen.findByTestId('preview-frame')) as HTMLIFrameElement;
    expect(frame.getAttribute('sandbox')).toBe('');
    // The file as it is, behind a policy that lets it load nothing from the network.
    expect(frame.getAttribute('srcdoc')).toBe(
      `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">` + disk['page.html'],
    );
    expect(frame.title).toBe('Preview of page.html');
    expect(screen.getByText('HTML PREVIEW')).toBeTruthy();
  });

  it('a Markdown preview holds no active content', async () => {
    render(<PreviewTabBody path="notes.md" />);
    const frame = (await screen.findByTestId('preview-frame')) as HTMLIFrameElement;
    const doc = frame.getAttribute('srcdoc')!;
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(doc).toContain('<h1>Notes</h1>');
    expect(doc).not.toContain('<script>');
    expect(doc).not.toContain('href="javascript');
    expect(doc).toContain(`<head><meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">`);
  });

  it.each([
    ['<!DOCTYPE html><img src="https://x/b.png">', '<!DOCTYPE html>', '<img src="https://x/b.png">'],
    ['\uFEFF <!doctype html >\n<p>', '\uFEFF <!doctype html >', '\n<p>'],
    ['<p>no doctype</p>', '', '<p>no doctype</p>'],
  ])('the preview policy of %j stands before its content', (html, before, after) => {
    expect(htmlPreviewDocument(html)).toBe(`${before}<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">${after}`);
  });

  // The file's text is never parsed and written out again: that does not round-trip, and a hint
  // hidden from the parse came out of it as a real one. Hints are the engine's to refuse.
  it.each([
    ['<link rel="preconnect" href="http://h:1/">'],
    ['<!doctype html><link rel=preconnect href="http://127.0.0.1:1/decoy"><form><math><mtext></form><form><mglyph><style></math><link rel=preconnect href="http://h/mxss"><p>x'],
    ['<!doctype html><p>a<link rel=preconnect href="http://127.0.0.1:1/decoy"><svg></p><style><a id="</style><link rel=preconnect href=\'http://h/\'>">'],
  ])('an HTML preview holds the file as it is: %j', (html) => {
    const doctype = html.startsWith('<!doctype html>') ? '<!doctype html>' : '';
    expect(htmlPreviewDocument(html)).toBe(`${doctype}<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">${html.slice(doctype.length)}`);
  });

  it('a file without a preview kind says so', () => {
    render(<PreviewTabBody path="a.ts" />);
    expect(screen.getByText('This file type has no preview.')).toBeTruthy();
  });
});

describe('file changed on disk dialog', () => {
  it('Overwrite drops the flag and writes the buffer; Cancel keeps both', async () => {
    useFileStore.setState({
      fileContents: new Map([['a.ts', 'mine']]),
      originalContents: new Map([['a.ts', 'alpha']]),
      dirtyPaths: new Set(['a.ts']),
      conflicts: new Map([['a.ts', 'modified']]),
      pendingConflictSave: 'a.ts',
    });
    render(<FileChangedDialog />);
    expect(screen.getByText(/^"a\.ts" was modified outside Norvi \(e\.g\. git pull\)\./)).toBeTruthy();
    fireEvent.click(screen.getByText('Cancel'));
    expect(files().conflicts.get('a.ts')).toBe('modified');
    act(() => useFileStore.setState({ pendingConflictSave: 'a.ts' }));
    await act(async () => fireEvent.click(screen.getByText('Overwrite')));
    expect(files().conflicts.size).toBe(0);
    expect(files().dirtyPaths.size).toBe(0);
    expect(screen.queryByText('File Changed on Disk')).toBeNull();
  });
});
