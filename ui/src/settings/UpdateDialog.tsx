// The update offer, once per window over everything else.
import { useEffect } from 'react';
import { MarkdownView } from '../markdown/MarkdownView';
import { useUpdateStore } from './updateStore';

export const UT = {
  available: (version: string) => `Update available: v${version}`,
  failed: 'Update failed',
  noNotes: 'A new version of Norvi is ready to install.',
  downloading: (percent: number) => `Downloading update\u2026 ${percent}%`,
  restartNote: 'The app will restart automatically when the install finishes.',
  later: 'Later',
  updateAndRestart: 'Update & Restart',
  retry: 'Retry',
} as const;

export function UpdateDialog() {
  const phase = useUpdateStore((s) => s.phase);
  const update = useUpdateStore((s) => s.update);
  const percent = useUpdateStore((s) => s.percent);
  const error = useUpdateStore((s) => s.error);

  useEffect(() => {
    void useUpdateStore.getState().check();
  }, []);

  if (phase === 'idle' || update === null) return null;
  const { install, later } = useUpdateStore.getState();
  const downloading = phase === 'downloading';

  return (
    <div
      data-testid="update-dialog"
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/50"
      onMouseDown={() => {
        if (!downloading) later();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        className="w-[640px] max-w-[calc(100vw-64px)] rounded-lg border border-border bg-panel shadow-2xl"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="border-b border-border px-4 py-3 text-[13px] font-medium text-fg">
          {phase === 'error' ? UT.failed : UT.available(update.version)}
        </div>
        <div data-testid="update-body" className="max-h-[60vh] overflow-y-auto px-4 py-3 text-[12.5px] text-fg-muted">
          {phase === 'available' && (update.body !== null ? <MarkdownView text={update.body} /> : UT.noNotes)}
          {phase === 'error' && <div className="break-words whitespace-pre-wrap">{error}</div>}
          {downloading && (
            <div className="flex flex-col gap-2">
              <div data-testid="update-progress-text">{UT.downloading(percent)}</div>
              <div className="h-1.5 w-full overflow-hidden rounded-full bg-border">
                <div className="h-full bg-accent" style={{ width: `${percent}%` }} />
              </div>
              <div>{UT.restartNote}</div>
            </div>
          )}
        </div>
        {!downloading && (
          <div className="flex justify-end gap-2 px-4 pb-4">
            <button data-testid="update-later" className="rounded px-3 py-1.5 text-[12.5px] text-fg hover:bg-hover" onClick={later}>
              {UT.later}
            </button>
            <button
              data-testid="update-install"
              className="rounded bg-accent px-3 py-1.5 text-[12.5px] text-black hover:bg-accent/90"
              onClick={() => void install()}
            >
              {phase === 'error' ? UT.retry : UT.updateAndRestart}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
