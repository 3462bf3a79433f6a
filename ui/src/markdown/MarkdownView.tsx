import { useMemo } from 'react';
import { renderMarkdown } from './render';
import './markdown.css';

/** Markdown shown inside the interface (findings, release notes). */
export function MarkdownView({ text, className = '' }: { text: string; className?: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  // The converter escapes its whole input first; only its own markup is inserted.
  return <div className={`md-content ${className}`} dangerouslySetInnerHTML={{ __html: html }} />;
}
