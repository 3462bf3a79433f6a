import { describe, expect, it } from 'vitest';
import { languageForPath } from '../lib/language';
import { base64Bytes, imageMediaType, previewKind, proseOptions, sizeLabel } from './fileKinds';
import { isImagePath } from '../lib/tabs';

describe('file kinds', () => {
  it.each([
    ['notes.md', 'off'],
    ['README.txt', 'off'],
    ['Makefile', 'off'],
    ['main.ts', 'on'],
    ['app.py', 'on'],
  ])('Enter takes a suggestion in %s: %s', (path, enter) => {
    expect(proseOptions(languageForPath(path)).acceptSuggestionOnEnter).toBe(enter);
  });

  it.each([
    ['Dockerfile', 'dockerfile'],
    ['Makefile', 'plaintext'],
    ['.env', 'ini'],
    ['notes.env', 'ini'],
    ['.bashrc', 'plaintext'],
    ['a/logo.svg', 'xml'],
    ['x.TSX', 'typescript'],
  ])('%s is coloured as %s', (path, lang) => {
    expect(languageForPath(path)).toBe(lang);
  });

  it.each([
    ['icon.png', 'image/png', null],
    ['a/b.JPG', 'image/jpeg', null],
    ['.png', 'application/octet-stream', null],
    ['logo.svg', 'application/octet-stream', 'svg'],
    ['README.md', 'application/octet-stream', 'markdown'],
    ['.md', 'application/octet-stream', null],
    ['page.HTM', 'application/octet-stream', 'html'],
  ])('%s: media type %s, preview %s', (path, type, preview) => {
    expect(imageMediaType(path)).toBe(type);
    expect(previewKind(path)).toBe(preview);
    expect(isImagePath(path)).toBe(type !== 'application/octet-stream');
  });

  it.each([
    [512, '512 B'],
    [1023, '1023 B'],
    [2048, '2.0 KB'],
    [1572864, '1.50 MB'],
  ])('%i bytes read %s', (n, want) => {
    expect(sizeLabel(n)).toBe(want);
  });

  it('decodes Base64 to bytes', () => {
    expect([...base64Bytes('AP+A')]).toEqual([0, 255, 128]);
  });
});
