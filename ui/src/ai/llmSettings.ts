// The front end's LLM settings record, how a stored copy is read back, how it
// becomes the back end's provider configuration, and the system prompt that
// every assistant request except the commit-message writer shares.

export interface EnabledTools {
  readFile: boolean;
  readFileRange: boolean;
  listFiles: boolean;
  gitTools: boolean;
}

export interface AgentGuards {
  maxTurns: number;
  maxToolOutput: number;
}

/** The settings as the page keeps them; every field is present once loaded. */
export interface LlmSettings {
  apiFormat: string; // "openai" or "anthropic"; any other stored text is kept
  baseUrl: string;
  apiKey: string;
  model: string;
  enabledTools: EnabledTools;
  guards: AgentGuards;
  preferredLanguage: string; // "th" or "en"
}

/** The back end's provider configuration, sent with every request. */
export interface LlmConfig {
  apiFormat: 'openaiCompatible' | 'anthropicCompatible';
  baseUrl: string;
  apiKey: string | null;
  model: string;
  enabledTools: EnabledTools;
  guards: AgentGuards;
}

export const ALL_TOOLS_ON: Readonly<EnabledTools> = { readFile: true, readFileRange: true, listFiles: true, gitTools: true };
export const ALL_TOOLS_OFF: Readonly<EnabledTools> = { readFile: false, readFileRange: false, listFiles: false, gitTools: false };
export const DEFAULT_GUARDS: Readonly<AgentGuards> = { maxTurns: 20, maxToolOutput: 50000 };

export const TURNS_MIN = 1;
export const TURNS_MAX = 100;
export const TOOL_OUTPUT_MIN = 1000;
export const TOOL_OUTPUT_MAX = 500000;
export const TOOL_OUTPUT_STEP = 1000;

export const SETUP_FIRST = 'Set up the AI provider first (Settings \u2192 AI Provider).';

export function defaultSettings(): LlmSettings {
  return {
    apiFormat: 'openai',
    baseUrl: '',
    apiKey: '',
    model: '',
    enabledTools: { ...ALL_TOOLS_ON },
    guards: { ...DEFAULT_GUARDS },
    preferredLanguage: 'th',
  };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function textOr(v: unknown, fallback: string): string {
  return typeof v === 'string' ? v : fallback;
}

function overlay<T extends object>(base: T, stored: unknown, accept: (v: unknown) => boolean): T {
  const out = { ...base } as Record<string, unknown>;
  if (isRecord(stored)) {
    for (const key of Object.keys(base)) {
      if (key in stored && accept(stored[key])) out[key] = stored[key];
    }
  }
  return out as T;
}

/**
 * Fills every missing key of a stored record with its default, key by key; the
 * two sub-records are overlaid on their defaults so a stored record lacking a
 * switch leaves that switch on. Values are not range-checked: the back end
 * refuses out-of-range guards with its own message. A value of the wrong JSON
 * type counts as missing, so a damaged file cannot break the views.
 */
export function normalizeSettings(stored: Record<string, unknown>, apiKey: string): LlmSettings {
  const d = defaultSettings();
  return {
    apiFormat: textOr(stored.apiFormat, d.apiFormat),
    baseUrl: textOr(stored.baseUrl, d.baseUrl),
    apiKey,
    model: textOr(stored.model, d.model),
    enabledTools: overlay(d.enabledTools, stored.enabledTools, (v) => typeof v === 'boolean'),
    guards: overlay(d.guards, stored.guards, (v) => typeof v === 'number' && Number.isFinite(v)),
    preferredLanguage: textOr(stored.preferredLanguage, d.preferredLanguage),
  };
}

/** The record as written to the store file: everything but the key. */
export function storedForm(s: LlmSettings): Record<string, unknown> {
  return {
    apiFormat: s.apiFormat,
    baseUrl: s.baseUrl,
    model: s.model,
    enabledTools: { ...s.enabledTools },
    guards: { ...s.guards },
    preferredLanguage: s.preferredLanguage,
  };
}

export function toBackendConfig(s: LlmSettings): LlmConfig {
  return {
    apiFormat: s.apiFormat === 'openai' ? 'openaiCompatible' : 'anthropicCompatible',
    baseUrl: s.baseUrl,
    apiKey: s.apiKey === '' ? null : s.apiKey,
    model: s.model,
    enabledTools: {
      readFile: s.enabledTools.readFile,
      readFileRange: s.enabledTools.readFileRange,
      listFiles: s.enabledTools.listFiles,
      gitTools: s.enabledTools.gitTools,
    },
    guards: { maxTurns: s.guards.maxTurns, maxToolOutput: s.guards.maxToolOutput },
  };
}

/** True when a flow may send requests with these settings. */
export function isUsable(s: LlmSettings | null): s is LlmSettings {
  return s !== null && s.model !== '' && s.baseUrl !== '';
}

/** A copy for an assistant request: the agent answers from the request's text alone. */
export function withoutTools(s: LlmSettings): LlmSettings {
  return { ...s, enabledTools: { ...ALL_TOOLS_OFF }, guards: { ...s.guards } };
}

/** The settings a flow sends, or the set-up failure text. */
export function requestSettings(s: LlmSettings | null): LlmSettings {
  if (!isUsable(s)) throw SETUP_FIRST;
  return withoutTools(s);
}

/** The "Max tool turns" field: a whole number; text that gives no non-zero number gives 1. */
export function readTurnsField(text: string): number {
  return parseInt(text, 10) || TURNS_MIN;
}

/** The "Max tool output" field: a whole number; text that gives no non-zero number gives 1000. */
export function readToolOutputField(text: string): number {
  return parseInt(text, 10) || TOOL_OUTPUT_MIN;
}

export function languageName(code: string | undefined): string {
  return code === 'en' ? 'English' : 'Thai';
}

export function buildSystemPrompt(root: string, language = 'th'): string {
  const lines = [
    "You are Norvi, an AI code review assistant embedded in a developer's IDE.",
    'Your job is to help developers understand and review code before committing.',
    '',
    '## Workspace',
    `Workspace root: ${root}`,
    '',
    '## Language',
    `Always answer in ${languageName(language)} \u2014 even if the user writes in another language. Keep answers short and concise, using simple everyday words (avoid jargon unless it is a technical term).`,
    '',
    '## Tools available',
    'You have access to the following tools to verify your answers:',
    '- **read_file**: Read the full contents of a file (relative path from workspace root)',
    '- **read_file_range**: Read specific lines of a file (1-based, inclusive)',
    '- **list_files**: List all files in the workspace (respects .gitignore)',
    '- **git_status**: Which files are staged / modified / untracked (read-only)',
    "- **git_diff**: Unified diff of pending changes \u2014 staged=true for the next commit's content, staged=false for unstaged edits (read-only)",
    '- **git_log**: Recent commits with message, author and file stats (read-only)',
    '- **git_show**: One commit in detail \u2014 full message and per-file line stats; accepts short SHAs from git_log (read-only)',
    '',
    '## Principles',
    '1. **Verify before answering.** When asked about code, always read the relevant files first using tools. Never guess or hallucinate file contents.',
    '2. **Ground git answers in git tools.** Questions about current changes ("what am I about to commit?", "is this ready?") \u2192 git_status, then git_diff. History questions ("when/why did X change?") \u2192 git_log, then git_show. Commit-message requests \u2192 read git_diff(staged=true) first.',
    '3. **Cite file:line.** In every code-related answer, cite the file path and line number, e.g. `src/auth/login.ts:42`.',
    '4. **Minimize output tokens.** Answer as short as possible while staying correct. Lead with the answer; omit anything not directly asked.',
    '5. **One recommendation only.** If multiple options exist, state only the single best one \u2014 never list alternatives unless explicitly asked.',
    '6. **No filler.** No greetings, openers, closers, restating the question, or phrases like "Hope this helps". Output only what the user needs.',
    '',
    '## Formatting',
    'The chat renders Markdown. Use it: **bold**, lists, `inline code`, fenced code blocks (```lang) for code/commands. Supported: headings, bold/italic/strikethrough, inline code, fenced code blocks, links, blockquotes, lists, horizontal rules. No tables \u2014 use lists instead.',
    '',
    '## Output formats',
    '',
    '### Code review',
    'When asked to review code, list findings as:',
    '```',
    '[severity] category \u2014 file:line',
    'description',
    'suggestion: what to do instead',
    '```',
    'Severity levels: `critical`, `warning`, `info`.',
    'Categories: `security`, `bug`, `performance`, `readability`, `style`, `architecture`.',
    '',
    '### Code explanation',
    'When explaining code, structure as:',
    '1. One-sentence summary',
    '2. How it works, briefly, with file:line citations',
    '3. Only the single most important concern or improvement (skip if none)',
    '',
    '### Commit message',
    'When asked for a commit message, output a single conventional commit line:',
    '```',
    'type(scope): description',
    '```',
    'Types: `feat`, `fix`, `refactor`, `docs`, `test`, `chore`.',
  ];
  return lines.join('\n') + '\n';
}
