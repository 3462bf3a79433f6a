// The language services' workers carry large scripts (the TypeScript one is about 7 MB), and
// starting one keeps the page busy for a while, most of a second under load. The first file of a
// language asks for its worker as it opens: the worker starts once the next frame (the file's
// text) has been painted, so the text does not wait for it; the service's colours and checks come
// a moment later. A window that paints no frame (hidden) starts it after LATEST_START_MS.
export const LATEST_START_MS = 1000;

/** Resolves once the next frame has been painted, or after `LATEST_START_MS` at the latest. */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(latest);
      resolve();
    };
    const latest = setTimeout(go, LATEST_START_MS);
    // A task queued from a frame callback runs after that frame has been painted.
    requestAnimationFrame(() => setTimeout(go, 0));
  });
}

/** `make()` run after the next paint: the worker the editor waits for (it takes a promise). */
export function startAfterPaint<W>(make: () => W): Promise<W> {
  return afterNextPaint().then(make);
}
