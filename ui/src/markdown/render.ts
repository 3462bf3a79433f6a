// The interface's own small Markdown converter. The input is escaped as a
// whole before any markup is produced, so nothing of the source reaches the
// page as markup except the few constructs recognised here, and every
// attribute value written is already free of quotes and angle brackets.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** Links and images may only lead to web pages, mail, or a place in the same document. */
export function isAllowedUrl(url: string): boolean {
  const u = url.trim();
  return u.startsWith('#') || /^(https?|mailto):/i.test(u);
}

const IMAGE = /!\[([^\]]*)\]\(([^)\s]+)\)/g;
const LINK = /\[([^\]]+)\]\(([^)]+)\)/g;
const BOLD = /\*\*([^*]+)\*\*/g;
const ITALIC = /(^|[^*\p{L}\p{N}_])\*([^*\n]+)\*(?![\p{L}\p{N}_])/gu;
const STRIKE = /~~([^~]+)~~/g;
const CODE_SPAN = /`[^`\n]+`/g;

function inlineRest(text: string): string {
  return text
    .replace(IMAGE, (_m, alt: string, url: string) =>
      isAllowedUrl(url) ? `<img src="${url.trim()}" alt="${alt}">` : alt,
    )
    .replace(LINK, (_m, label: string, url: string) =>
      isAllowedUrl(url) ? `<a href="${url.trim()}" target="_blank" rel="noreferrer noopener">${label}</a>` : label,
    )
    .replace(BOLD, '<strong>$1</strong>')
    .replace(ITALIC, '$1<em>$2</em>')
    .replace(STRIKE, '<del>$1</del>');
}

/** Inline conversion of one already escaped line: code spans stay as they are. */
export function inline(line: string): string {
  let out = '';
  let last = 0;
  for (const m of line.matchAll(CODE_SPAN)) {
    out += inlineRest(line.slice(last, m.index)) + `<code>${m[0].slice(1, -1)}</code>`;
    last = m.index + m[0].length;
  }
  return out + inlineRest(line.slice(last));
}

/** Table cells of one row: outer pipes dropped, "\|" kept as a literal pipe. */
export function splitCells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  return s.split(/(?<!\\)\|/).map((c) => c.trim().replace(/\\\|/g, '|'));
}

type Align = 'left' | 'right' | 'center' | null;

function alignments(line: string): Align[] | null {
  const cells = splitCells(line);
  if (cells.length === 0 || !cells.every((c) => /^:?-+:?$/.test(c))) return null;
  return cells.map((c) => {
    const l = c.startsWith(':');
    const r = c.endsWith(':');
    return l && r ? 'center' : l ? 'left' : r ? 'right' : null;
  });
}

function tableHtml(header: string, align: Align[], rows: string[]): string {
  const fit = (line: string) => {
    const cells = splitCells(line).slice(0, align.length);
    while (cells.length < align.length) cells.push('');
    return cells;
  };
  const cell = (tag: string, text: string, i: number) =>
    `<${tag}${align[i] ? ` style="text-align:${align[i]}"` : ''}>${inline(text)}</${tag}>`;
  const head = `<tr>${fit(header).map((c, i) => cell('th', c, i)).join('')}</tr>`;
  const body = rows.map((r) => `<tr>${fit(r).map((c, i) => cell('td', c, i)).join('')}</tr>`).join('');
  return `<table><thead>${head}</thead><tbody>${body}</tbody></table>`;
}

export function renderMarkdown(text: string): string {
  const lines = escapeHtml(text).split('\n');
  const out: string[] = [];
  let para: string[] = [];
  let list: { ordered: boolean; items: string[] } | null = null;
  let quote: string[] | null = null;
  let fence: { lang: string; lines: string[] } | null = null;

  const closePara = () => {
    if (para.length > 0) out.push(`<p>${para.map(inline).join('<br>')}</p>`);
    para = [];
  };
  const closeList = () => {
    if (list) {
      const tag = list.ordered ? 'ol' : 'ul';
      out.push(`<${tag}>${list.items.map((i) => `<li>${inline(i)}</li>`).join('')}</${tag}>`);
    }
    list = null;
  };
  const closeQuote = () => {
    if (quote) out.push(`<blockquote>${quote.map(inline).join('<br>')}</blockquote>`);
    quote = null;
  };
  const closeAll = () => {
    closePara();
    closeList();
    closeQuote();
  };
  const addItem = (ordered: boolean, item: string) => {
    closePara();
    closeQuote();
    if (!list || list.ordered !== ordered) {
      closeList();
      list = { ordered, items: [] };
    }
    list.items.push(item);
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.startsWith('```')) {
      if (fence) {
        const cls = fence.lang !== '' ? ` class="language-${fence.lang}"` : '';
        out.push(`<pre><code${cls}>${fence.lines.join('\n')}</code></pre>`);
        fence = null;
      } else {
        closeAll();
        fence = { lang: line.slice(3).trim(), lines: [] };
      }
      continue;
    }
    if (fence) {
      fence.lines.push(line);
      continue;
    }
    const align = line.includes('|') && i + 1 < lines.length ? alignments(lines[i + 1]) : null;
    if (align) {
      closeAll();
      const rows: string[] = [];
      let j = i + 2;
      while (j < lines.length && lines[j].trim() !== '' && lines[j].includes('|')) rows.push(lines[j++]);
      out.push(tableHtml(line, align, rows));
      i = j - 1;
      continue;
    }
    let m: RegExpMatchArray | null;
    if ((m = line.match(/^(#{1,6})[ \t]+(.*)$/))) {
      closeAll();
      const n = m[1].length;
      out.push(`<h${n}>${inline(m[2])}</h${n}>`);
    } else if (/^\s*(-{3,}|\*{3,}|_{3,})\s*$/.test(line)) {
      closeAll();
      out.push('<hr>');
    } else if ((m = line.match(/^&gt; ?(.*)$/))) {
      closePara();
      closeList();
      (quote ??= []).push(m[1]);
    } else if ((m = line.match(/^\s*[-*+][ \t]+(.*)$/))) {
      addItem(false, m[1]);
    } else if ((m = line.match(/^\s*\d+[.)][ \t]+(.*)$/))) {
      addItem(true, m[1]);
    } else if (line.trim() === '') {
      closeAll();
    } else {
      // A plain line after a list or quote starts a paragraph below them, so
      // the blocks come out in the order they were written.
      closeList();
      closeQuote();
      para.push(line);
    }
  }
  if (fence) out.push(`<pre><code>${(fence as { lines: string[] }).lines.join('\n')}</code></pre>`);
  closeAll();
  return out.join('\n');
}
