// In the page: a frame clock that keeps every gap between two animation frames while it records,
// and the page's own longest block. Installed as window[name] by `app.exec(FRAME_CLOCK, name)`.
// A page that changes nothing draws no frames: a pixel that changes every frame keeps them coming.
// `lag` is the longest wait between two steps of a probe that posts a message to itself and then
// sets a 1 ms timer, over and over: scripts, style, layout and painting all hold it up, whichever
// of the two waits they fall in, so a long frame gap with a short lag is a hold-up outside the
// page's main thread.
export const FRAME_CLOCK = (name) => {
  const h = (window[name] = { gaps: [], last: 0, recording: false, lag: 0 });
  const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;z-index:9999;pointer-events:none';
  document.body.appendChild(dot);
  let flip = false;
  const tick = (t) => {
    if (h.recording && h.last) h.gaps.push(t - h.last);
    h.last = t;
    flip = !flip;
    dot.style.background = flip ? '#010101' : '#020202';
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const channel = new MessageChannel();
  let since = performance.now();
  const step = () => {
    const now = performance.now();
    if (h.recording) h.lag = Math.max(h.lag, now - since);
    since = now;
  };
  channel.port1.onmessage = () => {
    step();
    setTimeout(() => {
      step();
      channel.port2.postMessage(0);
    }, 1);
  };
  channel.port2.postMessage(0);
  h.record = () => {
    h.gaps = [];
    h.lag = 0;
    h.last = 0;
    h.recording = true;
  };
  h.stop = () => {
    h.recording = false;
    return h.gaps;
  };
};

/** p50, p99 and max of a list of times. */
export const stats = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const at = (p) => (s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0);
  return { p50: at(0.5), p99: at(0.99), max: s.length ? s[s.length - 1] : 0, n: s.length };
};

export const fmt = (x) => x.toFixed(1);
