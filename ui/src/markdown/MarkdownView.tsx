import { useMemo } from 'react';
import { renderMarkdown } from './render';
import './markdown.css';

/**
 * Markdown shown inside the interface (findings, release notes). Images show as their alt text:
 * a text from a model or an update server never makes the page load an address it chose.
 */
export function MarkdownView({ text, className = '' }: { text: string; className?: string }) {
  const html = useMemo(() => renderMarkdown(text, { imagesAsText: true }), [text]);
  // The renderer writes only its own fixed elements and escapes every text it was given.
  return <div className={`md-content ${className}`} dangerouslySetInnerHTML={{ __html: html }} />;
}
