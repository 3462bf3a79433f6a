import { describe, expect, it } from 'vitest';
import { type CloseOps, closeDialogTexts, requestClose, saveAndClose, discardAndClose } from './tabClose';
import { type Tab, tabKey } from './tabs';

const file = (path: string): Tab => ({ kind: 'file', path });
const TABS: Tab[] = [file('a'), file('b'), { kind: 'untitled', path: 'untitled:1' }, { kind: 'preview', path: 'r.md' }];

function fakeOps(dirty: string[], unsaveable: string[] = []) {
  const log: string[] = [];
  const dirtySet = new Set(dirty);
  const ops: CloseOps = {
    dirtyPaths: () => dirtySet,
    closeTab: (k) => log.push(`close ${k}`),
    closeOtherTabs: (k) => log.push(`others ${k}`),
    closeAllTabs: () => log.push('all'),
    clearDirty: (p) => {
      dirtySet.delete(p);
      log.push(`clear ${p}`);
    },
    dropBuffer: (k) => log.push(`drop ${k}`),
    saveFile: async (_root, p) => {
      log.push(`save ${p}`);
      if (!unsaveable.includes(p)) dirtySet.delete(p);
    },
    saveAllDirty: async () => {
      log.push('saveAll');
      const failed = [...dirtySet].filter((p) => unsaveable.includes(p) || p.startsWith('untitled:'));
      for (const p of [...dirtySet]) if (!failed.includes(p)) dirtySet.delete(p);
      return failed;
    },
    saveUntitledAs: async (_root, k) => {
      log.push(`saveAs ${k}`);
      return unsaveable.includes(k) ? null : 'saved.txt';
    },
  };
  return { ops, log };
}

describe('closing tabs with unsaved buffers', () => {
  it('closes a clean tab at once, keeping its buffer text', () => {
    const { ops, log } = fakeOps([]);
    expect(requestClose('single', TABS, tabKey(file('a')), ops)).toBeNull();
    expect(log).toEqual(['clear a', 'close file:a::']);
  });

  it('asks for a dirty tab and counts only dirty buffer tabs of the request', () => {
    const { ops, log } = fakeOps(['a', 'b', 'r.md', 'untitled:1']);
    expect(requestClose('single', TABS, 'file:a::', ops)).toEqual({ kind: 'single', key: 'file:a::', count: 1 });
    expect(requestClose('others', TABS, 'file:a::', ops)?.count).toBe(2); // b and the untitled, not the preview
    expect(requestClose('all', TABS, null, ops)?.count).toBe(3);
    expect(log).toEqual([]);
  });

  it('"Close Without Saving" drops untitled buffers, clears file edits and closes', () => {
    const { ops, log } = fakeOps(['b', 'untitled:1']);
    discardAndClose('others', TABS, 'file:a::', ops);
    expect(log).toEqual(['clear b', 'drop untitled:1', 'others file:a::']);
  });

  it('"Save & Close" keeps a file tab whose save was held back', async () => {
    const { ops, log } = fakeOps(['a'], ['a']);
    await saveAndClose({ kind: 'single', key: 'file:a::', count: 1 }, TABS, '/w', ops);
    expect(log).toEqual(['save a']);
  });

  it('"Save & Close" on an untitled tab closes the saved file tab; a cancelled Save As keeps it', async () => {
    const ok = fakeOps(['untitled:1']);
    await saveAndClose({ kind: 'single', key: 'untitled:untitled:1::', count: 1 }, TABS, '/w', ok.ops);
    expect(ok.log).toEqual(['saveAs untitled:untitled:1::', 'close file:saved.txt::']);
    const cancelled = fakeOps(['untitled:1'], ['untitled:untitled:1::']);
    await saveAndClose({ kind: 'single', key: 'untitled:untitled:1::', count: 1 }, TABS, '/w', cancelled.ops);
    expect(cancelled.log).toEqual(['saveAs untitled:untitled:1::']);
  });

  it('"Save All & Close" closes everything but the buffers that failed', async () => {
    const { ops, log } = fakeOps(['b', 'untitled:1']);
    await saveAndClose({ kind: 'all', key: null, count: 2 }, TABS, '/w', ops);
    expect(log).toEqual(['saveAll', 'close file:a::', 'close file:b::', 'close preview:r.md::']);
    const clean = fakeOps(['b']);
    await saveAndClose({ kind: 'all', key: null, count: 1 }, TABS, '/w', clean.ops);
    expect(clean.log).toEqual(['saveAll', 'all']);
    const others = fakeOps(['b']);
    await saveAndClose({ kind: 'others', key: 'file:a::', count: 1 }, TABS, '/w', others.ops);
    expect(others.log).toEqual(['saveAll', 'others file:a::']);
  });

  it('words the dialog by kind and count', () => {
    expect(closeDialogTexts({ kind: 'single', key: 'k', count: 1 })).toMatchObject({
      title: 'Close Tab',
      message: '1 unsaved file. Save it before closing, or discard the changes?',
      confirmLabel: 'Save & Close',
    });
    expect(closeDialogTexts({ kind: 'others', key: 'k', count: 2 })).toMatchObject({
      title: 'Close Other Tabs',
      message: '2 unsaved files. Save them before closing, or discard the changes?',
      confirmLabel: 'Save All & Close',
      secondaryLabel: 'Close Without Saving',
    });
  });
});
