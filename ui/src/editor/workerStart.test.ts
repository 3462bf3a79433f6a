import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LATEST_START_MS, startAfterPaint } from './workerStart';

describe('a language worker starts after the next paint', () => {
  let frames: FrameRequestCallback[] = [];
  const paintFrame = () => {
    const due = frames;
    frames = [];
    due.forEach((cb) => cb(performance.now()));
  };
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('not in the frame that paints the text, but in the task after it, once', async () => {
    const make = vi.fn(() => 'worker');
    const started = startAfterPaint(make);
    await vi.advanceTimersByTimeAsync(10);
    expect(make).not.toHaveBeenCalled();
    paintFrame();
    expect(make).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(make).toHaveBeenCalledTimes(1);
    await expect(started).resolves.toBe('worker');
    // The bound that would have started it without a frame does not start it again.
    paintFrame();
    await vi.advanceTimersByTimeAsync(LATEST_START_MS * 2);
    expect(make).toHaveBeenCalledTimes(1);
  });

  it('a window that paints no frame (hidden) still starts it, once, when a frame comes late', async () => {
    const make = vi.fn(() => 'worker');
    const started = startAfterPaint(make);
    await vi.advanceTimersByTimeAsync(LATEST_START_MS - 1);
    expect(make).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(make).toHaveBeenCalledTimes(1);
    await expect(started).resolves.toBe('worker');
    paintFrame();
    await vi.advanceTimersByTimeAsync(10);
    expect(make).toHaveBeenCalledTimes(1);
  });

  it('two files of two languages opened at once each get their own worker after the same frame', async () => {
    const ts = vi.fn(() => 'ts');
    const json = vi.fn(() => 'json');
    const both = Promise.all([startAfterPaint(ts), startAfterPaint(json)]);
    paintFrame();
    await vi.advanceTimersByTimeAsync(0);
    await expect(both).resolves.toEqual(['ts', 'json']);
    expect(ts).toHaveBeenCalledTimes(1);
    expect(json).toHaveBeenCalledTimes(1);
  });

  it('a worker that cannot be made fails its request only', async () => {
    const started = startAfterPaint(() => {
      throw new Error('no worker');
    });
    const other = startAfterPaint(() => 'fine');
    const failed = expect(started).rejects.toThrow('no worker');
    paintFrame();
    await vi.advanceTimersByTimeAsync(0);
    await failed;
    await expect(other).resolves.toBe('fine');
  });
});

describe('the editor with a worker that starts after the paint', () => {
  afterEach(() => vi.unstubAllGlobals());

  // The file closed (its language's client gone) before the worker started: the worker the
  // editor was promised is ended as soon as it exists.
  it('ends a worker whose client went before it started', async () => {
    class FakeWorker {
      posted: unknown[] = [];
      terminated = false;
      onmessage: unknown = null;
      onmessageerror: unknown = null;
      postMessage(m: unknown) {
        this.posted.push(m);
      }
      terminate() {
        this.terminated = true;
      }
      addEventListener() {}
      removeEventListener() {}
    }
    vi.stubGlobal('Worker', FakeWorker);
    const { WebWorkerService } = await import('monaco-editor/platform/webWorker/browser/webWorkerServiceImpl');
    let release!: () => void;
    const painted = new Promise<void>((r) => (release = r));
    const worker = new FakeWorker();
    const client = new WebWorkerService().createWorkerClient(painted.then(() => worker as unknown as Worker));
    client.dispose();
    release();
    await painted;
    await new Promise((r) => setTimeout(r, 0));
    expect(worker.terminated).toBe(true);
  });
});
