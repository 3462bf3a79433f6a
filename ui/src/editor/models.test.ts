import { afterEach, describe, expect, it } from 'vitest';
import * as monacoStub from './testing/monacoStub';
import { bufferModel } from './models';
import { useUiStore } from '../stores/uiStore';
import type { MonacoApi } from './monacoSetup';

const monaco = monacoStub as unknown as MonacoApi;
const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const settle = async () => {
  await nextFrame();
  await nextFrame();
};

afterEach(() => {
  // A workspace change drops every model, so each case starts from none.
  useUiStore.setState({ workspacePath: `/ws-${Math.random()}` });
});

describe('buffer models', () => {
  // Each case uses languages of its own: a language met once is set at once from then on.
  it.each([
    { what: 'the first model of a language shows as plain text, then takes its language', first: 'rust', later: null, ends: 'rust' },
    { what: 'a language asked for while the first one is due wins', first: 'go', later: 'python', ends: 'python' },
  ])('$what', async ({ first, later, ends }) => {
    const model = bufferModel(monaco, `a.${first}`, 'fn main() {}\n', first);
    expect(model.getLanguageId()).toBe('plaintext');
    expect(model.getValue()).toBe('fn main() {}\n');
    if (later) expect(bufferModel(monaco, `a.${first}`, 'fn main() {}\n', later)).toBe(model);
    await settle();
    expect(model.getLanguageId()).toBe(ends);
  });

  it('a model of a language met before takes it at once', async () => {
    bufferModel(monaco, 'one.cpp', 'int a;\n', 'cpp');
    await settle();
    const second = bufferModel(monaco, 'two.cpp', 'int b;\n', 'cpp');
    expect(second.getLanguageId()).toBe('cpp');
  });

  it('a model disposed before its language is due is left alone', async () => {
    const model = bufferModel(monaco, 'gone.swift', 'let a = 1\n', 'swift');
    model.dispose();
    await settle();
    expect(model.getLanguageId()).toBe('plaintext');
  });

  it('a plain text model is never deferred', () => {
    expect(bufferModel(monaco, 'notes.txt', 'hello\n', 'plaintext').getLanguageId()).toBe('plaintext');
  });
});
