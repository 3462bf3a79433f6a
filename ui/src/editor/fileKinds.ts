// File kinds by name: image media types, preview kinds, size labels.
import { lastSegment } from '../lib/paths';

/** The extension after the last "."; none for a name whose only "." is its first character. */
export function extensionOf(path: string): string | null {
  const name = lastSegment(path).toLowerCase();
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : null;
}

const IMAGE_TYPES: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  avif: 'image/avif',
  tif: 'image/tiff',
  tiff: 'image/tiff',
};

export function imageMediaType(path: string): string {
  return IMAGE_TYPES[extensionOf(path) ?? ''] ?? 'application/octet-stream';
}

export type PreviewKind = 'html' | 'markdown' | 'svg';

export function previewKind(path: string): PreviewKind | null {
  switch (extensionOf(path)) {
    case 'html':
    case 'htm':
      return 'html';
    case 'md':
    case 'markdown':
      return 'markdown';
    case 'svg':
      return 'svg';
    default:
      return null;
  }
}

export const PREVIEW_LABEL: Record<PreviewKind, string> = { html: 'HTML', markdown: 'Markdown', svg: 'SVG' };

/** 512 B, 2.0 KB, 1.50 MB. */
export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

export function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

// Prose: Enter always breaks the line there. A suggestion in text is a word met before, and
// taking it on Enter rewrites the word typed and joins the next line to it.
const PROSE = new Set(['markdown', 'plaintext']);

/** The editor options that depend on whether the language is prose. */
export function proseOptions(language: string): { acceptSuggestionOnEnter: 'on' | 'off' } {
  return { acceptSuggestionOnEnter: PROSE.has(language) ? 'off' : 'on' };
}
