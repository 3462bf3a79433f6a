// The update offer, once per window over everything else.
import { useEffect, useRef } from 'react';
import { MarkdownView } from '../markdown/MarkdownView';
import { useModalKeys } from '../components/useModalKeys';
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
  const shown = useUpdateStore((s) => s.phase !== 'idle' && s.update !== null);

  useEffect(() => {
    void useUpdateStore.getState().check();
  }, []);

  return shown ? <UpdateBox /> : null;
}

function UpdateBox() {
  const phase = useUpdateStore((s) => s.phase);
  const update = useUpdateStore((s) => s.update)!;
  const percent = useUpdateStore((s) => s.percent);
  const error = useUpdateStore((s) => s.error);
  const { install, later } = useUpdateStore.getState();
  const downloading = phase === 'downloading';
  const box = useRef<HTMLDivElement>(null);
  // The offer appears on its own, maybe mid-typing: Enter never installs (the
  // restart would end the session), it only presses the focused button, "Later"
  // at first. Escape is "Later" too, except while the download runs.
  useModalKeys(box, {
    onEscape: () => {
      if (useUpdateStore.getState().phase !== 'downloading') later();
    },
  });
  // The buttons go away while downloading and come back with an error: the focus
  // must not stay on a button that is gone.
  useEffect(() => {
    const b = box.current;
    if (b && !b.contains(document.activeElement)) (b.querySelector<HTMLElement>('[data-autofocus]') ?? b).focus();
  }, [phase]);

  return (
    <div
      data-testid="update-dialog"
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/50"
      onMouseDown={() => {
        if (!downloading) later();
      }}
    >
      <div
        ref={box}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={phase === 'error' ? UT.failed : UT.available(update.version)}
        className="w-[640px] max-w-[calc(100vw-64px)] rounded-lg border border-border bg-panel shadow-2xl outline-none"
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
            <button data-testid="update-later" data-autofocus className="rounded px-3 py-1.5 text-[12.5px] text-fg hover:bg-hover" onClick={later}>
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
