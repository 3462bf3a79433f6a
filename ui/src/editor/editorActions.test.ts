import { describe, expect, it } from 'vitest';
import type * as Monaco from 'monaco-editor';
import type { MonacoApi } from './monacoSetup';
import { installEditorActions } from './editorActions';

// Records what the editor's actions and keys are registered as, and what is taken away again.
function fakes() {
  const live = new Set<string>();
  const own = (what: string) => {
    live.add(what);
    return { dispose: () => live.delete(what) };
  };
  const commands = new Map<string, () => unknown>();
  const batches: Monaco.editor.IKeybindingRule[][] = [];
  let codes = 0;
  const monaco = {
    KeyMod: { CtrlCmd: 1 << 11, Shift: 1 << 10, Alt: 1 << 9, WinCtrl: 1 << 8, chord: (a: number, b: number) => a | (b << 16) },
    KeyCode: new Proxy({} as Record<string, number>, { get: () => ++codes }),
    editor: {
      EditorOption: { readOnly: 0 },
      registerCommand: (id: string, run: () => unknown) => {
        commands.set(id, run);
        return own(`command ${id}`);
      },
      addKeybindingRules: (rules: Monaco.editor.IKeybindingRule[]) => {
        batches.push(rules);
        return own(`keys ${batches.length}`);
      },
    },
  } as unknown as MonacoApi;
  const editor = (id: string) => {
    const ran: string[] = [];
    const descriptors: Monaco.editor.IActionDescriptor[] = [];
    const e = {
      getId: () => id,
      addAction: (d: Monaco.editor.IActionDescriptor) => {
        descriptors.push(d);
        return own(`action ${id}/${d.id}`);
      },
      getAction: (actionId: string) => ({ run: async () => void ran.push(actionId) }),
    } as unknown as Monaco.editor.IStandaloneCodeEditor;
    return { e, ran, descriptors };
  };
  return { monaco, live, commands, batches, editor };
}

describe('the editor actions and their keys', () => {
  it('go in as one set of keys, each running its own editor action, and all go with the handle', async () => {
    const f = fakes();
    const one = f.editor('ed:1');
    const two = f.editor('ed:2');
    const h1 = installEditorActions(f.monaco, one.e, () => 'a.ts', () => {});
    const h2 = installEditorActions(f.monaco, two.e, () => 'b.ts', () => {});
    // One set per editor: adding keys one by one makes every editor look its labels up again each time.
    expect(f.batches).toHaveLength(2);
    expect(one.descriptors.every((d) => d.keybindings === undefined)).toBe(true);
    const [rules1, rules2] = f.batches;
    expect(rules1.length).toBeGreaterThan(30);
    for (const [rules, id] of [[rules1, 'ed:1'], [rules2, 'ed:2']] as const)
      for (const r of rules) expect(r.when).toContain(`editorId == '${id}'`);
    // The copy key stays limited to a focused text input, as the action's own condition says.
    const copy = rules1.find((r) => r.command?.endsWith('.norvi.clipboardCopy'));
    expect(copy?.when).toBe("editorId == 'ed:1' && textInputFocus");
    // Each key's command runs the action of that editor with the same id.
    for (const r of rules1) await f.commands.get(r.command!)!();
    expect(one.ran).toEqual(rules1.map((r) => r.command!.split('ed:1.')[1]));
    expect(two.ran).toEqual([]);

    // A closed editor leaves nothing behind, and the other editor keeps all of its own.
    const before = [...f.live].filter((w) => w.includes('ed:2') || w === 'keys 2');
    h1.dispose();
    expect([...f.live].sort()).toEqual(before.sort());
    h1.dispose();
    h2.dispose();
    expect(f.live.size).toBe(0);
  });
});
