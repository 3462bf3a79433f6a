import { renderMarkdown } from '../markdown/render';

const PREVIEW_STYLE = `body{margin:0;padding:16px 24px;background:#1e1e28;color:#d6d6e0;font:14px/1.6 system-ui,-apple-system,"Segoe UI",sans-serif}
h1,h2{border-bottom:1px solid #3a3a48;padding-bottom:4px}
code{background:#2a2a38;border-radius:4px;padding:1px 5px;font:13px ui-monospace,"SF Mono",Menlo,monospace}
pre{background:#2a2a38;border-radius:6px;padding:12px;overflow-x:auto}
pre code{background:none;padding:0}
a{color:#7aa2f7}
blockquote{border-left:3px solid #3a3a48;margin:0;padding:0 12px;color:#9a9aad}
table{border-collapse:collapse;margin:8px 0;font-size:13px}
th,td{border:1px solid #3a3a48;padding:3px 10px}
th{background:#2a2a38;font-weight:600}
img{max-width:100%}
hr{border:0;border-top:1px solid #3a3a48}`;

// A previewed file loads nothing from the network (no beacons, remote images, style sheets, fonts
// or frames): only what it holds inline. Scripts are already off in the sandboxed frame.
export const PREVIEW_POLICY =
  "default-src 'none'; img-src data:; media-src data:; font-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
const POLICY_TAG = `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">`;

/** A complete page for the preview frame: the rendered Markdown in the preview style. */
export function previewDocument(markdown: string): string {
  return `<!doctype html><html><head>${POLICY_TAG}<meta charset="utf-8"><style>${PREVIEW_STYLE}</style></head><body>${renderMarkdown(markdown)}</body></html>`;
}

/**
 * A workspace HTML file for the preview frame, with the preview policy ahead of everything the
 * file holds (after its doctype, which keeps its rendering mode). Later policies of the file can
 * only narrow it. The file's own text follows unchanged: a parse and re-serialisation does not
 * give back the document it read, so cleaning markup that way can build what it removed. Link
 * hints that reach a host ahead of any load, which no policy covers, are refused by the engine.
 */
export function htmlPreviewDocument(html: string): string {
  const doctype = /^\uFEFF?\s*<!doctype[^>]*>/i.exec(html);
  const at = doctype ? doctype[0].length : 0;
  return html.slice(0, at) + POLICY_TAG + html.slice(at);
}
