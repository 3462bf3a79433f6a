// The settings dialog: every change takes effect at once through the apply
// functions, which also store it; there is no Save or Cancel.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useModalKeys } from '../components/useModalKeys';
import { Bot, Keyboard, Palette, SlidersHorizontal, X } from 'lucide-react';
import { useUiStore, type SettingsSection } from '../stores/uiStore';
import { useFileStore } from '../stores/fileStore';
import {
  applyAutoSave,
  applyCommitStamp,
  applyCommitStampName,
  applyEditorFontSize,
  applyShowHiddenFiles,
  applyUiZoom,
} from '../lib/uiPrefs';
import { T } from '../lib/texts';
import { Placeholder } from '../components/Placeholder';
import { FONT_SIZES, listChoice, parseChoice, SECTIONS, shortcutGroups, ST, ZOOM_LEVELS } from './model';
import { llmSettingsSection } from './llmSlot';

const ICONS: Record<SettingsSection, ReactNode> = {
  general: <SlidersHorizontal size={14} />,
  appearance: <Palette size={14} />,
  llm: <Bot size={14} />,
  shortcuts: <Keyboard size={14} />,
};

export function SettingsDialog() {
  const open = useUiStore((s) => s.settingsOpen);
  return open ? <SettingsBox /> : null;
}

function SettingsBox() {
  const section = useUiStore((s) => s.settingsSection);
  const { closeSettings, setSettingsSection } = useUiStore.getState();
  const label = SECTIONS.find((s) => s.id === section)?.label ?? '';
  const box = useRef<HTMLDivElement>(null);
  useModalKeys(box, { onEscape: closeSettings });

  return (
    <div data-testid="settings-dialog" className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" onMouseDown={closeSettings}>
      <div
        ref={box}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={ST.settings}
        className="flex h-[480px] w-[680px] overflow-hidden rounded-lg border border-border bg-panel shadow-2xl outline-none"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex w-[176px] shrink-0 flex-col gap-0.5 border-r border-border p-2">
          <div className="px-2 pt-1 pb-2 text-[11px] tracking-wide text-fg-muted uppercase">{ST.settings}</div>
          {SECTIONS.map((s) => (
            <button
              key={s.id}
              data-testid={`settings-section-${s.id}`}
              className={`flex items-center gap-2 rounded px-2 py-1.5 text-left text-[12.5px] ${
                s.id === section ? 'bg-active text-fg' : 'text-fg-muted hover:bg-hover hover:text-fg'
              }`}
              onClick={() => setSettingsSection(s.id)}
            >
              {ICONS[s.id]}
              {s.label}
            </button>
          ))}
        </div>
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex h-10 shrink-0 items-center justify-between border-b border-border px-4">
            <span className="text-[13px] font-medium text-fg">{label}</span>
            <button data-testid="settings-close" aria-label={ST.close} title={ST.close} className="rounded p-1 text-fg-muted hover:bg-hover hover:text-fg" onClick={closeSettings}>
              <X size={14} />
            </button>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto p-4">
            {section === 'general' && <GeneralSection />}
            {section === 'appearance' && <AppearanceSection />}
            {section === 'llm' && <LlmSection />}
            {section === 'shortcuts' && <ShortcutsSection />}
          </div>
        </div>
      </div>
    </div>
  );
}

function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 border-b border-border py-3 last:border-b-0">
      <div className="min-w-0">
        <div className="text-[12.5px] text-fg">{label}</div>
        {hint && <div className="max-w-[320px] text-[11.5px] text-fg-muted">{hint}</div>}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

function Switch({ on, onChange, testId }: { on: boolean; onChange: (v: boolean) => void; testId: string }) {
  return (
    <button
      role="switch"
      aria-checked={on}
      data-testid={testId}
      onClick={() => onChange(!on)}
      className={`relative h-[18px] w-8 rounded-full transition-colors ${on ? 'bg-accent' : 'bg-border'}`}
    >
      <span className={`absolute top-[2px] h-[14px] w-[14px] rounded-full bg-white transition-all ${on ? 'left-[16px]' : 'left-[2px]'}`} />
    </button>
  );
}

function GeneralSection() {
  const autoSave = useFileStore((s) => s.autoSave);
  const showHidden = useFileStore((s) => s.showHiddenFiles);
  const stamp = useFileStore((s) => s.commitStamp);
  const storedName = useFileStore((s) => s.commitStampName);
  // The field takes the stored name when the section is shown and sends it on leaving.
  const [name, setName] = useState(storedName);
  useEffect(() => {
    if (stamp) setName(useFileStore.getState().commitStampName);
  }, [stamp]);

  return (
    <div>
      <Row label={ST.autoSave} hint={ST.autoSaveHint}>
        <Switch testId="settings-autosave" on={autoSave} onChange={(v) => void applyAutoSave(v)} />
      </Row>
      <Row label={ST.showHidden} hint={ST.showHiddenHint}>
        <Switch testId="settings-hidden" on={showHidden} onChange={(v) => void applyShowHiddenFiles(v)} />
      </Row>
      <Row label={ST.stamp} hint={ST.stampHint}>
        <Switch testId="settings-stamp" on={stamp} onChange={(v) => void applyCommitStamp(v)} />
      </Row>
      {stamp && (
        <Row label={ST.reviewerName} hint={ST.reviewerNameHint}>
          <input
            data-testid="settings-reviewer"
            value={name}
            placeholder={ST.optional}
            onChange={(e) => setName(e.target.value)}
            onBlur={() => void applyCommitStampName(name)}
            className="w-[224px] rounded border border-border bg-base px-2 py-1 text-[12.5px] text-fg outline-none focus:border-accent"
          />
        </Row>
      )}
    </div>
  );
}

function ChoiceList({ list, value, suffix, onPick, testId }: { list: readonly number[]; value: number; suffix: string; onPick: (n: number) => void; testId: string }) {
  return (
    <select
      data-testid={testId}
      value={listChoice(list, value)}
      onChange={(e) => {
        const n = parseChoice(list, e.target.value);
        if (n !== null) onPick(n);
      }}
      className="rounded border border-border bg-base px-2 py-1 text-[12.5px] text-fg outline-none"
    >
      {listChoice(list, value) === '' && <option value="" disabled hidden />}
      {list.map((n) => (
        <option key={n} value={String(n)}>
          {n}
          {suffix}
        </option>
      ))}
    </select>
  );
}

function AppearanceSection() {
  const fontSize = useFileStore((s) => s.editorFontSize);
  const zoom = useFileStore((s) => s.uiZoom);
  return (
    <div>
      <Row label={ST.fontSize}>
        <ChoiceList testId="settings-font-size" list={FONT_SIZES} value={fontSize} suffix="" onPick={(n) => void applyEditorFontSize(n)} />
      </Row>
      <Row label={ST.uiZoom} hint={ST.uiZoomHint()}>
        <ChoiceList testId="settings-zoom" list={ZOOM_LEVELS} value={zoom} suffix="%" onPick={(n) => void applyUiZoom(n)} />
      </Row>
    </div>
  );
}

function LlmSection() {
  const Section = llmSettingsSection();
  return Section ? <Section /> : <Placeholder text={T.laterView('LLM settings')} />;
}

function ShortcutsSection() {
  return (
    <div className="flex flex-col gap-4">
      <div className="text-[12px] text-fg-muted">{ST.shortcutsIntro}</div>
      {shortcutGroups().map((g) => (
        <div key={g.title}>
          <div className="mb-1.5 text-[11px] tracking-wide text-fg-muted uppercase">{g.title}</div>
          <div className="rounded border border-border">
            {g.rows.map((r) => (
              <div key={r.action} data-testid="shortcut-row" className="flex items-center justify-between border-b border-border px-3 py-1.5 text-[12px] last:border-b-0">
                <span className="text-fg">{r.action}</span>
                <kbd className="rounded border border-border bg-base px-1.5 py-0.5 font-mono text-[11px] text-fg-muted">{r.keys}</kbd>
              </div>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}
