/** Last non-empty segment of `path` split at "/" or "\"; the whole path when there is none. */
export function baseName(path: string): string {
  const segments = path.split(/[/\\]/).filter((s) => s !== '');
  return segments.length > 0 ? segments[segments.length - 1] : path;
}

/** Last segment of a workspace-relative "/" path (the path itself when it has no "/"). */
export function lastSegment(path: string): string {
  const i = path.lastIndexOf('/');
  return i >= 0 ? path.slice(i + 1) : path;
}

/**
 * `path` as a URI path that keeps every path apart: a name that is not UTF-8 reaches the page
 * with lone surrogates (one per byte that is not UTF-8), which URI encoders refuse. Each becomes
 * "%" and its byte's two hex digits, after every "%" of the name became "%25".
 */
export function uriPath(path: string): string {
  return path.replace(/%/g, '%25').replace(/[\uD800-\uDFFF]/g, (unit, at: number, whole: string) => {
    const code = unit.charCodeAt(0);
    // A well-formed pair stays as it is.
    if (code < 0xdc00 && at + 1 < whole.length && /[\uDC00-\uDFFF]/.test(whole[at + 1])) return unit;
    if (code >= 0xdc00 && at > 0 && /[\uD800-\uDBFF]/.test(whole[at - 1])) return unit;
    return '%' + (code & 0xff).toString(16).padStart(2, '0');
  });
}
