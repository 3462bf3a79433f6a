import { describe, expect, it } from 'vitest';
import { uriPath } from './paths';

// The back end sends a name that is not UTF-8 with one lone surrogate (U+DC80..U+DCFF) per such
// byte; that is what JSON.parse gives the page for "bad\udcff.txt".
const bad = JSON.parse('"bad\\udcff.txt"') as string;

describe('uriPath', () => {
  it('gives URI encoders a text they accept, one per path', () => {
    const paths = [bad, 'bad%ff.txt', 'bad%25ff.txt', 'bad\ufffd.txt', JSON.parse('"bad\\udcfe.txt"') as string, 'caf\u00e9 \u{1F600}.ts'];
    const shown = paths.map(uriPath);
    for (const s of shown) expect(() => encodeURIComponent(s)).not.toThrow();
    expect(new Set(shown).size).toBe(paths.length);
  });

  it('leaves well-formed text as it is, "%" aside', () => {
    expect(uriPath('src/caf\u00e9 \u{1F600}.ts')).toBe('src/caf\u00e9 \u{1F600}.ts');
    expect(uriPath('50%.md')).toBe('50%25.md');
    expect(uriPath(bad)).toBe('bad%ff.txt');
  });

  it('keeps the lone surrogate when the page sends the path back', () => {
    expect(JSON.stringify({ path: bad })).toBe('{"path":"bad\\udcff.txt"}');
  });
});
