import { describe, expect, it } from 'vitest';
import { isAllowedUrl, renderMarkdown } from './render';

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
