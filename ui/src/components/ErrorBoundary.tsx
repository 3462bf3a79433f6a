import { Component, type ErrorInfo, type ReactNode } from 'react';
import { invoke } from '../lib/ipc';
import { T } from '../lib/texts';

interface State {
  error: Error | null;
  copied: boolean;
  details: boolean;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

async function copyText(text: string): Promise<void> {
  if (window.__NORVI__) await invoke('plugin:clipboard-manager|write_text', { text });
  else await navigator.clipboard.writeText(text);
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, copied: false, details: false };
  private copiedTimer: ReturnType<typeof setTimeout> | undefined;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: asError(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary] uncaught render error:', error, info.componentStack);
  }

  componentWillUnmount(): void {
    clearTimeout(this.copiedTimer);
  }

  private copy = () => {
    const e = this.state.error!;
    copyText(`${e.name}: ${e.message}\n\n${e.stack ?? T.noStack}`).then(
      () => {
        this.setState({ copied: true });
        clearTimeout(this.copiedTimer);
        this.copiedTimer = setTimeout(() => this.setState({ copied: false }), 1500);
      },
      () => {},
    );
  };

  render() {
    const { error, copied, details } = this.state;
    if (!error) return this.props.children;
    const button = 'rounded border border-border px-3 py-1.5 text-[12.5px] text-fg hover:bg-hover';
    return (
      <div data-testid="error-boundary" className="flex h-full w-full items-center justify-center bg-base p-6">
        <div className="flex max-w-[560px] flex-col items-center gap-3 text-center">
          <h1 className="text-[16px] font-semibold text-fg">{T.errorHeading}</h1>
          <p className="text-[12.5px] text-fg-muted">{T.errorText}</p>
          <p className="font-mono text-[11px] text-danger">
            {error.name}: {error.message}
          </p>
          <div className="flex gap-2">
            <button className={button} onClick={() => this.setState({ error: null, details: false })}>
              {T.tryAgain}
            </button>
            <button className={button} onClick={this.copy}>
              {copied ? T.copied : T.copyError}
            </button>
            <button className={button} onClick={() => window.location.reload()}>
              {T.reloadWindow}
            </button>
          </div>
          <button className="text-[11.5px] text-accent hover:underline" onClick={() => this.setState({ details: !details })}>
            {details ? T.hideDetails : T.showDetails}
          </button>
          {details && (
            <pre className="max-h-[192px] w-full overflow-auto rounded border border-border bg-panel p-2 text-left font-mono text-[11px] text-fg-muted">
              {error.stack ?? T.noStackTrace}
            </pre>
          )}
          <p className="text-[11px] text-fg-muted">{T.closeNote}</p>
        </div>
      </div>
    );
  }
}
