import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  buildSystemPrompt,
  defaultSettings,
  normalizeSettings,
  readToolOutputField,
  readTurnsField,
  requestSettings,
  SETUP_FIRST,
  toBackendConfig,
} from './llmSettings';
import { useLlmConfigStore } from './llmStore';
import { BROWSER_DEV_REPLY, DROPPED, emptyStream, reduceStream, sendAssistantRequest, testConnection, type StreamEvent } from './assistant';
import { installAiBridge, removeBridge, STORED_CONFIG } from './testBridge';

describe('normalizeSettings', () => {
  it.each([
    ['no guards or tools', {}, { maxTurns: 20, maxToolOutput: 50000 }, { readFile: true, readFileRange: true, listFiles: true, gitTools: true }],
    [
      'tools without gitTools',
      { enabledTools: { readFile: false, readFileRange: false, listFiles: false } },
      { maxTurns: 20, maxToolOutput: 50000 },
      { readFile: false, readFileRange: false, listFiles: false, gitTools: true },
    ],
    ['half the guards', { guards: { maxTurns: 3 } }, { maxTurns: 3, maxToolOutput: 50000 }, { readFile: true, readFileRange: true, listFiles: true, gitTools: true }],
    ['out of range kept', { guards: { maxTurns: 101, maxToolOutput: 5 } }, { maxTurns: 101, maxToolOutput: 5 }, { readFile: true, readFileRange: true, listFiles: true, gitTools: true }],
  ])('%s', (_name, stored, guards, tools) => {
    const s = normalizeSettings(stored, '');
    expect(s.guards).toEqual(guards);
    expect(s.enabledTools).toEqual(tools);
    expect(s.apiFormat).toBe('openai');
    expect(s.preferredLanguage).toBe('th');
  });
});

describe('toBackendConfig', () => {
  it.each([
    ['openai', 'openaiCompatible'],
    ['anthropic', 'anthropicCompatible'],
    ['something-else', 'anthropicCompatible'],
  ])('apiFormat %s → %s', (stored, sent) => {
    expect(toBackendConfig({ ...defaultSettings(), apiFormat: stored }).apiFormat).toBe(sent);
  });

  it.each([
    ['', null],
    ['sk-123', 'sk-123'],
  ])('key %j is sent as %j, and the language never', (key, sent) => {
    const cfg = toBackendConfig({ ...defaultSettings(), apiKey: key });
    expect(cfg.apiKey).toBe(sent);
    expect(Object.keys(cfg)).toEqual(['apiFormat', 'baseUrl', 'apiKey', 'model', 'enabledTools', 'guards']);
  });

  it('requests carry every tool switch off whatever is stored', () => {
    const s = { ...defaultSettings(), baseUrl: 'http://x', model: 'm' };
    expect(toBackendConfig(requestSettings(s)).enabledTools).toEqual({ readFile: false, readFileRange: false, listFiles: false, gitTools: false });
    expect(s.enabledTools.readFile).toBe(true);
  });

  it.each([
    [null],
    [{ ...defaultSettings(), baseUrl: 'http://x' }],
    [{ ...defaultSettings(), model: 'm' }],
  ])('missing settings fail with the set-up text', (s) => {
    expect(() => requestSettings(s)).toThrow(SETUP_FIRST);
  });
});

describe('guard fields', () => {
  it.each([
    ['12', 12],
    ['101', 101],
    ['0', 1],
    ['', 1],
    ['abc', 1],
    ['7.9', 7],
  ])('max tool turns %j → %d', (text, value) => expect(readTurnsField(text)).toBe(value));

  it.each([
    ['50000', 50000],
    ['999', 999],
    ['600000', 600000],
    ['0', 1000],
    ['x', 1000],
  ])('max tool output %j → %d', (text, value) => expect(readToolOutputField(text)).toBe(value));
});

describe('buildSystemPrompt', () => {
  it.each([
    ['en', 'English'],
    ['th', 'Thai'],
    [undefined, 'Thai'],
    ['fr', 'Thai'],
  ])('language %s names %s on line 8', (code, name) => {
    const lines = buildSystemPrompt('/w', code).split('\n');
    expect(lines[7]).toBe(
      `Always answer in ${name} \u2014 even if the user writes in another language. Keep answers short and concise, using simple everyday words (avoid jargon unless it is a technical term).`,
    );
  });

  it('has 54 lines and a final line feed', () => {
    const text = buildSystemPrompt('/home/u/proj', 'en');
    expect(text.endsWith('Types: `feat`, `fix`, `refactor`, `docs`, `test`, `chore`.\n')).toBe(true);
    const lines = text.split('\n');
    expect(lines).toHaveLength(55);
    expect(lines[4]).toBe('Workspace root: /home/u/proj');
    expect(lines[21]).toBe(
      '2. **Ground git answers in git tools.** Questions about current changes ("what am I about to commit?", "is this ready?") \u2192 git_status, then git_diff. History questions ("when/why did X change?") \u2192 git_log, then git_show. Commit-message requests \u2192 read git_diff(staged=true) first.',
    );
  });
});

describe('reduceStream', () => {
  const events: [string, StreamEvent[], Partial<ReturnType<typeof emptyStream>>][] = [
    ['text pieces join', [{ type: 'textDelta', text: 'a' }, { type: 'textDelta', text: 'b' }], { text: 'ab', finished: false }],
    [
      'a tool call opens and closes',
      [
        { type: 'toolCallStart', id: '1', name: 'read_file' },
        { type: 'toolCallEnd', id: '1', success: true, preview: '' },
      ],
      { tools: [{ id: '1', name: 'read_file', done: true }] },
    ],
    ['done ends it', [{ type: 'textDelta', text: 'x' }, { type: 'done' }, { type: 'textDelta', text: 'late' }], { text: 'x', finished: true }],
    ['error ends it', [{ type: 'error', message: 'boom' }], { finished: true, error: 'boom' }],
  ];
  it.each(events)('%s', (_n, list, expected) => {
    expect(list.reduce(reduceStream, emptyStream())).toMatchObject(expected);
  });
});

describe('LlmConfigStore', () => {
  let keyring: string | null;
  let file: Record<string, unknown>;

  beforeEach(() => {
    keyring = null;
    file = {};
    useLlmConfigStore.setState({ config: null, configLoaded: false });
    installAiBridge((cmd, args) => {
      switch (cmd) {
        case 'plugin:store|load':
          return structuredClone(file);
        case 'plugin:store|set':
          file[args.key as string] = structuredClone(args.value);
          return null;
        case 'plugin:store|save':
          return null;
        case 'plugin:keyring|get':
          return keyring;
        case 'plugin:keyring|set':
          keyring = args.value as string;
          return null;
        case 'plugin:keyring|delete':
          keyring = null;
          return null;
        default:
          throw `Command ${cmd} not found`;
      }
    });
  });
  afterEach(removeBridge);

  it('no "config" entry loads as null', async () => {
    await useLlmConfigStore.getState().loadConfig();
    expect(useLlmConfigStore.getState()).toMatchObject({ config: null, configLoaded: true });
  });

  it('the key comes from the keyring and is never written to the file', async () => {
    file.config = STORED_CONFIG;
    keyring = 'sk-ring';
    await useLlmConfigStore.getState().loadConfig();
    const cfg = useLlmConfigStore.getState().config!;
    expect(cfg.apiKey).toBe('sk-ring');
    await useLlmConfigStore.getState().saveConfig({ ...cfg, apiKey: 'sk-new', model: 'other' });
    expect(keyring).toBe('sk-new');
    expect(file.config).not.toHaveProperty('apiKey');
    expect((file.config as { model: string }).model).toBe('other');
    await useLlmConfigStore.getState().saveConfig({ ...cfg, apiKey: '' });
    expect(keyring).toBeNull();
  });

  it('a key pasted with blanks around it is saved and kept trimmed', async () => {
    file.config = STORED_CONFIG;
    await useLlmConfigStore.getState().loadConfig();
    const cfg = useLlmConfigStore.getState().config!;
    await useLlmConfigStore.getState().saveConfig({ ...cfg, apiKey: '  sk-pasted\t ' });
    expect(keyring).toBe('sk-pasted');
    expect(useLlmConfigStore.getState().config!.apiKey).toBe('sk-pasted');
    await useLlmConfigStore.getState().saveConfig({ ...cfg, apiKey: '   ' });
    expect(keyring).toBeNull();
  });

  it('a key left in the file by an earlier version is used, moved to the keyring and dropped from the file', async () => {
    file.config = { ...STORED_CONFIG, apiKey: 'sk-old' };
    await useLlmConfigStore.getState().loadConfig();
    expect(useLlmConfigStore.getState().config!.apiKey).toBe('sk-old');
    expect(keyring).toBe('sk-old');
    expect(file.config).not.toHaveProperty('apiKey');
    expect(file.config).toMatchObject({ model: 'test-model' });
  });

  it('a failing save is logged and the memory copy still changes', async () => {
    installAiBridge(() => {
      throw 'disk full';
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = { ...defaultSettings(), model: 'm' };
    await useLlmConfigStore.getState().saveConfig(s);
    expect(log).toHaveBeenCalledWith('Failed to save LLM config:', 'disk full');
    expect(useLlmConfigStore.getState().config).toBe(s);
  });
});

describe('sendAssistantRequest', () => {
  afterEach(removeBridge);

  it('passes every channel event on and resolves with the reply', async () => {
    const calls = installAiBridge((cmd, _args, send) => {
      if (cmd !== 'chat_send') throw 'unexpected';
      send({ type: 'textDelta', text: 'hi' });
      send({ type: 'done' });
      return 'hi';
    });
    const seen: StreamEvent[] = [];
    const s = { ...defaultSettings(), baseUrl: 'http://x', model: 'm' };
    const reply = await sendAssistantRequest(s, 'SYS', [{ role: 'user', content: 'q' }], '/w', (e) => seen.push(e));
    expect(reply).toBe('hi');
    expect(seen).toEqual([{ type: 'textDelta', text: 'hi' }, { type: 'done' }]);
    expect(Object.keys(calls[0].args)).toEqual(['config', 'systemPrompt', 'messages', 'root', 'onEvent']);
    expect(calls[0].args.onEvent).toMatch(/^__CHANNEL__:\d+$/);
  });

  it('rejects with the back end text unchanged', async () => {
    installAiBridge(() => {
      throw 'max_turns must not exceed 100';
    });
    const s = { ...defaultSettings(), baseUrl: 'http://x', model: 'm' };
    await expect(sendAssistantRequest(s, '', [], '/w', () => {})).rejects.toBe('max_turns must not exceed 100');
    await expect(testConnection(s)).rejects.toBe('max_turns must not exceed 100');
  });

  it('the connection test carries the stored tool switches', async () => {
    const calls = installAiBridge(() => 'pong');
    const s = { ...defaultSettings(), baseUrl: 'http://x', model: 'm', enabledTools: { readFile: false, readFileRange: true, listFiles: false, gitTools: true } };
    await expect(testConnection(s)).resolves.toBe('pong');
    expect(calls[0]).toEqual({ cmd: 'llm_test_connection', args: { config: toBackendConfig(s) } });
  });

  it('a dropped request rejects at once and ignores its late answer and events', async () => {
    let answer!: (v: string) => void;
    let post!: (m: unknown) => void;
    installAiBridge((_cmd, _args, send) => {
      post = send;
      return new Promise<string>((resolve) => (answer = resolve));
    });
    const s = { ...defaultSettings(), baseUrl: 'http://x', model: 'm' };
    const seen: StreamEvent[] = [];
    const chat = new AbortController();
    const reply = sendAssistantRequest(s, '', [{ role: 'user', content: 'q' }], '/w', (e) => seen.push(e), chat.signal);
    await Promise.resolve();
    post({ type: 'textDelta', text: 'early' });
    chat.abort();
    await expect(reply).rejects.toBe(DROPPED);
    post({ type: 'textDelta', text: 'late' });
    answer('late reply');
    expect(seen).toEqual([{ type: 'textDelta', text: 'early' }]);

    const test = new AbortController();
    const pending = testConnection(s, test.signal);
    test.abort();
    await expect(pending).rejects.toBe(DROPPED);
    answer('pong');
    // Not dropped: the answer comes through as before.
    const kept = testConnection(s, new AbortController().signal);
    await Promise.resolve();
    answer('pong');
    await expect(kept).resolves.toBe('pong');
  });

  it('without the desktop framework answers with the dev-mode text', async () => {
    removeBridge();
    const seen: StreamEvent[] = [];
    await expect(sendAssistantRequest(defaultSettings(), '', [], '/w', (e) => seen.push(e))).resolves.toBe(BROWSER_DEV_REPLY);
    expect(seen).toEqual([{ type: 'textDelta', text: BROWSER_DEV_REPLY }, { type: 'done' }]);
  });
});
