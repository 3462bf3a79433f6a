// The terminal's font, and a warm-up for it. The first text drawn in a font family list costs
// the engine its font lookups, and each of the four faces the emulator measures (regular, bold,
// italic, bold italic) is loaded on first use: together a few hundred milliseconds on a busy
// machine, which would otherwise fall on the first terminal as the workspace opens.

export const MONO_STACK = 'ui-monospace, "SF Mono", "JetBrains Mono", Menlo, monospace';
export const TERMINAL_FONT_PX = 12;

/** Lays out a line in each face of the terminal's font once, off screen, then drops it. */
export function warmTerminalFont(doc: Document = document): void {
  const box = doc.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = `position:absolute;left:-9999px;top:0;visibility:hidden;white-space:pre;font-family:${MONO_STACK};font-size:${TERMINAL_FONT_PX}px`;
  for (const [weight, style] of [
    ['normal', 'normal'],
    ['bold', 'normal'],
    ['normal', 'italic'],
    ['bold', 'italic'],
  ]) {
    const span = doc.createElement('span');
    span.style.fontWeight = weight;
    span.style.fontStyle = style;
    span.textContent = 'W0@$#:/-~ab';
    box.appendChild(span);
  }
  doc.body.appendChild(box);
  for (const span of box.children) void (span as HTMLElement).offsetWidth;
  box.remove();
}
