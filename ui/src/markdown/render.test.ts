import { describe, expect, it } from 'vitest';
import { escapeHtml, isAllowedUrl, renderMarkdown } from './render';

describe('renderMarkdown', () => {
  it.each([
    ['emphasis in a sentence', 'a *word* here', '<p>a <em>word</em> here</p>'],
    ['asterisks between digits stay', '2*3*4', '<p>2*3*4</p>'],
    ['bold', 'a **big** deal', '<p>a <strong>big</strong> deal</p>'],
    ['strikethrough', '~~old~~ new', '<p><del>old</del> new</p>'],
    ['fence with a language', '```ts\nlet a = 1;\n```', '<pre><code class="language-ts">let a = 1;</code></pre>'],
    ['fence never closed', '```ts\nx\ny', '<pre><code>x\ny</code></pre>'],
    ['fence keeps markup characters escaped', '```\n<b>*x*</b>\n```', '<pre><code>&lt;b&gt;*x*&lt;/b&gt;</code></pre>'],
    ['literal tag escaped', '<b>hi</b> & "q"', '<p>&lt;b&gt;hi&lt;/b&gt; &amp; &quot;q&quot;</p>'],
    ['script tag escaped', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['javascript link becomes its text', '[click](javascript:alert(1))', '<p>click)</p>'],
    ['javascript link in mixed case', '[x](JavaScript:void)', '<p>x</p>'],
    ['data image dropped to alt', '![pic](data:image/png;base64,AAA)', '<p>pic</p>'],
    [
      'https link',
      '[site](https://example.com/a?b=1&c=2)',
      '<p><a href="https://example.com/a?b=1&amp;c=2" target="_blank" rel="noreferrer noopener">site</a></p>',
    ],
    ['mailto link', '[m](MAILTO:a@b.c)', '<p><a href="MAILTO:a@b.c" target="_blank" rel="noreferrer noopener">m</a></p>'],
    ['anchor link', '[top](#top)', '<p><a href="#top" target="_blank" rel="noreferrer noopener">top</a></p>'],
    ['quote in a url cannot leave the attribute', '[x](https://a"onmouseover="b)', '<p><a href="https://a&quot;onmouseover=&quot;b" target="_blank" rel="noreferrer noopener">x</a></p>'],
    ['image', '![logo](https://x/l.png)', '<p><img src="https://x/l.png" alt="logo"></p>'],
    ['code span is not converted', 'use `**a**` and `<i>`', '<p>use <code>**a**</code> and <code>&lt;i&gt;</code></p>'],
    ['pipe line over three hyphens is a one-column table', '|\n---', '<table><thead><tr><th></th></tr></thead><tbody></tbody></table>'],
    [
      'table with alignment, padding and escaped pipes',
      '| a | b | c |\n|:--|--:|:-:|\n| 1 | x\\|y |\n| 2 | 3 | 4 | 5 |\nafter',
      '<table><thead><tr><th style="text-align:left">a</th><th style="text-align:right">b</th><th style="text-align:center">c</th></tr></thead>' +
        '<tbody><tr><td style="text-align:left">1</td><td style="text-align:right">x|y</td><td style="text-align:center"></td></tr>' +
        '<tr><td style="text-align:left">2</td><td style="text-align:right">3</td><td style="text-align:center">4</td></tr></tbody></table>\n<p>after</p>',
    ],
    ['a rule', 'text\n\n***\n', '<p>text</p>\n<hr>'],
    ['two quote lines join', '> one\n>two', '<blockquote>one<br>two</blockquote>'],
    ['headings', '# Title\n###### six\n####### seven', '<h1>Title</h1>\n<h6>six</h6>\n<p>####### seven</p>'],
    ['lists switch kind', '- a\n* b\n1. c\n2) d', '<ul><li>a</li><li>b</li></ul>\n<ol><li>c</li><li>d</li></ol>'],
    ['paragraph lines join with a break', 'one\ntwo\n\nthree', '<p>one<br>two</p>\n<p>three</p>'],
    ['a paragraph after a list stays after it', '- a\ntext', '<ul><li>a</li></ul>\n<p>text</p>'],
    ['a list item ends the paragraph', 'text\n- a', '<p>text</p>\n<ul><li>a</li></ul>'],
  ])('%s', (_name, input, want) => {
    expect(renderMarkdown(input)).toBe(want);
  });

  it.each([
    [' https://x', true],
    ['HTTP://x', true],
    ['#a', true],
    ['mailto:a@b', true],
    ['javascript:x', false],
    ['vbscript:x', false],
    ['data:text/html,x', false],
    ['//evil.example', false],
    ['httpx://a', false],
    ['', false],
  ])('url %j allowed: %s', (url, want) => {
    expect(isAllowedUrl(url)).toBe(want);
  });
});

describe('renderMarkdown with constructs nested in each other', () => {
  // Each tag the renderer may write, with the attributes it may carry and what their values may be.
  const URL_OK = (v: string) => isAllowedUrl(v) && v === v.trim();
  const ALLOWED: Record<string, Record<string, (v: string) => boolean>> = {
    P: {}, BR: {}, H1: {}, H2: {}, H3: {}, H4: {}, H5: {}, H6: {}, HR: {}, BLOCKQUOTE: {}, UL: {}, OL: {}, LI: {},
    PRE: {}, TABLE: {}, THEAD: {}, TBODY: {}, TR: {}, STRONG: {}, EM: {}, DEL: {},
    CODE: { class: (v) => v.startsWith('language-') },
    TH: { style: (v) => /^text-align:(left|right|center)$/.test(v) },
    TD: { style: (v) => /^text-align:(left|right|center)$/.test(v) },
    A: { href: URL_OK, target: (v) => v === '_blank', rel: (v) => v === 'noreferrer noopener' },
    IMG: { src: URL_OK, alt: () => true },
  };

  function violations(html: string): string[] {
    const host = document.createElement('div');
    host.innerHTML = html;
    const found: string[] = [];
    for (const e of host.querySelectorAll('*')) {
      const rules = ALLOWED[e.tagName];
      if (!rules) {
        found.push(`element ${e.tagName}`);
        continue;
      }
      for (const a of e.attributes) {
        if (!(a.name in rules) || !rules[a.name](a.value)) found.push(`${e.tagName} ${a.name}=${JSON.stringify(a.value)}`);
      }
      if (e.tagName === 'A' && e.getAttribute('rel') !== 'noreferrer noopener') found.push('a without rel');
    }
    return found;
  }

  // A small seeded generator, so a failure names an input that can be replayed.
  function random(seed: number) {
    let s = seed >>> 0;
    return () => {
      s = (s + 0x6d2b79f5) >>> 0;
      let t = s;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const ATOMS = [
    '"', "'", '<', '>', '&', '&quot;', '&#34;', '&lt;', '&#x3c;', '\\', '`', '``', '*', '**', '~~', '_', '|', '\\|',
    '[', ']', '(', ')', '![', '](', '#', '!', '=', ' ', '\t', '\n', '\n\n', '```', '> ', '- ', '1. ', '# ', '---',
    'onerror=alert(1)', ' onmouseover="alert(1)" ', '<img src=x onerror=alert(1)>', '<script>alert(1)</script>',
    '<a href="javascript:alert(1)">', 'javascript:alert(1)', 'JaVaScRiPt:', 'data:text/html,<b>', 'https://a.example/',
    'http://b.example/x?y=1&z=2', 'mailto:a@b.c', '#top', 'vbscript:x', 'x', 'word', '\u00a0', '\uFFFC', '\u2028',
  ];
  const URLS = ['https://a.example/p', 'http://x/"q"', '#a', 'mailto:m@x', 'javascript:alert(1)', 'data:x', ' https://s p ', ''];

  function generate(next: () => number, depth: number): string {
    const pick = <T,>(xs: T[]) => xs[Math.floor(next() * xs.length)];
    const inner = () => (depth > 0 ? generate(next, depth - 1) : pick(ATOMS));
    const url = () => (next() < 0.5 ? pick(URLS) : pick(URLS) + inner());
    const parts: string[] = [];
    const count = 1 + Math.floor(next() * 4);
    for (let i = 0; i < count; i++) {
      switch (Math.floor(next() * 12)) {
        case 0: parts.push(`[${inner()}](${url()})`); break;
        case 1: parts.push(`![${inner()}](${url()})`); break;
        case 2: parts.push(`[${inner()}](${url()}![${inner()}](${url()}))`); break;
        case 3: parts.push(`\`${inner()}\``); break;
        case 4: parts.push(`**${inner()}**`); break;
        case 5: parts.push(`*${inner()}*`); break;
        case 6: parts.push(`~~${inner()}~~`); break;
        case 7: parts.push(`| ${inner()} | ${inner()} |\n|:-|-:|\n| ${inner()} |`); break;
        case 8: parts.push(pick(['> ', '- ', '1. ', '# ', '```\n']) + inner()); break;
        case 9: parts.push(`"${inner()}"`); break;
        default: parts.push(pick(ATOMS));
      }
    }
    return parts.join(next() < 0.2 ? '\n' : '');
  }

  it('never writes an element or attribute outside the allow-list', () => {
    for (let seed = 1; seed <= 3000; seed++) {
      const text = generate(random(seed), 2);
      const imagesAsText = seed % 2 === 0;
      const html = renderMarkdown(text, { imagesAsText });
      expect(violations(html), `seed ${seed}: ${JSON.stringify(text)}`).toEqual([]);
      if (imagesAsText) expect(html).not.toContain('<img');
    }
  }, 60_000);

  it.each([
    [
      'a link whose address holds an image stays text',
      '[x](https://a/![y](https://b/"onmouseover="alert(1)))',
      '<p>x)</p>',
    ],
    [
      'an image inside a link label makes a linked image',
      '[![badge](https://img.example/b.svg)](https://example.com)',
      '<p><a href="https://example.com" target="_blank" rel="noreferrer noopener"><img src="https://img.example/b.svg" alt="badge"></a></p>',
    ],
    [
      'emphasis marks inside an address stay in the address',
      '[a](https://x/**b**~~c~~) and *[d](#e*f)*',
      '<p><a href="https://x/**b**~~c~~" target="_blank" rel="noreferrer noopener">a</a> and <em><a href="#e*f" target="_blank" rel="noreferrer noopener">d</a></em></p>',
    ],
    ['quotes in alt text are escaped', '![a" onerror="b](https://x/i.png)', '<p><img src="https://x/i.png" alt="a&quot; onerror=&quot;b"></p>'],
    ['entities in the source are shown, not decoded', '&lt;b&gt; &#34;', '<p>&amp;lt;b&amp;gt; &amp;#34;</p>'],
    ['a code span splits a quote', '[a](https://x/`"`)', '<p>[a](https://x/<code>&quot;</code>)</p>'],
    ['a fence language cannot leave its attribute', '```x" onclick="y\nz\n```', '<pre><code class="language-x&quot; onclick=&quot;y">z</code></pre>'],
    ['emphasis inside a link label', '[**b** *i* ~~s~~](#x)', '<p><a href="#x" target="_blank" rel="noreferrer noopener"><strong>b</strong> <em>i</em> <del>s</del></a></p>'],
    ['strike inside bold inside a list item', '- **a ~~b~~ c**', '<ul><li><strong>a <del>b</del> c</strong></li></ul>'],
  ])('%s', (_name, input, want) => {
    expect(renderMarkdown(input)).toBe(want);
    expect(violations(want)).toEqual([]);
  });

  it('fills short table rows only as far as the source pays for', () => {
    // A long alignment row over many one-character rows: filling every row to every column
    // would make markup that grows with the product of the two.
    const text = '|a\n' + '|-'.repeat(3000) + '\n' + '|\n'.repeat(3000);
    expect(renderMarkdown(text).length).toBeLessThan(40 * text.length);
    // However long the text, all its tables together fill with at most 1 Mi characters of markup
    // (the rows themselves are still written, each with its one cell).
    const rows = 200_000;
    const long = '|a\n' + '|-'.repeat(100_000) + '\n' + '|\n'.repeat(rows);
    const html = renderMarkdown(long + '\n\n' + long);
    const count = (s: string) => html.split(s).length - 1;
    expect(count('<tr>')).toBe(2 * rows + 2);
    const filled = (count('<th></th>') + count('<td></td>') - 2 * rows) * '<td></td>'.length;
    expect(filled).toBeLessThanOrEqual(1 << 20);
    expect(filled).toBeGreaterThan((1 << 20) - 9);
    // Ordinary tables are still filled.
    expect(renderMarkdown('|a|b|c|\n|-|-|-|\n|1|\n|2|\n|3|')).toBe(
      '<table><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead><tbody>' +
        '<tr><td>1</td><td></td><td></td></tr><tr><td>2</td><td></td><td></td></tr><tr><td>3</td><td></td><td></td></tr></tbody></table>',
    );
  });

  it('writes long texts whole, whatever characters stand where its buffers fill', () => {
    // Lengths around the sizes at which the output is turned into strings, with entities, text
    // beyond ASCII, surrogate pairs and lone surrogates landing on every boundary.
    const units = ['ab&<', 'é"x', 'a\ud83d\ude00', 'a\ud800b\udc00', 'q\uFFFC>'];
    const link = '<a href="#b" target="_blank" rel="noreferrer noopener">a</a>';
    for (const unit of units) {
      for (const size of [32_760, 32_767, 32_768, 32_769, 65_539, 100_003]) {
        const filler = unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
        expect(renderMarkdown(filler)).toBe(`<p>${escapeHtml(filler)}</p>`);
        // The same through the link rule, which builds its own text first.
        expect(renderMarkdown(`[a](#b)${filler}*`)).toBe(`<p>${link}${escapeHtml(filler)}*</p>`);
      }
    }
  });

  it('shows images as their alt text when asked', () => {
    expect(renderMarkdown('see ![the chart](https://x/c.png) and [it](https://x/c.png)', { imagesAsText: true })).toBe(
      '<p>see the chart and <a href="https://x/c.png" target="_blank" rel="noreferrer noopener">it</a></p>',
    );
  });
});
