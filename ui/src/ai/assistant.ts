// The one road by which the page's AI flows reach the back end's agent, the
// connection test, and the progress messages that come back on a channel.
import { channel, invoke, isDesktop } from '../lib/ipc';
import { requestSettings, toBackendConfig, type LlmSettings } from './llmSettings';
import { currentLlmSettings } from './llmStore';

export interface IpcMessage {
  role: 'user' | 'assistant';
  content: string;
}

export type StreamEvent =
  | { type: 'textDelta'; text: string }
  | { type: 'toolCallStart'; id: string; name: string }
  | { type: 'toolCallEnd'; id: string; success: boolean; preview: string }
  | { type: 'done' }
  | { type: 'error'; message: string };

export const BROWSER_DEV_REPLY = 'AI chat is not available in browser dev mode.';
export const BROWSER_DEV_TEST = 'ok (browser dev)';

export const ignoreEvents = (): void => {};

/**
 * The rejection of a request whose view dropped it (its dialog closed). The back end
 * still ends the request on its own bounds; its late answer is ignored.
 */
export const DROPPED = 'request dropped';

/** `request` until `signal` aborts; then DROPPED, and whatever the request answers later is ignored. */
function droppable<T>(request: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return request;
  return new Promise<T>((resolve, reject) => {
    const drop = () => reject(DROPPED);
    if (signal.aborted) drop();
    else signal.addEventListener('abort', drop, { once: true });
    request.then(
      (value) => {
        signal.removeEventListener('abort', drop);
        resolve(value);
      },
      (reason) => {
        signal.removeEventListener('abort', drop);
        reject(reason);
      },
    );
  });
}

/**
 * Sends one conversation to the agent and resolves with its final text, or
 * rejects with the back end's text unchanged. Every event of this call's own
 * channel reaches `onEvent` as it came. Once `signal` aborts, the call rejects
 * with DROPPED and no further event reaches `onEvent`.
 */
export async function sendAssistantRequest(
  settings: LlmSettings,
  systemPrompt: string,
  messages: IpcMessage[],
  root: string,
  onEvent: (e: StreamEvent) => void,
  signal?: AbortSignal,
): Promise<string> {
  if (!isDesktop()) {
    onEvent({ type: 'textDelta', text: BROWSER_DEV_REPLY });
    onEvent({ type: 'done' });
    return BROWSER_DEV_REPLY;
  }
  const onEventRef = channel<StreamEvent>((e) => {
    if (!signal?.aborted) onEvent(e);
  });
  const request = invoke<string>('chat_send', {
    config: toBackendConfig(settings),
    systemPrompt,
    messages,
    root,
    onEvent: onEventRef,
  });
  return droppable(request, signal);
}

/**
 * Asks the provider for a short reply with the settings as they stand (stored
 * tool switches included). Once `signal` aborts, the call rejects with DROPPED.
 */
export async function testConnection(settings: LlmSettings, signal?: AbortSignal): Promise<string> {
  if (!isDesktop()) return BROWSER_DEV_TEST;
  return droppable(invoke<string>('llm_test_connection', { config: toBackendConfig(settings) }), signal);
}

/** The stored settings for an assistant request, every agent tool off; fails with the set-up text. */
export async function assistantSettings(): Promise<LlmSettings> {
  return requestSettings(await currentLlmSettings());
}

/** What a stream has said so far. */
export interface StreamState {
  text: string;
  tools: { id: string; name: string; done: boolean }[];
  finished: boolean;
  error: string | null;
}

export const emptyStream = (): StreamState => ({ text: '', tools: [], finished: false, error: null });

/** Folds one event into the state; events after the end are ignored. */
export function reduceStream(s: StreamState, e: StreamEvent): StreamState {
  if (s.finished) return s;
  switch (e.type) {
    case 'textDelta':
      return { ...s, text: s.text + e.text };
    case 'toolCallStart':
      return { ...s, tools: [...s.tools, { id: e.id, name: e.name, done: false }] };
    case 'toolCallEnd':
      return { ...s, tools: s.tools.map((t) => (t.id === e.id ? { ...t, done: true } : t)) };
    case 'done':
      return { ...s, finished: true };
    case 'error':
      return { ...s, finished: true, error: e.message };
    default:
      return s;
  }
}
