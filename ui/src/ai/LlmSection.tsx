import { useEffect, useRef, useState, type ReactNode } from 'react';
import { AlertCircle, Check, Loader2 } from 'lucide-react';
import { errorText } from '../lib/ipc';
import { useLlmConfigStore } from './llmStore';
import { testConnection } from './assistant';
import {
  defaultSettings,
  readToolOutputField,
  readTurnsField,
  TOOL_OUTPUT_MAX,
  TOOL_OUTPUT_MIN,
  TOOL_OUTPUT_STEP,
  TURNS_MAX,
  TURNS_MIN,
  type EnabledTools,
  type LlmSettings,
} from './llmSettings';

const OPENAI_BASE = 'https://api.openai.com/v1';
const ANTHROPIC_BASE = 'https://api.anthropic.com';

export const L = {
  intro: 'Configure an OpenAI-compatible or Anthropic-compatible LLM provider. API key is optional for local providers like Ollama.',
  provider: 'Provider',
  apiFormat: 'API Format',
  apiFormatHint: 'OpenAI = Bearer token, Anthropic = x-api-key',
  openai: 'OpenAI Compatible',
  anthropic: 'Anthropic Compatible',
  baseUrl: 'Base URL',
  baseUrlHint: `${OPENAI_BASE} (no trailing slash)`,
  apiKey: 'API Key',
  apiKeyHint: 'Leave empty for local providers (Ollama, LM Studio)',
  apiKeyPlaceholder: 'sk-\u2026',
  model: 'Model',
  modelHint: 'e.g. gpt-4o, claude-sonnet-4-20250514, llama3',
  modelPlaceholder: 'model-name',
  test: 'Test Connection',
  testHint: 'Send a minimal request to verify your config',
  testButton: 'Test',
  testing: 'Testing\u2026',
  language: 'Preferred language',
  languageHint: 'Language the AI answers in \u2014 forced via the system prompt, short and simple words',
  thai: 'Thai',
  english: 'English',
  tools: 'Tools',
  guards: 'Guards',
  maxTurns: 'Max tool turns',
  maxTurnsHint: 'Maximum tool-calling rounds before the loop aborts (1\u2013100)',
  maxOutput: 'Max tool output (bytes)',
  maxOutputHint: 'Truncate tool results larger than this (1k\u2013500k)',
};

const TOOL_ROWS: { key: keyof EnabledTools; label: string; hint: string }[] = [
  { key: 'readFile', label: 'read_file', hint: 'Read full file contents (path traversal guarded, 2 MB cap)' },
  { key: 'readFileRange', label: 'read_file_range', hint: 'Read a specific line range from a file' },
  { key: 'listFiles', label: 'list_files', hint: 'List workspace files (respects .gitignore, cap 200)' },
  { key: 'gitTools', label: 'git_tools', hint: 'Read-only git awareness: status, diff, history \u2014 stage/commit stay manual' },
];

function Row({ label, hint, children }: { label: string; hint: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 py-2">
      <div className="min-w-0">
        <div className="text-[12.5px] text-fg">{label}</div>
        <div className="text-[11px] text-fg-muted">{hint}</div>
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

const field = 'w-[240px] rounded border border-border bg-base px-2 py-1 text-[12px] text-fg outline-none focus:border-accent';

/** The "LLM" section of the settings dialog. */
export function LlmSection() {
  const config = useLlmConfigStore((s) => s.config);
  const configLoaded = useLlmConfigStore((s) => s.configLoaded);
  const [form, setForm] = useState<LlmSettings>(() => config ?? defaultSettings());
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [showIcon, setShowIcon] = useState(false);
  // The test in flight; dropped when the section goes (the dialog closed), so its late
  // answer is ignored.
  const pendingTest = useRef<AbortController | null>(null);
  useEffect(() => () => pendingTest.current?.abort(), []);

  useEffect(() => {
    if (!configLoaded) void useLlmConfigStore.getState().loadConfig();
  }, [configLoaded]);
  useEffect(() => {
    if (config !== null) setForm(config);
  }, [config]);

  // Fields are saved when they lose focus; closing the dialog (Escape, a click outside) removes
  // the focused field without a blur, so what is still unsaved is saved on the way out.
  const latest = useRef(form);
  latest.current = form;
  useEffect(
    () => () => {
      const typed = latest.current;
      const stored = useLlmConfigStore.getState().config ?? defaultSettings();
      if (JSON.stringify(typed) !== JSON.stringify(stored)) void useLlmConfigStore.getState().saveConfig(typed);
    },
    [],
  );

  const save = (next: LlmSettings) => void useLlmConfigStore.getState().saveConfig(next);
  const change = (patch: Partial<LlmSettings>, saveNow = false) => {
    const next = { ...form, ...patch };
    setForm(next);
    if (saveNow) save(next);
  };
  const saveOnBlur = () => save(form);

  const runTest = async () => {
    const test = new AbortController();
    pendingTest.current = test;
    await useLlmConfigStore.getState().saveConfig(form);
    if (test.signal.aborted) return;
    setTesting(true);
    setShowIcon(false);
    let outcome: { ok: boolean; text: string };
    try {
      outcome = { ok: true, text: await testConnection(form, test.signal) };
    } catch (e) {
      outcome = { ok: false, text: errorText(e) };
    }
    if (test.signal.aborted) return;
    pendingTest.current = null;
    setResult(outcome);
    setShowIcon(true);
    setTesting(false);
  };

  return (
    <div data-testid="settings-llm" className="text-[12.5px]">
      <p className="mb-3 text-fg-muted">{L.intro}</p>

      <h3 className="mt-2 text-[11px] font-semibold uppercase tracking-wide text-fg-muted">{L.provider}</h3>
      <Row label={L.apiFormat} hint={L.apiFormatHint}>
        <select
          aria-label={L.apiFormat}
          className={field}
          value={form.apiFormat}
          onChange={(e) => change({ apiFormat: e.target.value, apiKey: '' })}
          onBlur={saveOnBlur}
        >
          <option value="openai">{L.openai}</option>
          <option value="anthropic">{L.anthropic}</option>
        </select>
      </Row>
      <Row label={L.baseUrl} hint={L.baseUrlHint}>
        <input
          aria-label={L.baseUrl}
          className={field}
          value={form.baseUrl}
          placeholder={form.apiFormat === 'openai' ? OPENAI_BASE : ANTHROPIC_BASE}
          onChange={(e) => change({ baseUrl: e.target.value })}
          onBlur={saveOnBlur}
        />
      </Row>
      <Row label={L.apiKey} hint={L.apiKeyHint}>
        <input
          aria-label={L.apiKey}
          type="password"
          autoComplete="off"
          className={field}
          value={form.apiKey}
          placeholder={L.apiKeyPlaceholder}
          onChange={(e) => change({ apiKey: e.target.value })}
          onBlur={saveOnBlur}
        />
      </Row>
      <Row label={L.model} hint={L.modelHint}>
        <input aria-label={L.model} className={field} value={form.model} placeholder={L.modelPlaceholder} onChange={(e) => change({ model: e.target.value })} onBlur={saveOnBlur} />
      </Row>
      <Row label={L.test} hint={L.testHint}>
        <button
          data-testid="llm-test"
          disabled={testing || form.baseUrl === '' || form.model === ''}
          className="flex items-center gap-1.5 rounded border border-border px-3 py-1 text-fg hover:bg-hover disabled:opacity-50"
          onClick={() => void runTest()}
        >
          {testing && <Loader2 size={12} className="animate-spin" />}
          {!testing && showIcon && result?.ok && <Check size={12} className="text-accent" />}
          {!testing && showIcon && result && !result.ok && <AlertCircle size={12} className="text-danger" />}
          {testing ? L.testing : L.testButton}
        </button>
      </Row>
      {result && (
        <div data-testid="llm-test-result" className={`-mt-1 mb-1 whitespace-pre-wrap text-[11.5px] ${result.ok ? 'text-accent' : 'text-danger'}`}>
          {result.text}
        </div>
      )}
      <Row label={L.language} hint={L.languageHint}>
        <select aria-label={L.language} className={field} value={form.preferredLanguage} onChange={(e) => change({ preferredLanguage: e.target.value }, true)}>
          <option value="th">{L.thai}</option>
          <option value="en">{L.english}</option>
        </select>
      </Row>

      <h3 className="mt-4 text-[11px] font-semibold uppercase tracking-wide text-fg-muted">{L.tools}</h3>
      {TOOL_ROWS.map((t) => (
        <Row key={t.key} label={t.label} hint={t.hint}>
          <input
            type="checkbox"
            role="switch"
            aria-label={t.label}
            checked={form.enabledTools[t.key]}
            onChange={(e) => change({ enabledTools: { ...form.enabledTools, [t.key]: e.target.checked } }, true)}
          />
        </Row>
      ))}

      <h3 className="mt-4 text-[11px] font-semibold uppercase tracking-wide text-fg-muted">{L.guards}</h3>
      <Row label={L.maxTurns} hint={L.maxTurnsHint}>
        <input
          aria-label={L.maxTurns}
          type="number"
          min={TURNS_MIN}
          max={TURNS_MAX}
          className={`${field} w-[120px]`}
          value={form.guards.maxTurns}
          onChange={(e) => change({ guards: { ...form.guards, maxTurns: readTurnsField(e.target.value) } }, true)}
          onBlur={saveOnBlur}
        />
      </Row>
      <Row label={L.maxOutput} hint={L.maxOutputHint}>
        <input
          aria-label={L.maxOutput}
          type="number"
          min={TOOL_OUTPUT_MIN}
          max={TOOL_OUTPUT_MAX}
          step={TOOL_OUTPUT_STEP}
          className={`${field} w-[120px]`}
          value={form.guards.maxToolOutput}
          onChange={(e) => change({ guards: { ...form.guards, maxToolOutput: readToolOutputField(e.target.value) } }, true)}
          onBlur={saveOnBlur}
        />
      </Row>
    </div>
  );
}
