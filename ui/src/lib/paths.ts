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
