// Each input is 1 MiB; the renderer must stay linear whatever the text holds. Printed: the
// median of five runs, the same at 256 KiB (times four: linear growth gives a ratio near 1),
// and the ratio to the floor measured in the same run.
import { renderMarkdown } from './render.mjs';

const MiB = 1 << 20;
const fill = (unit, size = MiB) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const cases = {
  'image openers': (n) => fill('![a](', n),
  'link openers': (n) => fill('[a](', n),
  'unbalanced brackets': (n) => fill('[[]](()', n),
  'bold openers': (n) => fill('**a', n),
  'strike openers': (n) => fill('~~a', n),
  'backticks and quotes': (n) => fill('`"<&', n),
  'nested link and image': (n) => fill('[![a](https://x/![b](https://y)', n),
  'table rows': (n) => '|a|b|\n|-|-|\n' + fill('|x|y|\n', n - 12),
  'one long line': (n) => fill('word ', n),
  'short lines': (n) => fill('x\n', n),
  'prose': (n) => fill('Some *text* with **bold**, a [link](https://x.y/z), `code` and ~~old~~ words.\n', n),
  'release notes': (n) => fill('## Changes\n\n- Fixed **this** ([#12](https://e.x/12))\n- Added `that`\n\n> note\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n', n),
  // Worst cases found while making the renderer fast: each once cost far more than the above.
  'deep nesting': (n) => fill('**~~*[![a](https://x/i)~~b](#c)*~~**', n),
  'bold then one strike': (n) => fill('**a**', n - 2) + '~~',
  'open brackets': (n) => fill('[', n),
  'backtick pairs': (n) => fill('`a', n),
  'stars, lines, tildes': (n) => fill('*_~', n),
  'list levels': (n) => fill('- - - - - - - x\n  - y\n    1. z\n', n),
  'headings': (n) => fill('# x\n', n),
  'links': (n) => fill('[a](#b)', n),
  'one-column table': (n) => '|a|\n|-|\n' + fill('|\n', n - 8),
  'wide table': (n) => '|a\n' + fill('|-', n / 4) + '\n' + fill('|\n', n - n / 4 - 4),
};

function median(fn) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  return times.sort((a, b) => a - b)[2];
}

const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
// Reading one character makes the engine flatten a joined string, as the renderer's own result is
// flat: without it a text with nothing to escape or split costs the floor almost nothing.
const floor = (text) => {
  const html = '<p>' + escape(text).split('\n').join('<br>') + '</p>';
  html.charCodeAt(html.length >> 1);
  return html;
};

console.log('case                     1 MiB ms   floor ms   ratio   growth 256K→1M (linear = 1.0)');
for (const [name, make] of Object.entries(cases)) {
  const big = make(MiB);
  const small = make(MiB / 4);
  renderMarkdown(small);
  const t = median(() => renderMarkdown(big));
  const ts = median(() => renderMarkdown(small));
  const f = median(() => floor(big));
  console.log(
    `${name.padEnd(24)} ${t.toFixed(1).padStart(8)} ${f.toFixed(1).padStart(10)} ${(t / f).toFixed(1).padStart(7)}   ${(t / (4 * ts)).toFixed(2)}`,
  );
}
