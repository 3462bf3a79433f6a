import { useEffect, useState } from 'react';
import { invoke, errorText } from '../lib/ipc';
import { base64Bytes } from './fileKinds';

export type BinaryState =
  | { state: 'loading' }
  | { state: 'error'; error: string }
  | { state: 'ready'; url: string; size: number };

/**
 * A file's bytes as an object address of the given media type. The address is
 * released when the view goes or shows another path; a late reply is dropped.
 */
export function useBinaryUrl(root: string, path: string, mediaType: string): BinaryState {
  const [result, setResult] = useState<BinaryState>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    let url: string | null = null;
    setResult({ state: 'loading' });
    invoke<string>('read_file_binary', { root, path }).then(
      (b64) => {
        if (!live) return;
        const bytes = base64Bytes(b64);
        url = URL.createObjectURL(new Blob([bytes], { type: mediaType }));
        setResult({ state: 'ready', url, size: bytes.length });
      },
      (e) => {
        if (live) setResult({ state: 'error', error: errorText(e) });
      },
    );
    return () => {
      live = false;
      if (url !== null) URL.revokeObjectURL(url);
    };
  }, [root, path, mediaType]);
  return result;
}
